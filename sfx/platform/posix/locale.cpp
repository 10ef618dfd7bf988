// Dates, times and numbers in the user's locale, as the C library knows it
// (the program entry selects the locale of the environment).
#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include "sfx/platform/platform.h"
#include "sfx/platform/posix/time_format.h"

namespace {

// The C library's text is already the system's (UTF-8).
void CopyText(const char* text, char* out, int size) {
  int n = 0;
  while (text[n] != 0 && n < size - 1) {
    out[n] = text[n];
    n++;
  }
  out[n] = 0;
}

// The locale's time format without its seconds: "%T" and "%r" are spelled
// out, and each "%S" goes together with the separator before it.
void TimeFormatWithoutSeconds(char* format, int size) {
  const char* source = nl_langinfo(T_FMT);
  if (source == nullptr || source[0] == 0) source = "%H:%M:%S";
  int n = 0;
  for (const char* p = source; *p != 0 && n < size - 12; p++) {
    if (p[0] == '%' && (p[1] == 'T' || p[1] == 'r')) {
      const char* expanded = p[1] == 'T' ? "%H:%M" : "%I:%M %p";
      for (const char* q = expanded; *q != 0; q++) format[n++] = *q;
      p++;
      continue;
    }
    if (p[0] == '%' && p[1] == 'S') {
      if (n > 0 && format[n - 1] != 'M' && format[n - 1] != 'H' && format[n - 1] != 'I') n--;
      p++;
      continue;
    }
    format[n++] = *p;
    if (p[0] == '%' && p[1] != 0) format[n++] = *++p;
  }
  format[n] = 0;
}

}  // namespace

void PlatFormatDateTime(uint32_t dosDateTime, char* date, char* time, int size) {
  date[0] = 0;
  time[0] = 0;
  uint32_t d = dosDateTime >> 16;
  uint32_t t = dosDateTime & 0xFFFF;
  struct tm when = {};
  when.tm_year = int(80 + (d >> 9));
  when.tm_mon = int((d >> 5) & 15) - 1;
  when.tm_mday = int(d & 31);
  when.tm_hour = int(t >> 11);
  when.tm_min = int((t >> 5) & 63);
  when.tm_sec = int(t & 31) * 2;
  if (when.tm_mon < 0 || when.tm_mon > 11 || when.tm_mday < 1 || when.tm_hour > 23 || when.tm_min > 59 ||
      when.tm_sec > 59)
    return;
  // The stored time is shown as it stands: it is local time already.
  struct tm normal = when;
  normal.tm_isdst = -1;
  if (mktime(&normal) == time_t(-1) || normal.tm_mday != when.tm_mday) return;
  when.tm_wday = normal.tm_wday;
  when.tm_yday = normal.tm_yday;
  char text[128];
  if (FormatTime("%x", &when, text, sizeof text) > 0) CopyText(text, date, size);
  char format[64];
  TimeFormatWithoutSeconds(format, sizeof format);
  if (FormatTime(format, &when, text, sizeof text) > 0) CopyText(text, time, size);
}

// The locale's thousands separator when it is one byte; 0 when the locale
// groups no digits (the C locale) or its separator takes more bytes, such
// as a narrow blank.
char PlatThousandsSeparator() {
  const char* separator = nl_langinfo(THOUSEP);
  if (separator == nullptr || separator[0] == 0 || separator[1] != 0) return 0;
  return uint8_t(separator[0]) < 0x80 ? separator[0] : 0;
}

// Groups the digits by three from the right; no separator, no grouping.
void PlatFormatNumber(const char* digits, char separator, char* out, int size) {
  int length = 0;
  while (digits[length] != 0) length++;
  int n = 0;
  for (int i = 0; i < length; i++) {
    if (separator != 0 && i > 0 && (length - i) % 3 == 0) {
      if (n >= size - 1) break;
      out[n++] = separator;
    }
    if (n >= size - 1) break;
    out[n++] = digits[i];
  }
  out[n] = 0;
}
