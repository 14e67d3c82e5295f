#pragma once

#include <cstddef>

// Whether these bytes look like a TrueType or OpenType font the system can read: an sfnt header (or a
// collection whose first font has one), a table directory and tables that all lie inside the data, and the
// tables every outline font needs (character map, header, metrics and glyph outlines).
//
// The framework hands font bytes to the system's font engine unchecked, and that engine fails hard on
// bytes that are no font; the renderer asks this first and registers nothing for data that fails. Pure;
// any thread.
bool isReadableFontData (const void* data, size_t size);
