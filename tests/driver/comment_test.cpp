// The archive comment read at start-up: kept only when its header and text
// check out; the problems that let the program go on are counted lines.
#include "lib/format/format.h"
#include "sfx/front/comment.h"
#include "kelpak/encode/encoder20.h"
#include "tests/driver/fixture.h"
#include "tests/support/child.h"

namespace {

using Comment = Module;

struct Kept {
  std::string text;
  int32_t length = 0;
  bool kept = false;
};

Kept ReadComment() {
  char* text = nullptr;
  int32_t length = 0;
  ReadArchiveComment(ModulePath, &text, &length);
  Kept r;
  r.length = length;
  r.kept = text != nullptr;
  if (text != nullptr) {
    r.text.assign(text, size_t(length));
    EXPECT_EQ(text[length], 0);
    MemFree(text);
  }
  EXPECT_EQ(ArchiveFile, nullptr);
  EXPECT_EQ(TempBuffer, nullptr);
  EXPECT_EQ(UnpackWindow, nullptr);
  return r;
}

ByteVector WithComment(const CommentBlock& c) {
  ArchiveWriter w;
  w.AddPrefix(ByteVector(3000, 0x90));
  w.BeginArchive({}, &c);
  w.AddStored(NamedEntry("a.txt"), ByteVector{'a'});
  return w.bytes();
}

TEST_F(Comment, StoredCommentIsKept) {
  Install(WithComment(CommentBlock::Stored("Title=Setup")));
  Kept r = ReadComment();
  EXPECT_EQ(r.text, "Title=Setup");
  EXPECT_EQ(r.length, 11);
  EXPECT_EQ(Sfx.ErrorCount, 0);
}

TEST_F(Comment, PackedCommentIsUnpacked) {
  std::string text = "Text=packed comment\r\n";
  for (int i = 0; i < 50; i++) text += "Text=line " + std::to_string(i) + "\r\n";
  auto pack = [](const ByteVector& t) { return Compress20(t.data(), t.size(), EncoderOptions{}); };
  for (uint8_t version : {15, 20}) {
    CommentBlock c = CommentBlock::Packed(text, pack);
    c.unpackVersion = version;
    Install(WithComment(c));
    EXPECT_EQ(ReadComment().text, text) << int(version);
  }
}

// A comment the main header announces is the installer's script: when it
// cannot be read whole, the installer is damaged and the program ends at
// start-up (status 2) with the reader's line and the damage report.  Only
// an empty comment, or one the main header does not announce, is simply
// not there.
struct StopSeen {
  kt::ChildResult result;
  std::vector<std::string> lines;
};

StopSeen ReadCommentInChild() {
  kt::UiReset();
  kt::UiSetPumpHook([](int) {
    if (Sfx.Fatal) Sfx.StopState = 2;
  });
  StopSeen s;
  s.result = kt::RunInChild([] {
    char* text = nullptr;
    int32_t length = 0;
    ReadArchiveComment(ModulePath, &text, &length);
  });
  s.lines = kt::UiListLines();
  return s;
}

const char kDamaged[] = "! module.exe is damaged: download it again";

TEST_F(Comment, CommentsThatCannotBeReadMakeTheInstallerDamaged) {
  struct Case {
    const char* name;
    std::function<void(CommentBlock&)> change;
    const char* line;  // the reader's own line before the damage report, null for none
  };
  const Case cases[] = {
      {"text check fails", [](CommentBlock& c) { c.textCrc ^= 1; }, "! Archive comment broken"},
      {"packed, version 14", [](CommentBlock& c) { c.method = '3', c.unpackVersion = 14; }, nullptr},
      {"packed, version 21", [](CommentBlock& c) { c.method = '3', c.unpackVersion = 21; }, nullptr},
      {"method above 5", [](CommentBlock& c) { c.method = '6'; }, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CommentBlock c = CommentBlock::Stored("Text=hello");
    k.change(c);
    Install(WithComment(c));
    StopSeen s = ReadCommentInChild();
    EXPECT_TRUE(s.result.EndedProcess(2)) << s.result.Describe();
    std::vector<std::string> want;
    if (k.line) want.push_back(k.line);
    want.push_back(kDamaged);
    EXPECT_EQ(s.lines, want);
  }
}

TEST_F(Comment, EmptyCommentIsNotKept) {
  CommentBlock c = CommentBlock::Stored("Text=hello");
  c.data.clear(), c.textCrc = 0, c.unpackedSize = 0;
  Install(WithComment(c));
  kt::UiReset();
  EXPECT_FALSE(ReadComment().kept);
  EXPECT_TRUE(kt::UiListLines().empty());
}

TEST_F(Comment, DamagedHeaders) {
  CommentBlock c = CommentBlock::Stored("Text=hello");
  ArchiveWriter w;
  w.BeginArchive({}, &c);
  size_t comment = w.mainHeaderStart() + 13;
  // A broken comment header check: line 105, then the damage.
  ArchiveWriter broken = w;
  broken.Patch8(comment + 9, 19);
  Install(broken.bytes());
  StopSeen s = ReadCommentInChild();
  EXPECT_TRUE(s.result.EndedProcess(2)) << s.result.Describe();
  EXPECT_EQ(s.lines, (std::vector<std::string>{"! Archive comment header broken", kDamaged}));
  // headerSize 10 wraps to 65533 data bytes: the text check fails.
  ArchiveWriter wrapped = w;
  wrapped.Patch16(comment + 5, 10);
  wrapped.RefreshCheck(BlockInfo{comment, 13, 0, KIND_COMMENT});
  wrapped.AddRaw(ByteVector(70000, 'x'));
  Install(wrapped.bytes());
  s = ReadCommentInChild();
  EXPECT_TRUE(s.result.EndedProcess(2)) << s.result.Describe();
  EXPECT_EQ(s.lines, (std::vector<std::string>{"! Archive comment broken", kDamaged}));
  // A comment announced but not there (another kind of block stands there).
  ArchiveWriter missing = w;
  missing.Patch8(comment + 2, KIND_SUBBLOCK);
  missing.RefreshCheck(BlockInfo{comment, 13, 0, KIND_SUBBLOCK});
  Install(missing.bytes());
  s = ReadCommentInChild();
  EXPECT_TRUE(s.result.EndedProcess(2)) << s.result.Describe();
  EXPECT_EQ(s.lines, std::vector<std::string>{kDamaged});
  // Without the main header's comment flag the block is not looked at.
  kt::UiReset();
  ArchiveWriter unflagged = w;
  unflagged.Patch16(w.mainHeaderStart() + 3, 0);
  unflagged.RefreshCheck(w.blocks()[0]);
  Install(unflagged.bytes());
  EXPECT_FALSE(ReadComment().kept);
  EXPECT_TRUE(kt::UiListLines().empty());
}

// No archive, or a broken main header, ends the program at start-up.
TEST_F(Comment, NoArchiveIsFatal) {
  struct Case {
    ByteVector bytes;
    const char* line;
  };
  ArchiveWriter broken;
  broken.BeginArchive();
  broken.Patch8(broken.mainHeaderStart() + 7, 1);
  const Case cases[] = {{ByteVector(5000, 'M'), "! The archive either in unknown format or damaged"},
                        {broken.bytes(), "! Archive header broken"}};
  for (const Case& c : cases) {
    kt::UiReset();
    Install(c.bytes);
    kt::UiSetPumpHook([](int) {
      if (Sfx.Fatal) Sfx.StopState = 2;
    });
    kt::ChildResult r = kt::RunInChild([] {
      char* text = nullptr;
      int32_t length = 0;
      ReadArchiveComment(ModulePath, &text, &length);
    });
    EXPECT_TRUE(r.EndedProcess(2)) << r.Describe();  // a fatal stop
    EXPECT_EQ(kt::UiListLines(), std::vector<std::string>{c.line});
    EXPECT_EQ(kt::UiItemText(IDC_START_EXTRACT), "Close");
    EXPECT_EQ(kt::UiCount(kt::UiOp::ShowMainWindow), 1);
  }
}

}  // namespace
