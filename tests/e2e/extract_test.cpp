// The self-extractor extracts what it carries: stored, packed and solid
// entries, directories and encrypted entries, each file with its content,
// its stored time (local time) and its read-only attribute, one message
// line per entry, and nothing else written anywhere.
#include <gtest/gtest.h>

#include "tests/e2e/archives.h"
#include "tests/e2e/sandbox.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;

std::string Str(const ByteVector& b) { return std::string(b.begin(), b.end()); }

TEST(Extract, StoredPackedAndFoldersWithTimesAndAttributes) {
  Item readOnly = File("ro.txt", "cannot touch this\n");
  readOnly.attributes = 0x21;
  readOnly.time = kTime2;
  Item big;
  big.name = "dir\\sub\\big.txt";
  big.data = Text(300000, 1);
  big.packed = true;
  Item empty = File("empty.bin", "");
  ByteVector archive = Archive({File("a.txt", "alpha\n"), big, Folder("folder"), readOnly, empty});
  Sandbox box;
  std::string sfx = box.InstallSfx(archive);
  Tree mediaBefore = Snapshot(box.media());
  RunResult r = box.Run(sfx, "\n");
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.Report(), (Lines{"Extracting a.txt", "Extracting dir/sub/big.txt", "Extracting folder",
                               "Extracting ro.txt", "Extracting empty.bin"}))
      << r.Describe();
  // The caption comes first, on stderr.
  EXPECT_EQ(r.err.substr(0, 31), "Kelpak self-extracting archive\n");

  Tree t = Snapshot(box.work());
  ASSERT_EQ(t.size(), 7u) << r.Describe();
  EXPECT_EQ(Str(t["a.txt"].content), "alpha\n");
  EXPECT_EQ(t["a.txt"].mode, 0644u);
  EXPECT_EQ(t["a.txt"].mtime, Est5Seconds(kTime1));
  EXPECT_EQ(t["dir/sub/big.txt"].content, big.data);
  EXPECT_TRUE(t["dir"].directory);
  EXPECT_TRUE(t["dir/sub"].directory);
  EXPECT_TRUE(t["folder"].directory);
  EXPECT_EQ(t["folder"].mode, 0755u);
  EXPECT_EQ(Str(t["ro.txt"].content), "cannot touch this\n");
  EXPECT_EQ(t["ro.txt"].mode, 0444u);
  EXPECT_EQ(t["ro.txt"].mtime, Est5Seconds(kTime2));
  EXPECT_TRUE(t["empty.bin"].content.empty());
  EXPECT_EQ(t["empty.bin"].mtime, Est5Seconds(kTime1));

  EXPECT_EQ(Snapshot(box.media()).size(), mediaBefore.size());
  EXPECT_TRUE(Snapshot(box.tmp()).empty());
}

TEST(Extract, TypedDestinationIsCreatedAndFilled) {
  Sandbox box;
  std::string sfx = box.InstallSfx(Archive({File("x\\y.txt", "why\n", true)}));
  RunResult r = box.Run(sfx, box.work() + "/one/two\n");
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.Report(), (Lines{"Extracting x/y.txt"}));
  Tree t = Snapshot(box.work());
  EXPECT_EQ(Str(t["one/two/x/y.txt"].content), "why\n");
  EXPECT_EQ(t.size(), 4u);
}

// Without a terminal, the end of input where the start question wants an
// answer is said on stderr and ends the run as cancelled.
TEST(Extract, EndOfInputAtTheStartDialogIsCancel) {
  Sandbox box;
  std::string sfx = box.InstallSfx(Archive({File("a.txt", "alpha\n")}));
  RunResult r = box.Run(sfx, "");
  ASSERT_EQ(r.status, 3) << r.Describe();
  Lines expected = HelpLines();
  expected.push_back("Cancelled");
  EXPECT_EQ(r.lines, expected);
  EXPECT_NE(r.err.find("No answer came (input ended). Run with --yes"), std::string::npos) << r.Describe();
  EXPECT_TRUE(Snapshot(box.work()).empty());
}

TEST(Extract, SolidArchiveDecodesEveryEntryInOrder) {
  std::vector<Item> items;
  for (int i = 0; i < 5; i++) {
    Item item;
    item.name = "part" + std::to_string(i) + ".txt";
    item.data = Text(40000 + size_t(i) * 777, 7);  // alike, so later entries refer back
    item.packed = true;
    items.push_back(item);
  }
  ArchiveOptions options;
  options.solid = true;
  Sandbox box;
  std::string sfx = box.InstallSfx(Archive(items, options));
  RunResult r = box.Run(sfx, "\n");
  ASSERT_EQ(r.status, 0) << r.Describe();
  ASSERT_EQ(r.Report().size(), 5u) << r.Describe();
  Tree t = Snapshot(box.work());
  for (const Item& item : items) EXPECT_EQ(t[item.name].content, item.data) << item.name;
}

// One password prompt per run serves every encrypted entry.  It is asked
// by the check of all data before anything is written: a wrong password
// fails each encrypted entry's check there and nothing is written; a
// cancelled or empty prompt ends the run without an error line.
TEST(Extract, EncryptedEntries) {
  Item a = File("a.txt", "secret one\n");
  a.password = "pass word";
  Item b;
  b.name = "b.txt";
  b.data = Text(50000, 3);
  b.packed = true;
  b.password = "pass word";
  Item plain = File("plain.txt", "open\n");
  ByteVector archive = Archive({plain, a, b});

  struct Case {
    const char* input;
    Lines report;
    bool written;  // every file exists afterwards (else none)
    int status;    // a wrong password writes nothing (2); no password cancels (3)
  };
  // A wrong password is asked again, three times in all; the first
  // encrypted entry proves it, and nothing is written before it did.
  const std::string wrong = "! CRC failed in the encrypted file a.txt (wrong password ?)";
  const Case cases[] = {
      {"\npass word\n", {"Extracting plain.txt", "Extracting a.txt", "Extracting b.txt"}, true, 0},
      {"\nwrong\npass word\n", {wrong, "Extracting plain.txt", "Extracting a.txt", "Extracting b.txt"}, true, 0},
      {"\nwrong\nwrong\nwrong\n", {wrong, wrong, wrong}, false, 2},
      {"\nwrong\n", {wrong}, false, 3},  // then the input ends: no answer
      {"\n", {}, false, 3},    // end of input: no answer
      {"\n\n", {}, false, 3},  // empty password
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Sandbox box;
    std::string sfx = box.InstallSfx(archive);
    RunResult r = box.Run(sfx, c.input);
    ASSERT_EQ(r.status, c.status) << r.Describe();
    EXPECT_EQ(r.Report(), c.report) << r.Describe();
    Tree t = Snapshot(box.work());
    EXPECT_EQ(t.size(), c.written ? 3u : 0u) << r.Describe();
    if (c.written) {
      EXPECT_EQ(Str(t["plain.txt"].content), "open\n");
      EXPECT_EQ(Str(t["a.txt"].content), "secret one\n");
      EXPECT_EQ(t["b.txt"].content, b.data);
    }
    // The password is never echoed.
    EXPECT_EQ(r.err.find("pass word"), std::string::npos);
  }
}

}  // namespace
}  // namespace e2e
