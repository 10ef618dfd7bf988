// The prompts' logic: what the replace dialog shows, the rename and
// password limits, and grouped numbers.
#include <sys/stat.h>
#include <sys/time.h>

#include <clocale>
#include <cstring>

#include "lib/format/format.h"
#include "sfx/front/front.h"
#include "tests/output/fixture.h"

namespace {

using Prompts = InFolder;

TEST_F(Prompts, ReplaceDialogShowsBothFiles) {
  Write("a.txt", std::string(1500, 'x'));
  // 2021-03-04 05:06 local time; the tests run in the zone the system has.
  struct tm t = {};
  // tm_year counts from 1900 and tm_mon from 0, so this is 2021 and March; tm_isdst of -1 lets
  // mktime choose daylight saving.
  t.tm_year = 121, t.tm_mon = 2, t.tm_mday = 4, t.tm_hour = 5, t.tm_min = 6, t.tm_isdst = -1;
  struct timeval times[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
  utimes((dir_ / "a.txt").c_str(), times);
  // The "C" locale keeps the expected date and number texts independent of the environment's
  // locale.
  setlocale(LC_ALL, "C");
  char name[kPathSize] = "a.txt";
  char answer = 0;
  kt::QueueReplaceAnswer(IDC_REPLACE_NO);
  // DOS date in the high half is (2019-1980)<<9 | 12<<5 | 31, and the time in the low half is
  // 23<<11 | 59<<5 | 29. The 29 counts two-second steps, which is 58 seconds, and only hours and
  // minutes are shown.
  uint32_t newTime = uint32_t((2019 - 1980) << 9 | 12 << 5 | 31) << 16 | uint32_t(23 << 11 | 59 << 5 | 29);
  AskOverwrite(&answer, name, 4000000000u, newTime);
  EXPECT_EQ(answer, 'N');
  ASSERT_EQ(kt::ReplaceViews().size(), 1u);
  const kt::ReplaceShown v = kt::ReplaceViews()[0];
  EXPECT_EQ(v.name, "a.txt");
  EXPECT_EQ(v.existingSize, "1500 bytes");
  EXPECT_EQ(v.existingTime, "modified on 03/04/21 05:06");
  // Sizes of 2 GiB and more are positive.
  EXPECT_EQ(v.newSize, "4000000000 bytes");
  EXPECT_EQ(v.newTime, "modified on 12/31/19 23:59");
}

TEST_F(Prompts, NumbersAreGroupedByThree) {
  const char* cases[][2] = {{"0", "0"}, {"999", "999"}, {"1000", "1,000"}, {"1234567", "1,234,567"},
                            {"4294967295", "4,294,967,295"}};
  for (auto& c : cases) {
    char out[20];
    // A 20-byte buffer holds the longest case, "4,294,967,295", which is 13 characters plus the
    // terminator; a separator of 0 must leave the digits ungrouped.
    PlatFormatNumber(c[0], ',', out, 20);
    EXPECT_STREQ(out, c[1]);
    PlatFormatNumber(c[0], 0, out, 20);
    EXPECT_STREQ(out, c[0]);
  }
  char text[20];
  setlocale(LC_ALL, "C");  // groups no digits
  FormatGroupedNumber(1234567, text);
  EXPECT_STREQ(text, "1234567");
}

TEST_F(Prompts, RenameTakesAtMost79Characters) {
  Write("a.txt", "old");
  kt::QueueReplaceAnswer(IDC_REPLACE_RENAME);
  // 100 characters are typed, and only the first 79 reach name; the dialog is shown the old name.
  kt::QueueRenameAnswer(std::string(100, 'n'));
  char name[kPathSize] = "a.txt";
  char answer = 0;
  AskOverwrite(&answer, name, 1, 0);
  EXPECT_EQ(answer, 'R');
  EXPECT_EQ(std::string(name), std::string(79, 'n'));
  EXPECT_EQ(kt::RenameShown(), std::vector<std::string>{"a.txt"});
}

TEST_F(Prompts, PasswordLengthsAndWipe) {
  struct Case {
    std::optional<std::string> typed;
    std::string kept;
    int result;
  };
  // 127 characters are kept whole, and 200 are cut to 127; an empty answer and a cancelled one
  // (nullopt) both return 0 with an empty password.
  const Case cases[] = {
      {std::string(127, 'p'), std::string(127, 'p'), 1},
      {std::string(200, 'q'), std::string(127, 'q'), 1},
      {std::string("x"), "x", 1},
      {std::string(""), "", 0},
      {std::nullopt, "", 0},
  };
  for (const Case& c : cases) {
    kt::PromptsReset();
    kt::QueuePasswordAnswer(c.typed);
    char password[kPasswordSize];
    // Filling the buffer with 'z' shows whether AskPassword writes a terminator in every case.
    memset(password, 'z', sizeof password);
    EXPECT_EQ(AskPassword(password, "entry.bin"), c.result);
    EXPECT_EQ(std::string(password), c.kept);
    // The edit buffer must be zeroed afterwards, so the typed text does not stay in memory.
    for (char b : passwordEdit) EXPECT_EQ(b, 0);
    EXPECT_EQ(kt::PasswordShown(), std::vector<std::string>{"entry.bin"});
  }
}

}  // namespace
