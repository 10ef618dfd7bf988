// Names as the module writes them (code page 1252, '\' or '/' between
// components) and as the host file system takes them (UTF-8, '/').
#pragma once

// 259 characters of code page 1252 need at most 3 bytes each in UTF-8.
constexpr int kHostPathSize = 1024;

// Writes the host form of name into out (size bytes with the terminator).
// Returns its length, or -1 when it does not fit.  A drive prefix such as
// "C:" has no meaning here and is kept as it stands.
int ToHostPath(const char* name, char* out, int size);

// The reverse, for names that come from the host (the module's own path,
// folders): '/' becomes '\', UTF-8 becomes code page 1252.  A character
// without a 1252 byte, and each byte of a broken UTF-8 sequence, becomes
// '_'.  Returns the length, or -1 when it does not fit.
int FromHostPath(const char* host, char* out, int size);
