#pragma once

// Another Vexillo process on the test display that reads the clipboard, so window tests can prove a copy
// from this process reaches another one as a paste there would read it. The test binary runs it as a
// child of itself:
//
//   VexilloTests --clipboard-peer <out>
//       reads the clipboard's text through the product's reader, at the clip limit, and writes it to out
//       (exit code 0), or writes "REFUSED " and the reason (exit code 1).
namespace vexillo::test
{
// The entry point of the child: argv[1] is "--clipboard-peer". Returns the process's exit code.
int runClipboardPeer (int argc, char** argv);
} // namespace vexillo::test
