// The byte and text routines behave as their contracts say at the edges
// (bounds, missing characters, terminators), and FormatText never writes
// more than its size, cutting longer results.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "lib/common/text.h"

namespace {

// Runs FormatText over a buffer first filled with '#', so any byte at or past size that is no
// longer '#' shows a write beyond the bound. The returned count is checked against the text
// actually produced.
std::string Format(int size, const char* format, ...) {
  char out[64];
  memset(out, '#', sizeof out);
  va_list args;
  va_start(args, format);
  int n = FormatText(out, size, format, args);
  va_end(args);
  // Checks every byte from index size to the end of the 64-byte buffer.
  for (int i = size; i < int(sizeof out); i++) EXPECT_EQ(out[i], '#') << "written past size at " << i;
  // With no room there is no terminator to read, so only the count is returned. For example,
  // Format(0, "%s", "abc") gives "<nothing:0>".
  if (size <= 0) return "<nothing:" + std::to_string(n) + ">";
  // A cut result reports its cut length: Format(8, "%s", "abcdefghijk") writes and returns 7.
  EXPECT_EQ(n, int(strlen(out)));
  return out;
}

TEST(FormatText, Conversions) {
  EXPECT_EQ(Format(64, "Extracting %s", "a\\b.txt"), "Extracting a\\b.txt");
  EXPECT_EQ(Format(64, "%d|%d|%d", 0, -17, 2147483647), "0|-17|2147483647");
  EXPECT_EQ(Format(64, "%d", INT_MIN), "-2147483648");
  EXPECT_EQ(Format(64, "%u", 4294967295u), "4294967295");
  EXPECT_EQ(Format(64, "%c:\\", 'C'), "C:\\");
  EXPECT_EQ(Format(64, "100%% %s", "done"), "100% done");
  // An unknown conversion and a lone trailing '%' are copied as written, not consumed.
  EXPECT_EQ(Format(64, "%x %", 5), "%x %");
  EXPECT_EQ(Format(64, "%s", static_cast<const char*>(nullptr)), "(null)");
  EXPECT_EQ(Format(64, "\"%s\"\n%s", "D:\\x", "folder is not accessible"),
            "\"D:\\x\"\nfolder is not accessible");
}

// The size includes the terminator. A size of 8 keeps seven characters, and a size of 1 keeps only
// the terminator.
TEST(FormatText, CutsAtSizeIncludingTerminator) {
  EXPECT_EQ(Format(8, "%s", "abcdefghijk"), "abcdefg");
  EXPECT_EQ(Format(8, "ab%dcd", 123456), "ab12345");
  EXPECT_EQ(Format(4, "%c%c%c%c%c", 'a', 'b', 'c', 'd', 'e'), "abc");
  EXPECT_EQ(Format(1, "%s", "abc"), "");
  EXPECT_EQ(Format(0, "%s", "abc"), "<nothing:0>");
}

TEST(FormatText, ALineOf1024IsCut) {
  std::string longName(2000, 'x');
  char out[1024];
  int n = FormatTextTo(out, sizeof out, "Extracting %s", longName.c_str());
  // 1024 bytes hold 1023 characters. "Extracting " takes 11 of them, which leaves 1012 for the
  // name.
  EXPECT_EQ(n, 1023);
  EXPECT_EQ(std::string(out), "Extracting " + std::string(1012, 'x'));
}

TEST(TextRoutines, SearchAndLength) {
  const char* path = "dir\\sub\\file.txt";
  EXPECT_EQ(TextLength(""), 0);
  EXPECT_EQ(TextLength(path), 16);
  EXPECT_EQ(TextFindChar(path, '\\'), path + 3);
  EXPECT_EQ(TextFindLastChar(path, '\\'), path + 7);
  EXPECT_EQ(TextFindChar(path, ':'), nullptr);
  EXPECT_EQ(TextFindLastChar(path, ':'), nullptr);
  uint8_t bytes[] = {1, 2, 0, 3, 0};
  EXPECT_EQ(MemFindByte(bytes, 0, 5), bytes + 2);
  // A count of 3 covers only bytes 1, 2 and 0, so the 3 at index 3 is not searched.
  EXPECT_EQ(MemFindByte(bytes, 3, 3), nullptr);  // outside the count
  EXPECT_EQ(MemFindByte(bytes, 9, 5), nullptr);
}

TEST(TextRoutines, CopyAppendFill) {
  char buffer[16];
  MemFill(buffer, '#', sizeof buffer);
  EXPECT_STREQ(TextCopy(buffer, "abc"), "abc");
  EXPECT_EQ(buffer[4], '#');
  EXPECT_STREQ(TextAppend(buffer, "de"), "abcde");
  char copy[16];
  MemCopy(copy, buffer, 6);
  EXPECT_STREQ(copy, "abcde");
}

// At or past the bound, exactly bound bytes are copied with no terminator. A shorter source is
// copied with its terminator, and the bytes after it are left untouched.
TEST(TextRoutines, BoundedCopyAddsNoTerminatorAtTheLimit) {
  char buffer[8];
  memset(buffer, '#', sizeof buffer);
  TextCopyBounded(buffer, "abcdef", 3);
  EXPECT_EQ(std::string(buffer, 8), "abc#####");
  memset(buffer, '#', sizeof buffer);
  TextCopyBounded(buffer, "ab", 5);
  EXPECT_EQ(std::string(buffer, 8), std::string("ab\0#####", 8));
}

TEST(TextRoutines, BoundedEquality) {
  EXPECT_EQ(TextEqualBounded("Setup", "Setup", 10), 1);
  EXPECT_EQ(TextEqualBounded("Setup=x", "Setup=y", 6), 1);
  EXPECT_EQ(TextEqualBounded("Setup=x", "Setup=y", 7), 0);
  EXPECT_EQ(TextEqualBounded("Set", "Setup", 5), 0);
  // A bound of 0 compares nothing and counts as equal.
  EXPECT_EQ(TextEqualBounded("abc", "xyz", 0), 1);
}

TEST(TextRoutines, EscapeControlsShowsEveryControlInCaretNotation) {
  struct Case {
    const char* text;
    int size;
    const char* shown;
  } cases[] = {
      {"plain \xe9t\xe9.txt", 64, "plain \xe9t\xe9.txt"},
      {"a\x1b[2K\rb\n\x07\x7f", 64, "a^[[2K^Mb^J^G^?"},
      {"\x01\x1f", 64, "^A^_"},
      // Letters of some code page or other, even where 1252 has none.
      {"high \x81\x8d\x8f\x90\x9d \x80\x9f\xff", 64, "high \x81\x8d\x8f\x90\x9d \x80\x9f\xff"},
      // An escape is never cut in half.
      {"ab\x1b", 4, "ab"},
      {"ab\x1b", 5, "ab^["},
  };
  for (const Case& c : cases) {
    char out[64];
    // With a size of 4, "ab" and the terminator leave room for only one of the two caret
    // characters, so the escape is left out whole.
    int n = EscapeControls(out, c.size, c.text);
    EXPECT_STREQ(out, c.shown) << c.text;
    EXPECT_EQ(n, int(strlen(c.shown)));
  }
}

}  // namespace
