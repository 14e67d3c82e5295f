# The names that could break a compile batch, found before the compiler meets them. A batch (see
# vexillo_batch_sources in the top CMakeLists.txt) includes files of one folder in turn, so a name that two of
# them define at file scope (in an anonymous namespace, static, or a namespace's constant, type, alias or
# macro) is defined twice in it, and a `using namespace` at file scope in one reaches the files after it.
# Which files share a batch depends on their sorted order, so a file added to or removed from a folder could
# bring two such files together and break, or silently change, the compile of files it never touched. tools/batch-names reads every batchable file of each folder instead: the configure compiles the
# files of each clash alone (so no batch can hold two of them, wherever they fall) and says which, and the
# test BatchNamesApart fails naming them, until one definition is shared or each file names its own (and
# names what it takes from another namespace one by one, with using-declarations).
#
# Included from the top CMakeLists.txt before the first vexillo_batch_sources.

set(VEXILLO_BATCH_NAMES_SOURCE "${PROJECT_SOURCE_DIR}/tools/batch-names/BatchNames.cpp")
set(VEXILLO_BATCH_NAMES "${CMAKE_BINARY_DIR}/batch-names/batch-names")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VEXILLO_BATCH_NAMES_SOURCE}")
# Built by the configure, since the batches are: plain C++17, no sanitizer or project flags (about a second).
if(NOT EXISTS "${VEXILLO_BATCH_NAMES}" OR "${VEXILLO_BATCH_NAMES_SOURCE}" IS_NEWER_THAN "${VEXILLO_BATCH_NAMES}")
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/batch-names")
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -std=c++17 -O1 -o "${VEXILLO_BATCH_NAMES}" "${VEXILLO_BATCH_NAMES_SOURCE}"
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        file(REMOVE "${VEXILLO_BATCH_NAMES}")
        message(FATAL_ERROR "Building tools/batch-names with ${CMAKE_CXX_COMPILER} failed:\n${output}")
    endif()
endif()

# Sets <out> to the files (paths from the clone's root) of <target>'s batchable files <files...> that define a
# name another file of their folder defines at file scope, or hold a `using namespace` there, and warns
# naming each.
function(vexillo_batch_clashes out target)
    execute_process(COMMAND "${VEXILLO_BATCH_NAMES}" "${PROJECT_SOURCE_DIR}" ${ARGN}
        RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE error)
    if(NOT result EQUAL 0 AND NOT result EQUAL 1)
        message(FATAL_ERROR "tools/batch-names could not read the files of ${target}: ${error}")
    endif()
    set(clashing)
    string(REGEX MATCHALL "[^\n]+" lines "${report}")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^.* is (defined )?at file scope in " "" places "${line}")
        string(REPLACE ", " ";" places "${places}")
        foreach(place IN LISTS places)
            string(REGEX REPLACE " \\([a-z ]+\\)$" "" file "${place}")
            string(REGEX REPLACE ":[0-9]+$" "" file "${file}")
            list(APPEND clashing "${file}")
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES clashing)
    if(clashing)
        string(REGEX REPLACE "([^\n]+)" "  \\1" indented "${report}") # indented lines are printed as they are
        message(WARNING "Files of one folder of ${target} define one name at file scope, or hold a `using namespace` "
            "there, so these compile alone, not in a batch (one batch would define the name twice, or the "
            "directive would reach the files after it):\n${indented}"
            "Share one definition where they mean the same, else name each file's own for its file, and take "
            "another namespace's names one by one with using-declarations "
            "(the test BatchNamesApart fails until then).")
    endif()
    set(${out} "${clashing}" PARENT_SCOPE)
endfunction()

# The test that names every clash of every target's folders (the files vexillo_batch_sources was given, in
# the global property VEXILLO_BATCH_GROUPS), whether or not this build batches; and the scanner's own test,
# on files whose clashes are known. Called once, after every vexillo_batch_sources.
function(vexillo_add_batch_names_tests)
    get_property(groups GLOBAL PROPERTY VEXILLO_BATCH_GROUPS)
    add_test(NAME BatchNamesApart COMMAND "${VEXILLO_BATCH_NAMES}" "${PROJECT_SOURCE_DIR}" ${groups})
    add_test(NAME BatchNamesScanner
        COMMAND "${CMAKE_COMMAND}" -D "scanner=${VEXILLO_BATCH_NAMES}"
            -D "root=${PROJECT_SOURCE_DIR}/tools/batch-names/examples" -P "${PROJECT_SOURCE_DIR}/cmake/BatchNamesScanner.cmake")
endfunction()
