// Existing files are replaced only as the user answers: Y, N, A (yes to
// all), R (a new name), L (no to all), C (cancel the run); a declined file
// gets its "Skipping" line, and the end of input where an answer is
// needed cancels the run (exit status 3).  In a solid archive the entries not
// written are still decoded, so the entries after them come out right.
#include <gtest/gtest.h>

#include "tests/e2e/archives.h"
#include "tests/e2e/sandbox.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;

std::string Str(const ByteVector& b) { return std::string(b.begin(), b.end()); }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

struct Case {
  const char* name;
  const char* answers;  // after the start dialog's Enter
  const char* a;        // a.txt afterwards
  const char* b;        // b.txt afterwards
  bool cExtracted;
  size_t prompts;
  const char* renamed;  // content of renamed.txt, or null when absent
  std::vector<std::string> report;
  int status;
};

const std::vector<std::string> kAll = {"Extracting a.txt", "Extracting b.txt", "Extracting c.txt"};
const std::vector<std::string> kBothSkipped = {"Extracting a.txt", "Skipping a.txt", "Extracting b.txt",
                                               "Skipping b.txt", "Extracting c.txt"};
const std::vector<std::string> kBSkipped = {"Extracting a.txt", "Extracting b.txt", "Skipping b.txt",
                                            "Extracting c.txt"};
const std::vector<std::string> kFirstOnly = {"Extracting a.txt"};

const Case kCases[] = {
    {"yes twice", "Y\nY\n", "new a", "new b", true, 2, nullptr, kAll, 0},
    {"no twice", "n\nN\n", "old a", "old b", true, 2, nullptr, kBothSkipped, 0},
    {"yes to all", "A\n", "new a", "new b", true, 1, nullptr, kAll, 0},
    {"no to all", "L\n", "old a", "old b", true, 1, nullptr, kBothSkipped, 0},
    {"rename, then no", "R\nrenamed.txt\nN\n", "old a", "old b", true, 2, "new a", kBSkipped, 0},
    // A new name that exists as well is asked about in turn.
    {"rename onto b, yes", "R\nb.txt\nY\nN\n", "old a", "new a", true, 3, nullptr, kBSkipped, 0},
    // A cancelled rename asks the replace question again, which then gets
    // no answer either.
    {"rename cancelled", "R\n", "old a", "old b", false, 2, nullptr, kFirstOnly, 3},
    {"cancel", "C\n", "old a", "old b", false, 1, nullptr, kFirstOnly, 3},
    {"end of input", "", "old a", "old b", false, 1, nullptr, kFirstOnly, 3},
    {"unknown answer asked again", "x\nY\nN\n", "new a", "old b", true, 2, nullptr, kBSkipped, 0},
};

void RunCases(bool solid) {
  std::vector<Item> items = {File("a.txt", "new a", true), File("b.txt", "new b", true)};
  Item c;
  c.name = "c.txt";
  c.data = Text(20000, 9);
  c.packed = true;
  items.push_back(c);
  ArchiveOptions options;
  options.solid = solid;
  ByteVector archive = Archive(items, options);
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    Sandbox box;
    std::string sfx = box.InstallSfx(archive);
    kt::WriteFileBytes(box.work() + "/a.txt", kt::BytesOf("old a"));
    kt::WriteFileBytes(box.work() + "/b.txt", kt::BytesOf("old b"));
    std::string input = k.answers;
    RunResult r = box.Run(sfx, "\n" + input);
    ASSERT_EQ(r.status, k.status) << r.Describe();
    Tree t = Snapshot(box.work());
    EXPECT_EQ(Str(t["a.txt"].content), k.a) << r.Describe();
    EXPECT_EQ(Str(t["b.txt"].content), k.b) << r.Describe();
    EXPECT_EQ(t.count("c.txt"), k.cExtracted ? 1u : 0u);
    if (k.cExtracted) {
      EXPECT_EQ(t["c.txt"].content, c.data);
    }
    EXPECT_EQ(Count(r.err, "The following file already exists"), k.prompts) << r.Describe();
    EXPECT_EQ(t.count("renamed.txt"), k.renamed ? 1u : 0u);
    if (k.renamed) {
      EXPECT_EQ(Str(t["renamed.txt"].content), k.renamed);
    }
    EXPECT_EQ(t.size(), 2u + (k.cExtracted ? 1 : 0) + (k.renamed ? 1 : 0));
    // No answer is an error: the dialog ends without the Close state.
    EXPECT_EQ(r.err.find("Errors encountered"), std::string::npos) << r.Describe();
    EXPECT_EQ(r.Report(), k.report) << r.Describe();
    EXPECT_EQ(r.Summary(), k.status == 3 ? "Cancelled" : r.Summary()) << r.Describe();
  }
}

TEST(Overwrite, AnswersInAnArchiveThatIsNotSolid) { RunCases(false); }
TEST(Overwrite, AnswersInASolidArchive) { RunCases(true); }

// The prompt shows both files: the existing one with its size and time,
// the new entry with its size and stored time.
TEST(Overwrite, PromptShowsBothFiles) {
  Item big = File("big.txt", std::string(1234567, 'x'));
  big.time = DosDateTime(2020, 5, 17, 13, 45, 0);
  Sandbox box;
  std::string sfx = box.InstallSfx(Archive({big}));
  kt::WriteFileBytes(box.work() + "/big.txt", kt::BytesOf("tiny"));
  RunResult r = box.Run(sfx, "\nN\n");
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_NE(r.err.find("Confirm file replace\nThe following file already exists\n  big.txt\n"
                       "Would you like to replace the existing file\n  4 bytes\n  modified on "),
            std::string::npos)
      << r.Describe();
  // The C locale groups no digits; its date form is mm/dd/yy.
  EXPECT_NE(r.err.find("with this one ?\n  1234567 bytes\n  modified on 05/17/20 13:45\n"), std::string::npos)
      << r.Describe();
}

}  // namespace
}  // namespace e2e
