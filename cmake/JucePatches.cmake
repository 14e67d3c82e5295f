# Mends to JUCE files that the plug-in compiles. JUCE comes read-only from the system package (Debian 12's
# JUCE 7.0.5); each mend is a unified diff under patches/juce/, applied here at configure time to a copy
# of the file in the build folder, which the targets then compile in place of the package's. The unit that
# includes a patched file is copied unchanged beside it (the VST3 target's, juce_core's); nothing else of
# JUCE is copied. A patch that no longer applies (another JUCE release) stops the configure:
# check whether that release still has the fault, then update or drop the patch.
#
# Included from the top CMakeLists.txt once the plug-in's targets exist (juce_add_plugin).

string(CONCAT vexillo_patch_install_hint "Install it (Debian: apt-get install patch; scripts/packages-run.txt "
    "lists it, scripts/install-deps.sh installs that list) and configure again.")
# A build folder keeps the path found by its first configure: a program gone from there since (uninstalled)
# is looked for again.
set(vexillo_patch_kept "")
if(VEXILLO_PATCH_EXECUTABLE AND NOT EXISTS "${VEXILLO_PATCH_EXECUTABLE}")
    set(vexillo_patch_kept "${VEXILLO_PATCH_EXECUTABLE}")
    unset(VEXILLO_PATCH_EXECUTABLE CACHE)
endif()
find_program(VEXILLO_PATCH_EXECUTABLE patch)
if(NOT VEXILLO_PATCH_EXECUTABLE AND vexillo_patch_kept)
    message(FATAL_ERROR "The program 'patch' could not be run: ${vexillo_patch_kept}, the path this build folder "
        "kept for it, no longer exists, and no other 'patch' is on the PATH. The configure applies the mends in "
        "patches/juce/ with it. ${vexillo_patch_install_hint}")
elseif(NOT VEXILLO_PATCH_EXECUTABLE)
    message(FATAL_ERROR "The program 'patch' is missing; the configure applies the mends in patches/juce/ with it. "
        "${vexillo_patch_install_hint}")
endif()

set(VEXILLO_JUCE_PATCHED_DIR "${CMAKE_BINARY_DIR}/juce-patched")

# Writes ${VEXILLO_JUCE_PATCHED_DIR}/<file>: JUCE's <file> (a path under its modules folder) with the patches
# after it applied in their order, each to the text the one before left. JUCE's sources end their lines with
# CR LF; the copy is made LF first, so the patches are plain text. The copy is rewritten only when its text
# changes, so a configure alone does not rebuild what includes it.
function(vexillo_patch_juce_file file)
    set(original "${JUCE_MODULES_DIR}/${file}")
    set(patched "${VEXILLO_JUCE_PATCHED_DIR}/${file}")
    set(work "${CMAKE_BINARY_DIR}/juce-patched-work")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}" ${ARGN})
    if(NOT EXISTS "${original}")
        message(FATAL_ERROR "JUCE's ${file} is not where the patches ${ARGN} expect it (${original}).")
    endif()

    file(MAKE_DIRECTORY "${work}")
    get_filename_component(name "${file}" NAME)
    file(READ "${original}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    file(WRITE "${work}/${name}" "${text}")
    foreach(patch IN LISTS ARGN)
        file(RENAME "${work}/${name}" "${work}/${name}.orig")
        # No fuzz: every line of the patch's context must be as it was when the patch was written.
        execute_process(
            COMMAND "${VEXILLO_PATCH_EXECUTABLE}" --batch --forward --fuzz=0 --reject-file=-
                    --output "${work}/${name}" "${work}/${name}.orig" "${patch}"
            RESULT_VARIABLE result
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)
        # An exit code is a number; a program that could not be started leaves the reason in its place.
        if(NOT result MATCHES "^[0-9]+$")
            message(FATAL_ERROR "The program 'patch' could not be run: ${VEXILLO_PATCH_EXECUTABLE}: ${result}. The "
                "configure applies the mends in patches/juce/ with it. ${vexillo_patch_install_hint}")
        endif()
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "The patch ${patch} no longer applies to JUCE's ${file} (JUCE ${JUCE_VERSION} at "
                "${JUCE_MODULES_DIR}, after the patches before it in cmake/JucePatches.cmake):\n${output}\nCheck "
                "whether this JUCE still has the fault the patch mends, then update the patch or drop it.")
        endif()
    endforeach()
    get_filename_component(folder "${patched}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE "${work}/${name}" "${patched}" ONLY_IF_DIFFERENT)
endfunction()

# Puts a patched copy of a module's unit in the unit's place among a JUCE module target's sources (JUCE's
# modules hand their units on as INTERFACE_SOURCES). A target that no longer lists the unit stops the
# configure: the mend would silently not be compiled.
function(vexillo_replace_interface_source target unit patched_unit what)
    get_target_property(sources ${target} INTERFACE_SOURCES)
    list(FIND sources "${unit}" index)
    if(index EQUAL -1)
        message(FATAL_ERROR "${target} no longer compiles ${unit}: ${what} cannot take its place. "
            "Its sources: ${sources}")
    endif()
    list(REMOVE_AT sources ${index})
    list(INSERT sources ${index} "${patched_unit}")
    set_property(TARGET ${target} PROPERTY INTERFACE_SOURCES "${sources}")
endfunction()

# ---------------------------------------------------------------------------------------------------------
# The VST3 wrapper, two mends (see each patch's header): with several plug-in windows open on one host run
# loop, closing one left the others without input and repaints; and X events read ahead by the message
# queue's callbacks waited in Xlib's queue for more X traffic. The VST3 target compiles the wrapper through
# juce_audio_plugin_client_VST3.cpp, which only includes VST3/juce_VST3_Wrapper.cpp: that unit is copied as
# it is beside the patched wrapper, and takes the package's place in the sources that the VST3 wrapper
# library (juce_audio_plugin_client_VST3, linked by Vexillo_VST3) hands on. The wrapper's own relative
# includes ("../utility/...") are found through the package's VST3 folder.
vexillo_patch_juce_file(juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp
    "${PROJECT_SOURCE_DIR}/patches/juce/vst3-wrapper-one-run-loop-entry-per-view.patch"
    "${PROJECT_SOURCE_DIR}/patches/juce/vst3-wrapper-x-events-already-read.patch")
set(juce_vst3_unit "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
set(patched_vst3_unit "${VEXILLO_JUCE_PATCHED_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
configure_file("${juce_vst3_unit}" "${patched_vst3_unit}" COPYONLY)

vexillo_replace_interface_source(juce_audio_plugin_client_VST3 "${juce_vst3_unit}" "${patched_vst3_unit}"
    "the patched VST3 wrapper")
set_source_files_properties("${patched_vst3_unit}" PROPERTIES
    COMPILE_OPTIONS "-iquote;${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3")

# ---------------------------------------------------------------------------------------------------------
# juce_core's child processes, one mend (see the patch's header): the child of ChildProcess::start allocated
# between fork and exec, and under AddressSanitizer such a child, forked while another thread held the
# allocator's lock, spun for ever instead of running its program. juce_core compiles through its unit
# juce_core.cpp, which includes native/juce_posix_SharedCode.h by a relative path: that unit is copied as it
# is beside the patched header and takes the package's place in VEXILLO_ENGINE_JUCE_SOURCES, so in the two
# targets that compile juce_core (VexilloEngine, made before this file is included, and the test host,
# tools/vst3host). Its other relative includes are found through the package's juce_core folder: the
# options in VEXILLO_JUCE_CORE_UNIT_OPTIONS, which a folder whose target compiles the unit sets on it (a
# source's options belong to the folder that sets them).
vexillo_patch_juce_file(juce_core/native/juce_posix_SharedCode.h
    "${PROJECT_SOURCE_DIR}/patches/juce/posix-child-process-argv-before-fork.patch")
set(juce_core_unit "${JUCE_MODULES_DIR}/juce_core/juce_core.cpp")
set(VEXILLO_JUCE_CORE_UNIT "${VEXILLO_JUCE_PATCHED_DIR}/juce_core/juce_core.cpp")
configure_file("${juce_core_unit}" "${VEXILLO_JUCE_CORE_UNIT}" COPYONLY)
set(VEXILLO_JUCE_CORE_UNIT_OPTIONS "-iquote;${JUCE_MODULES_DIR}/juce_core")

list(FIND VEXILLO_ENGINE_JUCE_SOURCES "${juce_core_unit}" juce_core_index)
get_target_property(engine_sources VexilloEngine SOURCES)
list(FIND engine_sources "${juce_core_unit}" engine_juce_core_index)
if(juce_core_index EQUAL -1 OR engine_juce_core_index EQUAL -1)
    message(FATAL_ERROR "VexilloEngine no longer compiles ${juce_core_unit}: the patched juce_core cannot take "
        "its place. VEXILLO_ENGINE_JUCE_SOURCES: ${VEXILLO_ENGINE_JUCE_SOURCES}")
endif()
list(REMOVE_AT VEXILLO_ENGINE_JUCE_SOURCES ${juce_core_index})
list(INSERT VEXILLO_ENGINE_JUCE_SOURCES ${juce_core_index} "${VEXILLO_JUCE_CORE_UNIT}")
list(REMOVE_AT engine_sources ${engine_juce_core_index})
list(INSERT engine_sources ${engine_juce_core_index} "${VEXILLO_JUCE_CORE_UNIT}")
set_property(TARGET VexilloEngine PROPERTY SOURCES "${engine_sources}")
set_source_files_properties("${VEXILLO_JUCE_CORE_UNIT}" PROPERTIES COMPILE_OPTIONS "${VEXILLO_JUCE_CORE_UNIT_OPTIONS}")

# ---------------------------------------------------------------------------------------------------------
# juce_gui_basics's X11 drag source, one mend in two files (see x11-drag-source-ungrabs-once.patch): a drag
# that a target had accepted ended after its release with a second ungrab of the pointer, which on a busy
# machine could take the grab of the button's next press away (the next key dragged out of the window then
# started no drag). juce_gui_basics compiles through its unit juce_gui_basics.cpp, which includes both files
# by relative paths. The unit is copied beside them with every other relative include made an absolute path
# into the package, and takes the package's place in the module's sources, so every target that compiles
# the module (the plug-in, the test runner, the test host) compiles the mend, in any folder, with no options
# of its own.
vexillo_patch_juce_file(juce_gui_basics/native/x11/juce_linux_X11_DragAndDrop.cpp
    "${PROJECT_SOURCE_DIR}/patches/juce/x11-drag-source-ungrabs-once.patch")
vexillo_patch_juce_file(juce_gui_basics/native/x11/juce_linux_XWindowSystem.cpp
    "${PROJECT_SOURCE_DIR}/patches/juce/x11-drag-source-finish-answers-its-drop.patch"
    "${PROJECT_SOURCE_DIR}/patches/juce/x11-events-already-read-window-system.patch")
set(juce_gui_basics_unit "${JUCE_MODULES_DIR}/juce_gui_basics/juce_gui_basics.cpp")
set(patched_gui_basics_unit "${VEXILLO_JUCE_PATCHED_DIR}/juce_gui_basics/juce_gui_basics.cpp")
file(READ "${juce_gui_basics_unit}" gui_basics_unit_text)
string(REGEX REPLACE "#include \"([^\"]+)\"" "#include \"${JUCE_MODULES_DIR}/juce_gui_basics/\\1\""
       gui_basics_unit_text "${gui_basics_unit_text}")
foreach(mended native/x11/juce_linux_X11_DragAndDrop.cpp native/x11/juce_linux_XWindowSystem.cpp)
    string(REPLACE "#include \"${JUCE_MODULES_DIR}/juce_gui_basics/${mended}\"" "#include \"${mended}\""
           gui_basics_unit_text "${gui_basics_unit_text}")
endforeach()
file(WRITE "${CMAKE_BINARY_DIR}/juce-patched-work/juce_gui_basics.cpp" "${gui_basics_unit_text}")
file(COPY_FILE "${CMAKE_BINARY_DIR}/juce-patched-work/juce_gui_basics.cpp" "${patched_gui_basics_unit}" ONLY_IF_DIFFERENT)

vexillo_replace_interface_source(juce_gui_basics "${juce_gui_basics_unit}" "${patched_gui_basics_unit}"
    "the patched X11 drag source")

# ---------------------------------------------------------------------------------------------------------
# JUCE's own run loop (juce_events), one mend in two files (see linux-run-loop-x-events-already-read.patch):
# X events that a pointer query or a repaint's completion check read ahead into Xlib's queue waited there
# for more X traffic, and a button release left there while its window closed was lost, JUCE keeping the
# button held. The run loop now calls a descriptor's callback whenever its reader holds data read ahead;
# the X connection names that check (x11-events-already-read-window-system.patch, applied above with the
# window system's other mend). juce_events compiles through its unit juce_events.cpp, copied beside the
# mended file with every other relative include made an absolute path into the package, as the unit of
# juce_gui_basics is above, so every target that compiles the module compiles both halves together.
vexillo_patch_juce_file(juce_events/native/juce_linux_Messaging.cpp
    "${PROJECT_SOURCE_DIR}/patches/juce/linux-run-loop-x-events-already-read.patch")
set(juce_events_unit "${JUCE_MODULES_DIR}/juce_events/juce_events.cpp")
set(patched_events_unit "${VEXILLO_JUCE_PATCHED_DIR}/juce_events/juce_events.cpp")
file(READ "${juce_events_unit}" events_unit_text)
string(REGEX REPLACE "#include \"([^\"]+)\"" "#include \"${JUCE_MODULES_DIR}/juce_events/\\1\""
       events_unit_text "${events_unit_text}")
string(REPLACE "#include \"${JUCE_MODULES_DIR}/juce_events/native/juce_linux_Messaging.cpp\""
       "#include \"native/juce_linux_Messaging.cpp\"" events_unit_text "${events_unit_text}")
file(WRITE "${CMAKE_BINARY_DIR}/juce-patched-work/juce_events.cpp" "${events_unit_text}")
file(COPY_FILE "${CMAKE_BINARY_DIR}/juce-patched-work/juce_events.cpp" "${patched_events_unit}" ONLY_IF_DIFFERENT)

vexillo_replace_interface_source(juce_events "${juce_events_unit}" "${patched_events_unit}"
    "the patched run loop")
