// Code pages, upper case, the string table and the user's locale.
#include "sfx/platform/platform.h"
#include "sfx/platform/win32/win32_layer.h"

void PlatOemToAnsi(char* text, uint32_t length) { OemToCharBuffA(text, text, length); }

// Through UTF-16, in a buffer as long as the longest text converted (the
// comment, whose length is a 16-bit number).  The caller's room holds the
// UTF-8 form (kSystemBytesPerOemChar bytes for each character).
int PlatOemToSystem(char* text, uint32_t length, uint32_t size) {
  static wchar_t wide[65536];
  int n = length ? MultiByteToWideChar(CP_OEMCP, 0, text, int(length), wide, 65536) : 0;
  int m = n ? WideCharToMultiByte(CP_UTF8, 0, wide, n, text, int(size) - 1, nullptr, nullptr) : 0;
  text[m] = 0;
  return m;
}

void PlatAnsiToOem(char* text, uint32_t length) { CharToOemBuffA(text, text, length); }

// CharUpperA takes a single character in the low word of its pointer
// argument and returns it the same way.
char PlatCharUpper(char c) {
  LPSTR result = CharUpperA(reinterpret_cast<LPSTR>(uintptr_t(uint8_t(c))));
  return char(uintptr_t(result));
}

int PlatLoadString(int id, char* buffer, int size) {
  buffer[0] = 0;
  return LoadStringA(Win.Instance, UINT(id), buffer, size);
}

// A DOS date and time (local time already) in the user's date format and
// time format without seconds.  Either text stays empty when it cannot be
// made, for example for a value that is not a date.
void PlatFormatDateTime(uint32_t dosDateTime, char* date, char* time, int size) {
  date[0] = 0;
  time[0] = 0;
  FILETIME fileTime;
  SYSTEMTIME systemTime;
  if (!DosDateTimeToFileTime(WORD(dosDateTime >> 16), WORD(dosDateTime), &fileTime)) return;
  if (!FileTimeToSystemTime(&fileTime, &systemTime)) return;
  wchar_t wide[100];
  if (GetDateFormatW(LOCALE_USER_DEFAULT, 0, &systemTime, nullptr, wide, 100)) FromWide(wide, date, size);
  if (GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &systemTime, nullptr, wide, 100)) FromWide(wide, time, size);
}

// One character of the module's text: a separator outside ASCII (the
// no-break spaces of several locales) is shown as a blank.
char PlatThousandsSeparator() {
  wchar_t separator[100];
  if (!GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, 100)) return 0;
  return separator[0] < 0x80 ? char(separator[0]) : ' ';
}

// Whole numbers grouped by three with the given separator; the decimal
// separator is never shown but must be a valid text.
void PlatFormatNumber(const char* digits, char separator, char* out, int size) {
  char thousands[2] = {separator, 0};
  char decimal[2] = {'.', 0};
  NUMBERFMTA format = {};
  format.NumDigits = 0;
  format.LeadingZero = 0;
  format.Grouping = 3;
  format.lpDecimalSep = decimal;
  format.lpThousandSep = thousands;
  format.NegativeOrder = 0;
  out[0] = 0;
  if (!GetNumberFormatA(LOCALE_USER_DEFAULT, 0, digits, &format, out, size)) out[0] = 0;
}
