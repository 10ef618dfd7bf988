// System text on its way to the terminal, and typed passwords on their way
// to the cipher.
#pragma once

// Writes text into out (size bytes with the terminator) as a terminal
// shows it: well-formed UTF-8 as it is, and each byte of a broken sequence
// as "\xNN", so that a name in another encoding is still shown whole and
// apart from its neighbours.  A text that does not fit is cut at a whole
// character.  Returns the length.
int ShowableText(const char* text, char* out, int size);

// A typed password (UTF-8) in code page 1252, the form the archiver keys
// the cipher with.  A character without a 1252 byte, and each byte of a
// broken sequence, becomes '_'.  Returns the length.
int Utf8ToAnsi(const char* text, char* out, int size);

// Length of the well-formed UTF-8 sequence at p (1 to 4), or 0.
int Utf8SequenceLength(const unsigned char* p);
