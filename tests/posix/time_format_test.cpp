// The module's own strftime (sfx/platform/posix/time_format.cpp) gives what the
// C library's strftime gives for every conversion it knows, with and
// without flags, at the edges of the clock and the calendar; it copies what
// it does not know, and cuts what does not fit without passing its buffer.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <ctime>
#include <string>

#include "sfx/platform/posix/time_format.h"

namespace {

struct tm When(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  time_t seconds = timegm(&t);  // fills in the weekday and the day of the year
  gmtime_r(&seconds, &t);
  return t;
}

TEST(TimeFormat, AsTheCLibraryInTheCLocale) {
  setlocale(LC_ALL, "C");
  const char* formats[] = {
      "%x", "%X", "%r", "%D", "%F", "%R", "%T", "%H:%M", "%I:%M %p", "%d.%m.%Y", "%Y-%m-%d %H:%M:%S",
      "%a %A %b %h %B", "%C %y %Y", "%e|%k|%l", "%j %u %w", "%p %P", "%-d %-m %-H %-I %-j", "%_d %_m %_H",
      "%0e %0k %0l", "%Ey %Od %OH %EY", "%%d is 100%%", "%n%t", "%Q %v", "plain text",
  };
  const struct tm times[] = {
      When(2001, 2, 3, 4, 5, 6),  When(2019, 12, 31, 23, 59, 58), When(2000, 1, 1, 0, 0, 0),
      When(1999, 7, 9, 12, 30, 0), When(2024, 2, 29, 13, 1, 2),   When(1980, 1, 6, 11, 59, 59),
      When(2107, 12, 31, 23, 59, 58),
  };
  for (const struct tm& t : times) {
    for (const char* format : formats) {
      char expected[128];
      char got[128];
      size_t n = strftime(expected, sizeof expected, format, &t);
      ASSERT_GT(n, 0u) << format;
      EXPECT_EQ(FormatTime(format, &t, got, sizeof got), int(n)) << format;
      EXPECT_STREQ(got, expected) << "format \"" << format << "\" on " << t.tm_year + 1900 << "-" << t.tm_mon + 1
                                  << "-" << t.tm_mday << " " << t.tm_hour << ":" << t.tm_min;
    }
  }
}

TEST(TimeFormat, StrayPercentAndShortBuffers) {
  const struct tm t = When(2001, 2, 3, 4, 5, 6);
  char out[16];
  EXPECT_EQ(FormatTime("at %H:%", &t, out, sizeof out), 7);
  EXPECT_STREQ(out, "at 04:%");
  EXPECT_EQ(FormatTime("%-", &t, out, sizeof out), 2);
  EXPECT_STREQ(out, "%-");

  // Cut at the buffer's end, always terminated, never past it.
  char small[8];
  memset(small, 'x', sizeof small);
  EXPECT_EQ(FormatTime("%Y-%m-%d %H:%M", &t, small, 6), 5);
  EXPECT_STREQ(small, "2001-");
  EXPECT_EQ(small[6], 'x');
  EXPECT_EQ(FormatTime("%Y", &t, small, 1), 0);
  EXPECT_STREQ(small, "");
}

}  // namespace
