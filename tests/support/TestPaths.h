#pragma once

// Absolute paths of this clone and of its build. The configure writes them into one generated source
// (<build>/tests/TestPaths.cpp) rather than onto every test's command line: a compiler cache then serves
// every other test file to a clone in another folder, whose command lines are the same.

namespace testPaths
{
extern const char* const sourceDir;    // the clone's root folder
extern const char* const artefactsDir; // <build>/artefacts: the pictures and logs tests leave for a person
extern const char* const hostBinary;   // VexilloHost, or "" in a build without the VST3 test host
extern const char* const bundlePath;   // the built Vexillo.vst3 bundle folder, or "" likewise
} // namespace testPaths
