#include "kelpak/names/dostime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kelpak/sys/archsys.h"

namespace kelpak {

namespace {

uint32_t DosFromParts(const struct tm& tm) {
  int year = tm.tm_year + 1900;
  if (year < 1980) return 0x00210000;  // 1980-01-01 00:00:00
  if (year > 2107) return uint32_t(127 << 25 | 12 << 21 | 31 << 16 | 23 << 11 | 59 << 5 | 29);
  uint32_t date = uint32_t((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  uint32_t time = uint32_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return date << 16 | time;
}

// SOURCE_DATE_EPOCH read: unset, a valid time, or a value that is not one
// (anything but decimal digits, or more seconds than a time or a calendar
// date holds).
struct Epoch {
  bool set = false;
  bool valid = false;
  time_t value = 0;
  std::string text;
};

Epoch ReadSourceDateEpoch() {
  Epoch e;
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (!text) return e;
  e.set = true;
  e.text = text;
  // strtoll alone would take leading blanks and a sign: only digits pass.
  if (!*text) return e;
  for (const char* c = text; *c; ++c)
    if (*c < '0' || *c > '9') return e;
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text, &end, 10);
  if (*end || errno == ERANGE || value < 0) return e;
  const time_t t = time_t(value);
  if ((long long)t != value) return e;
  struct tm tm {};
  if (!archsys::UtcTime(t, tm)) return e;
  e.valid = true;
  e.value = t;
  return e;
}

// SOURCE_DATE_EPOCH as a time, or -1 when it is unset or not valid (kelpak a
// refuses to run with an invalid one, see SourceDateEpochProblem).
time_t SourceDateEpoch() {
  Epoch e = ReadSourceDateEpoch();
  return e.valid ? e.value : -1;
}

}  // namespace

std::string SourceDateEpochProblem() {
  Epoch e = ReadSourceDateEpoch();
  if (!e.set || e.valid) return "";
  return "SOURCE_DATE_EPOCH=\"" + e.text + "\" is not a time: it must be a whole number of seconds since 1970, digits only";
}

uint32_t DosFromTime(time_t t) {
  struct tm tm {};
  if (!archsys::LocalTime(t, tm)) return 0x00210000;  // 1980-01-01 00:00:00
  return DosFromParts(tm);
}

uint32_t StoredDosTime(time_t t) {
  const time_t epoch = SourceDateEpoch();
  if (epoch < 0) return DosFromTime(t);
  if (t > epoch) t = epoch;
  struct tm tm {};
  if (!archsys::UtcTime(t, tm)) return 0x00210000;
  return DosFromParts(tm);
}

namespace {
struct DosParts {
  int year, month, day, hour, minute, second;
};
bool SplitDos(uint32_t dos, DosParts& p) {
  p.year = int(dos >> 25) + 1980;
  p.month = int(dos >> 21 & 15);
  p.day = int(dos >> 16 & 31);
  p.hour = int(dos >> 11 & 31);
  p.minute = int(dos >> 5 & 63);
  p.second = int(dos & 31) * 2;
  return p.month >= 1 && p.month <= 12 && p.day >= 1 && p.hour < 24 && p.minute < 60 && p.second < 60;
}
}  // namespace

time_t TimeFromDos(uint32_t dos) {
  DosParts p;
  if (!SplitDos(dos, p)) return -1;
  struct tm tm {};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

void FormatDos(uint32_t dos, char out[20]) {
  DosParts p;
  if (!SplitDos(dos, p)) {
    snprintf(out, 20, "%-19s", "(no valid date)");
    return;
  }
  // Every field has at most two digits (the year four); the remainders
  // only tell the compiler so.
  snprintf(out, 20, "%04u-%02u-%02u %02u:%02u:%02u", unsigned(p.year) % 2108, unsigned(p.month) % 100,
           unsigned(p.day) % 100, unsigned(p.hour) % 100, unsigned(p.minute) % 100, unsigned(p.second) % 100);
}

}  // namespace kelpak
