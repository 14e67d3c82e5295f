# The tests of a GoogleTest runner, listed for CTest when it starts (tests/CMakeLists.txt includes this; the
# script test tests/scripts/test-sh-listing-test.sh includes it in a project of its own with a toy runner).
# CTest runs each test of a runner as a process of its own, named Suite.Test. With VEXILLO_TESTS_BY_SUITE it
# runs each suite as one process instead (--gtest_filter=Suite.*), named by the suite: every test still runs,
# and a failure names its test in the output. scripts/test.sh asks for it in the ASan+UBSan pass, whose
# runner takes about 1.4 CPU-seconds only to start (the sanitizers' set-up of a 350 MB program), which was
# some ten minutes of that pass on two cores, once for each of some 870 tests.
# The tests are listed when CTest starts, from the runner as built; a runner that cannot list them gives one
# failing test, <runner>.ListsItsTests, that prints what the listing said (scripts/test.sh also fails a pass
# that ran fewer tests than the runners list). A run is skipped by its exit code alone
# (support/SkipExitCode.h), never by a pattern in its output: CTest would call it skipped whenever the
# pattern showed, even beside a failure (a suite whose one test skipped and another failed; a test that
# prints a child run's log). So GoogleTest's own discovery, which sets such a pattern on every test, is not
# used.
# Suites named "...Window" drive the one real pointer and keyboard of the shared display (XTest), or use
# what else the display shares (a window on it takes the pointer and the keyboard focus; one clipboard):
# ctest runs them one at a time, the other tests in parallel around them.
option(VEXILLO_TESTS_BY_SUITE "One CTest test per GoogleTest suite, not per test" OFF)
set(VEXILLO_LIST_TESTS_SCRIPT [=[
execute_process(COMMAND "${runner}" --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE result
    ERROR_VARIABLE errors TIMEOUT 60)
if(NOT result EQUAL 0)
    # The one test that stands for the runner's tests fails with what the listing said. It does not list
    # again: a listing that worked the second time would pass a run in which none of the tests ran.
    string(STRIP "${errors}" said)
    if(said STREQUAL "")
        string(STRIP "${listing}" said)
    endif()
    string(SUBSTRING "${said}" 0 4000 said)
    add_test("${target}.ListsItsTests" sh -c [[echo "$0" >&2; exit 1]]
        "${target} could not list its tests when CTest started (${result}), so none of them ran. It said: ${said}")
    return()
endif()
# "Suite." (a comment may follow), then its tests indented by two spaces, "Test" (likewise).
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
        set(suite "${CMAKE_MATCH_1}")
        if(NOT by_suite)
            continue()
        endif()
        set(name "${suite}")
        add_test("${name}" "${runner}" "--gtest_filter=${suite}.*")
    elseif(NOT by_suite AND line MATCHES "^  ([A-Za-z0-9_/]+)")
        set(name "${suite}.${CMAKE_MATCH_1}")
        add_test("${name}" "${runner}" "--gtest_filter=${name}" --gtest_also_run_disabled_tests)
        if(name MATCHES "(^|[./])DISABLED_")
            set_tests_properties("${name}" PROPERTIES DISABLED TRUE)
        endif()
    else()
        continue()
    endif()
    set_tests_properties("${name}" PROPERTIES ENVIRONMENT VEXILLO_TEST_MODE=1 SKIP_RETURN_CODE 77)
    if(suite MATCHES "Window$")
        set_tests_properties("${name}" PROPERTIES RESOURCE_LOCK real_pointer_and_keyboard)
    endif()
endforeach()
]=])
function(vexillo_add_test_runner target)
    if(VEXILLO_TESTS_BY_SUITE)
        set(by_suite TRUE)
    else()
        set(by_suite FALSE)
    endif()
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}-tests.cmake")
    file(GENERATE OUTPUT "${script}" CONTENT "set(runner \"$<TARGET_FILE:${target}>\")
set(target ${target})
set(by_suite ${by_suite})
${VEXILLO_LIST_TESTS_SCRIPT}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
