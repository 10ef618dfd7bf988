// The comment script's reader: how lines, keywords and values are cut,
// which lines are known, and where a Path puts the destination.  The module
// and kelpak both act on exactly what it reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/format/script.h"

namespace {

struct Read {
  std::string keyword, value;
  ScriptKeyword known;
  int number;
  bool continued;
  bool operator==(const Read&) const = default;
};

std::vector<Read> ReadAll(const std::string& text, int lineSize = 4096) {
  std::vector<char> buffer(size_t(lineSize) + 1);
  std::vector<Read> lines;
  ScriptCursor cursor = StartScript(text.c_str());
  ScriptLine line;
  while (NextScriptLine(cursor, buffer.data(), lineSize, &line))
    lines.push_back({line.keyword, line.value, line.known, line.number, line.continued});
  return lines;
}

TEST(ScriptReader, KeywordBeforeTheLastEqualsSign) {
  struct Case {
    const char* line;
    Read read;
  } cases[] = {
      {"Title=My App", {"Title", "My App", SCRIPT_TITLE, 1, false}},
      {"tEMPmODE", {"tEMPmODE", "", SCRIPT_TEMPMODE, 1, false}},
      {"Silent=", {"Silent", "", SCRIPT_SILENT, 1, false}},
      {"Overwrite=1", {"Overwrite", "1", SCRIPT_OVERWRITE, 1, false}},
      {"Setup=./install.sh --now", {"Setup", "./install.sh --now", SCRIPT_SETUP, 1, false}},
      {"Text=100%% done", {"Text", "100%% done", SCRIPT_TEXT, 1, false}},
      {"Path=C:\\App", {"Path", "C:\\App", SCRIPT_PATH, 1, false}},
      // Blanks belong to the keyword, which is then unknown.
      {"Title = My App", {"Title ", " My App", SCRIPT_UNKNOWN, 1, false}},
      {" Path=x", {" Path", "x", SCRIPT_UNKNOWN, 1, false}},
      // The last '=' separates: a value holding '=' makes the line unknown.
      {"Setup=run --mode=quiet", {"Setup=run --mode", "quiet", SCRIPT_UNKNOWN, 1, false}},
      {"Titles=x", {"Titles", "x", SCRIPT_UNKNOWN, 1, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<Read> lines = ReadAll(c.line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.read);
  }
}

TEST(ScriptReader, LineEndsBlankLinesAndNumbers) {
  // CR, LF and CR LF end a line; blank lines are skipped but counted.
  std::vector<Read> lines = ReadAll("\r\nText=a\r\n\r\nPath=b\rSilent\n\n\nTitle=c");
  std::vector<Read> expected = {{"Text", "a", SCRIPT_TEXT, 2, false},
                                {"Path", "b", SCRIPT_PATH, 4, false},
                                {"Silent", "", SCRIPT_SILENT, 5, false},
                                {"Title", "c", SCRIPT_TITLE, 8, false}};
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(ReadAll("").empty());
  EXPECT_TRUE(ReadAll("\r\n\n\r").empty());
}

TEST(ScriptReader, ALongLineIsReadAsSeveral) {
  // At the line size the line is cut: the rest is read as a line of its
  // own, under the same number, so a value too long is never taken cut.
  std::vector<Read> lines = ReadAll("Text=x\nPath=" + std::string(20, 'p') + "=tail\nSilent", 16);
  std::vector<Read> expected = {{"Text", "x", SCRIPT_TEXT, 1, false},
                                {"Path", "ppppppppppp", SCRIPT_PATH, 2, true},
                                {"ppppppppp", "tail", SCRIPT_UNKNOWN, 2, false},
                                {"Silent", "", SCRIPT_SILENT, 3, false}};
  EXPECT_EQ(lines, expected);
  // Exactly the line size is one line.
  lines = ReadAll(std::string("Title=") + std::string(10, 't'), 16);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(lines[0].continued);
  EXPECT_EQ(ScriptLineSize(1024), 4096);
  EXPECT_EQ(ScriptLineSize(4096), 8192);
}

TEST(ScriptReader, SwitchesAndPathPlaces) {
  for (const char* on : {"", "1", "yes", "no", " 0"}) EXPECT_TRUE(ScriptSwitchOn(on)) << on;
  for (const char* off : {"0", "0 please", "00"}) EXPECT_FALSE(ScriptSwitchOn(off)) << off;
  struct Case {
    const char* value;
    ScriptPathPlace place;
    const char* rest;
  } cases[] = {
      {".\\here", SCRIPT_PATH_BELOW_START, "here"},
      {"./here", SCRIPT_PATH_BELOW_START, "here"},
      {"\\Tools", SCRIPT_PATH_AS_WRITTEN, "\\Tools"},
      {"/opt/tools", SCRIPT_PATH_AS_WRITTEN, "/opt/tools"},
      {"D:Tools", SCRIPT_PATH_AS_WRITTEN, "D:Tools"},
      {"Example App", SCRIPT_PATH_BELOW_PROGRAM_FILES, "Example App"},
      {".hidden", SCRIPT_PATH_BELOW_PROGRAM_FILES, ".hidden"},
      {"", SCRIPT_PATH_BELOW_PROGRAM_FILES, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScriptPathPlaceOf(c.value), c.place) << c.value;
    EXPECT_STREQ(ScriptPathRest(c.value), c.rest) << c.value;
  }
  EXPECT_EQ(ScriptKeywordOf("TEMPMODE"), SCRIPT_TEMPMODE);
}

}  // namespace
