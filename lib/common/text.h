// Byte and text routines of the module, and its bounded formatter.
//
// The module carries its own small routines instead of the C library's so
// that it links without a runtime on every platform.  Texts are single-byte
// and zero-terminated; counts and sizes are 32-bit.
#pragma once
#include <cstdarg>
#include <cstdint>

// The record itself, reached through a pointer the compiler cannot see
// through.  A function that uses one process-wide record many times then
// addresses it through a register instead of by its absolute address at
// every use, which on 32-bit Windows costs a longer instruction and a
// relocation entry each time.
template <typename T>
inline T& ThroughPointer(T& record) {
  T* pointer = &record;
  asm("" : "+r"(pointer));
  return *pointer;
}

void MemFill(void* target, uint8_t value, uint32_t count);
void MemCopy(void* target, const void* source, uint32_t count);  // regions must not overlap
// First byte equal to value among count bytes at data; null when there is none.
const uint8_t* MemFindByte(const uint8_t* data, uint8_t value, uint32_t count);

int TextLength(const char* text);
// First and last occurrence of c in text (c may not be 0); null when absent.
char* TextFindChar(const char* text, char c);
char* TextFindLastChar(const char* text, char c);
char* TextCopy(char* target, const char* source);  // returns target
// Copies at most limit characters, the terminator included; when the limit
// is reached before the terminator, no terminator is written.
char* TextCopyBounded(char* target, const char* source, int limit);
char* TextAppend(char* target, const char* source);  // returns target
// 1 when the first limit characters of a and b are equal (a text ends at its
// terminator), else 0.
int TextEqualBounded(const char* a, const char* b, int limit);

// 1 for a byte that steers a terminal or a report instead of showing a
// character: the controls below 0x20 and DEL.  Bytes from 0x80 on are
// characters in one code page or another, and are left alone.
int IsControlChar(uint8_t c);
// Copies text into out (size bytes with the terminator) with every control
// character shown in caret notation: "^[" for ESC, "^J" for a line feed,
// "^?" for DEL.  Cuts what does not fit, never inside an escape.  Returns
// the length written.
int EscapeControls(char* out, int size, const char* text);

// printf-like formatting into out with the conversions %s, %d, %u, %c and
// %%; writes at most size bytes including the terminator and cuts longer
// results.  Returns the length written, without the terminator.  Any other
// conversion is copied as it stands; a null %s argument prints "(null)".
int FormatText(char* out, int size, const char* format, va_list args);
int FormatTextTo(char* out, int size, const char* format, ...);
