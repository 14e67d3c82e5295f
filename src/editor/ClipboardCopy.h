#pragma once

#include "exchange/ClipXml.h"

// The last step of every clip copy of the window (the keyboards' Ctrl+C and Ctrl+X, the clip menu's
// "Copy", the note editor's copy). Message thread.

// Puts the copy's text on the system clipboard and returns true. A copy that a paste would refuse is not
// made: the clipboard keeps what it held, and one line of the debug output says why, where a refused paste
// says why. An empty copy (nothing selected) changes nothing and says nothing.
bool putClipCopyOnClipboard (const vexillo::exchange::ClipCopyText& copy);
