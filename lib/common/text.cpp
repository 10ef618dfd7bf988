/*
 * Holds the byte loops and zero-terminated text routines, then a bounded formatter. FormatText
 * walks the format string and sends every literal character and converted argument through a Sink.
 * The Sink counts what it stores and drops everything once size - 1 bytes are used, so the
 * terminator written at the end always fits. FormatTextTo only gathers its variable arguments for
 * FormatText. EscapeControls bounds its output the same way, but checks each character's whole
 * escape before copying any of it.
 */
#include "lib/common/text.h"

void MemFill(void* target, uint8_t value, uint32_t count) {
  uint8_t* p = static_cast<uint8_t*>(target);
  while (count-- != 0) *p++ = value;
}

void MemCopy(void* target, const void* source, uint32_t count) {
  uint8_t* d = static_cast<uint8_t*>(target);
  const uint8_t* s = static_cast<const uint8_t*>(source);
  while (count-- != 0) *d++ = *s++;
}

const uint8_t* MemFindByte(const uint8_t* data, uint8_t value, uint32_t count) {
  for (uint32_t i = 0; i < count; i++)
    if (data[i] == value) return data + i;
  return nullptr;
}

int TextLength(const char* text) {
  int n = 0;
  while (text[n] != 0) n++;
  return n;
}

char* TextFindChar(const char* text, char c) {
  for (; *text != 0; text++)
    if (*text == c) return const_cast<char*>(text);
  return nullptr;
}

char* TextFindLastChar(const char* text, char c) {
  const char* found = nullptr;
  for (; *text != 0; text++)
    if (*text == c) found = text;
  return const_cast<char*>(found);
}

char* TextCopy(char* target, const char* source) {
  char* d = target;
  while ((*d++ = *source++) != 0) {
  }
  return target;
}

char* TextCopyBounded(char* target, const char* source, int limit) {
  for (int i = 0; i < limit; i++) {
    target[i] = source[i];
    if (source[i] == 0) break;
  }
  return target;
}

char* TextAppend(char* target, const char* source) {
  TextCopy(target + TextLength(target), source);
  return target;
}

int TextEqualBounded(const char* a, const char* b, int limit) {
  for (int i = 0; i < limit; i++) {
    if (a[i] != b[i]) return 0;
    // Both texts end here and are equal, so later bytes within the limit are never read. With
    // limit 0 the loop does not run and the result is 1.
    if (a[i] == 0) return 1;
  }
  return 1;
}

namespace {

// The output side of the formatter: stores while room is left (one byte is
// always kept for the terminator) and silently drops the rest.
struct Sink {
  char* out;
  int room;  // bytes that may still be stored, terminator excluded
  int length;
  void Put(char c) {
    if (room > 0) {
      out[length++] = c;
      room--;
    }
  }
  void PutText(const char* s) {
    while (*s != 0 && room > 0) Put(*s++);
  }
  void PutUnsigned(uint32_t v) {
    // Ten digits hold the largest 32-bit value, 4294967295. The digits come out lowest first and
    // are put back in reverse, so 305 is stored as '5', '0', '3' and put as "305".
    char digits[10];
    int n = 0;
    do {
      digits[n++] = char('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) Put(digits[--n]);
  }
};

}  // namespace

int FormatText(char* out, int size, const char* format, va_list args) {
  // With no room at all nothing is written, not even a terminator.
  if (size <= 0) return 0;
  Sink sink{out, size - 1, 0};
  for (const char* f = format; *f != 0; f++) {
    if (*f != '%') {
      sink.Put(*f);
      continue;
    }
    char c = f[1];
    if (c == 0) {  // a lone '%' at the end stays as it is
      sink.Put('%');
      break;
    }
    f++;
    switch (c) {
      case 's': {
        const char* s = va_arg(args, const char*);
        sink.PutText(s != nullptr ? s : "(null)");
        break;
      }
      case 'd': {
        int v = va_arg(args, int);
        if (v < 0) {
          sink.Put('-');
          // Negating in unsigned arithmetic keeps the most negative int right: -2147483648 becomes
          // 2147483648, which int itself cannot hold.
          sink.PutUnsigned(0u - uint32_t(v));
        } else {
          sink.PutUnsigned(uint32_t(v));
        }
        break;
      }
      case 'u':
        sink.PutUnsigned(va_arg(args, unsigned));
        break;
      case 'c':
        sink.Put(char(va_arg(args, int)));
        break;
      case '%':
        sink.Put('%');
        break;
      default:
        sink.Put('%');
        sink.Put(c);
        break;
    }
  }
  // length never passes size - 1, so this index stays inside out.
  out[sink.length] = 0;
  return sink.length;
}

int FormatTextTo(char* out, int size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatText(out, size, format, args);
  va_end(args);
  return n;
}

int IsControlChar(uint8_t c) { return c < 0x20 || c == 0x7F; }

int EscapeControls(char* out, int size, const char* text) {
  int n = 0;
  for (const char* p = text; *p != 0; p++) {
    uint8_t c = uint8_t(*p);
    char shown[2] = {char(c), 0};
    int length = 1;
    if (IsControlChar(c)) {
      shown[0] = '^';
      shown[1] = char(c ^ 0x40);
      length = 2;
    }
    // The test keeps one byte for the terminator. With size 2 and the text "\x1b", the two-byte
    // "^[" does not fit, so out becomes the empty text and 0 is returned.
    if (n + length >= size) break;
    for (int i = 0; i < length; i++) out[n++] = shown[i];
  }
  if (size > 0) out[n] = 0;
  return n;
}
