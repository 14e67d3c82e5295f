#!/usr/bin/env bash
# The configure's step that applies patches/juce/ (cmake/JucePatches.cmake), run in a tiny project of its own
# with a stand-in JUCE folder and stand-ins for the program 'patch': a build folder configured while the
# program was there and configured again after it went, a program that is there but cannot be run, and a
# patch that no longer applies. Each configure must stop with what really went wrong and what to do. The
# environment holds only a folder of ours on its PATH and CMake looks in no system folder, so whatever
# 'patch' the machine has plays no part.
set -uo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$repo/tests/scripts/checks.sh" # $work, check, finish_checks

ninja="$(command -v ninja)" || { echo "SKIP ninja is not installed"; exit 77; }

project="$work/project"
bin="$work/bin"
mkdir -p "$project/juce/juce_audio_plugin_client/VST3" "$project/juce/juce_core/native" \
         "$project/juce/juce_gui_basics/native/x11" "$project/juce/juce_events/native" "$project/patches/juce" "$bin"
echo "// the wrapper" >"$project/juce/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp"
echo "// the unit that includes it" >"$project/juce/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp"
echo "// the child processes" >"$project/juce/juce_core/native/juce_posix_SharedCode.h"
echo "// the unit that includes them" >"$project/juce/juce_core/juce_core.cpp"
echo "// the drag source" >"$project/juce/juce_gui_basics/native/x11/juce_linux_X11_DragAndDrop.cpp"
echo "// the window system" >"$project/juce/juce_gui_basics/native/x11/juce_linux_XWindowSystem.cpp"
printf '#include "native/x11/juce_linux_X11_DragAndDrop.cpp"\n#include "native/x11/juce_linux_XWindowSystem.cpp"\n' \
    >"$project/juce/juce_gui_basics/juce_gui_basics.cpp"
echo "// the run loop" >"$project/juce/juce_events/native/juce_linux_Messaging.cpp"
printf '#include "native/juce_linux_Messaging.cpp"\n' >"$project/juce/juce_events/juce_events.cpp"
for patch in vst3-wrapper-one-run-loop-entry-per-view.patch vst3-wrapper-x-events-already-read.patch \
             posix-child-process-argv-before-fork.patch x11-drag-source-ungrabs-once.patch \
             x11-drag-source-finish-answers-its-drop.patch x11-events-already-read-window-system.patch \
             linux-run-loop-x-events-already-read.patch; do
    echo "the stand-in programs below never read it" >"$project/patches/juce/$patch"
done
cat >"$project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.22)
project(JucePatchesProbe LANGUAGES NONE)
set(JUCE_MODULES_DIR "\${CMAKE_CURRENT_SOURCE_DIR}/juce")
set(JUCE_VERSION 7.0.5)
add_library(juce_audio_plugin_client_VST3 INTERFACE)
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES
    "\${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
set(VEXILLO_ENGINE_JUCE_SOURCES "\${JUCE_MODULES_DIR}/juce_core/juce_core.cpp")
add_custom_target(VexilloEngine SOURCES \${VEXILLO_ENGINE_JUCE_SOURCES})
add_library(juce_gui_basics INTERFACE)
set_property(TARGET juce_gui_basics PROPERTY INTERFACE_SOURCES "\${JUCE_MODULES_DIR}/juce_gui_basics/juce_gui_basics.cpp")
add_library(juce_events INTERFACE)
set_property(TARGET juce_events PROPERTY INTERFACE_SOURCES "\${JUCE_MODULES_DIR}/juce_events/juce_events.cpp")
include("$repo/cmake/JucePatches.cmake")
EOF

# A 'patch' that applies the patch by copying the original to its --output, and one that finds the patch's
# context changed.
cat >"$bin/patch" <<'EOF'
#!/bin/sh
while [ "$1" != "--output" ]; do shift; done
/bin/cp "$3" "$2"
EOF
chmod +x "$bin/patch"
cat >"$work/failing-patch" <<'EOF'
#!/bin/sh
echo "Hunk #1 FAILED at 12."
exit 1
EOF
chmod +x "$work/failing-patch"
echo "not a program" >"$work/not-executable"

# configure BUILD-FOLDER [cache settings...]: stderr to BUILD-FOLDER.err, the exit code in $rc.
configure() {
    local build="$1"
    shift
    env -i HOME="$work" PATH="$bin" "$(command -v cmake)" -S "$project" -B "$build" -G Ninja \
        -DCMAKE_MAKE_PROGRAM="$ninja" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF "$@" >"$build.out" 2>"$build.err"
    rc=$?
    echo "--- stderr of the configure of $(basename "$build"):"
    cat "$build.err"
    echo "---"
}
says() { tr -s ' \n' ' ' <"$1.err" | grep -qF -- "$2"; }
saysNot() { ! says "$@"; }

configure "$work/build-gone"
check "with the program there, the configure passes" test "$rc" -eq 0
check "the build folder keeps the program's path" \
    grep -qF "VEXILLO_PATCH_EXECUTABLE:FILEPATH=$bin/patch" "$work/build-gone/CMakeCache.txt"
rm "$bin/patch"
configure "$work/build-gone"
check "after the program went, the configure fails" test "$rc" -ne 0
check "it says the program could not be run" says "$work/build-gone" "The program 'patch' could not be run"
check "it names the path the build folder kept" says "$work/build-gone" "$bin/patch"
check "it says how to install it" says "$work/build-gone" "scripts/packages-run.txt"
check "it does not blame the patch" saysNot "$work/build-gone" "no longer applies"

configure "$work/build-not-executable" -DVEXILLO_PATCH_EXECUTABLE="$work/not-executable"
check "a program that cannot be run fails the configure" test "$rc" -ne 0
check "it says the program could not be run" says "$work/build-not-executable" "The program 'patch' could not be run"
check "it names the program's path" says "$work/build-not-executable" "$work/not-executable"
check "it does not blame the patch" saysNot "$work/build-not-executable" "no longer applies"

configure "$work/build-fails" -DVEXILLO_PATCH_EXECUTABLE="$work/failing-patch"
check "a patch that does not apply fails the configure" test "$rc" -ne 0
check "it says the patch no longer applies" says "$work/build-fails" "no longer applies"
check "with the program's own words" says "$work/build-fails" "Hunk #1 FAILED at 12."

finish_checks juce-patches
