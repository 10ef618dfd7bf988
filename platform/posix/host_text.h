// Texts between the system's code page 1252 and the host's UTF-8, as they
// are, for what is shown and typed (paths go through paths.h instead).
#pragma once

// Both write a terminated text into out (size bytes) and return its
// length; a text that does not fit is cut at a whole character.
int AnsiToUtf8(const char* text, char* out, int size);
// A character without a 1252 byte, and each byte of a broken sequence,
// becomes '_'.
int Utf8ToAnsi(const char* text, char* out, int size);
