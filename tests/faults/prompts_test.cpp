// Cancel and refusal at every prompt, over the in-memory module: the
// replace prompt (its Cancel, Esc, No, No to All), the rename prompt, the
// password prompt, the TempMode question and the start dialog itself.
// The user's file is never changed unless the answer agreed to it, and the
// run stops where the answer says.
#include <gtest/gtest.h>

#include "tests/faults/memory_run.h"

namespace faults {
namespace {

// Replace prompt answers as the memory layer reads them.
constexpr uint8_t kYes = 0, kNo = 1, kRename = 2, kYesToAll = 3, kNoToAll = 4, kCancel = 5, kEsc = 6;

struct PromptCase {
  const char* what;
  std::vector<uint8_t> answers;  // after the Extract
  bool replaced;                 // the user's a.txt holds the entry afterwards
  bool laterEntries;             // the entries after a.txt were extracted
  int code = 0;                  // the exit status: 3 for a cancel
};

TEST(Prompts, ReplacePromptAnswers) {
  SmallArchive a = MakeSmallArchive(true);
  const PromptCase cases[] = {
      {"Yes", {kYes, 2, 'p', 'w'}, true, true},
      {"Yes to All", {kYesToAll, 2, 'p', 'w'}, true, true},
      {"No", {kNo, 2, 'p', 'w'}, false, true},
      {"Esc", {kEsc, 2, 'p', 'w'}, false, true},
      {"No to All", {kNoToAll, 2, 'p', 'w'}, false, true},
      {"Cancel", {kCancel}, false, false, 3},
      // Rename, then Cancel in the rename prompt: the question comes back.
      {"Rename cancelled, then No", {kRename, 4, kNo, 2, 'p', 'w'}, false, true},
      {"Rename to renamed.txt", {kRename, 0, 2, 'p', 'w'}, false, true},
      // The answers run out: Esc, which is No for this file only; the
      // password prompt then ends the run.
      {"no answer", {}, false, true, 3},
  };
  for (const PromptCase& p : cases) {
    MemoryCase c{{a.writer.bytes()}, {0}};
    c.answers.insert(c.answers.end(), p.answers.begin(), p.answers.end());
    c.userFiles = true;
    c.context = p.what;
    MemoryResult r = RunInMemory(c);
    EXPECT_EQ(r.code, p.code) << p.what;
    EXPECT_EQ(r.errors, 0) << p.what << "\n" << r.log;
    EXPECT_EQ(r.usersFile, p.replaced ? a.expected.at("a.txt") : kUsersContent) << p.what;
    EXPECT_EQ(r.files.count("p.txt") == 1, p.laterEntries) << p.what << "\n" << r.log;
    if (std::string(p.what) == "Rename to renamed.txt") {
      EXPECT_EQ(r.files.at("renamed.txt"), a.expected.at("a.txt"));
    }
    EXPECT_EQ(CheckClean(r, a.expected, true), "") << p.what;
  }
}

TEST(Prompts, PasswordPromptCancelledOrEmptyEndsTheRunQuietly) {
  SmallArchive a = MakeSmallArchive(true);
  for (std::vector<uint8_t> answers : {std::vector<uint8_t>{0, 0}, std::vector<uint8_t>{0}, std::vector<uint8_t>{0, 1, 0}}) {
    MemoryResult r = RunInMemory({{a.writer.bytes()}, answers});
    EXPECT_EQ(r.errors, 0) << r.log;
    EXPECT_EQ(r.files.count("s.txt"), 0u);
    EXPECT_EQ(r.files.at("p.txt"), a.expected.at("p.txt"));
  }
  // A wrong password: the entry is reported and deleted, not asked again.
  MemoryResult r = RunInMemory({{a.writer.bytes()}, {0, 3, 'b', 'a', 'd'}});
  EXPECT_TRUE(r.Shows("! CRC failed in the encrypted file s.txt (wrong password ?)")) << r.log;
  EXPECT_EQ(r.files.count("s.txt"), 0u);
}

TEST(Prompts, StartDialogCancelAndTempModeNoExtractNothing) {
  SmallArchive a = MakeSmallArchive(true);
  MemoryResult cancel = RunInMemory({{a.writer.bytes()}, {3}});
  EXPECT_EQ(cancel.code, 3);
  EXPECT_TRUE(cancel.files.empty());
  EXPECT_EQ(cancel.errors, 0);

  ArchiveWriter w;
  CommentBlock comment = CommentBlock::Stored("TempMode=Install?\r\n");
  w.BeginArchive({}, &comment);
  w.AddStored(Entry("a.txt"), Text(10, 1));
  MemoryResult no = RunInMemory({{w.bytes()}, {1}});
  EXPECT_EQ(no.code, 3);  // the question answered No is a cancel
  EXPECT_TRUE(no.files.empty());
  EXPECT_NE(no.log.find("Install?"), std::string::npos) << no.log;
}

}  // namespace
}  // namespace faults
