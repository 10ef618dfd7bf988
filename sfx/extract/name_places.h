// What a check run knows of the names an extraction would write: each
// entry's place is remembered as a file or as a folder, so that an entry
// that needs a folder where an earlier one put a file, or a file where a
// folder is, is found without writing anything.  Names are remembered by a
// 64-bit hash in one table that grows as entries come.
#pragma once
#include <cstdint>

// Forgets every name and frees the table.
void ForgetNamePlaces();
// Remembers name (relative, system form) as a file (folder 0) or a folder,
// and every folder on its way.  0 when it or a folder on its way clashes
// with an earlier entry; 1 otherwise (also when the table cannot grow: the
// names after that are not compared).
int TakeNamePlace(const char* name, int folder);
// 0 when name would not fit below the folder of baseLength bytes (the
// path's length, or one of its components longer than file systems take).
int NameFitsBelow(const char* name, int baseLength);
