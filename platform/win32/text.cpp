// Code pages, upper case, the string table and the user's locale.
#include "platform/platform.h"
#include "platform/win32/win32_layer.h"

void PlatOemToAnsi(char* text, uint32_t length) { OemToCharBuffA(text, text, length); }

int PlatOemToSystem(char* text, uint32_t length, uint32_t size) {
  if (length >= size) length = size - 1;
  OemToCharBuffA(text, text, length);
  text[length] = 0;
  return int(length);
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
  if (!GetDateFormatA(LOCALE_USER_DEFAULT, 0, &systemTime, nullptr, date, size)) date[0] = 0;
  if (!GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &systemTime, nullptr, time, size)) time[0] = 0;
}

char PlatThousandsSeparator() {
  char separator[100];
  if (!GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, sizeof separator)) return 0;
  return separator[0];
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
