// The Windows module under Wine: the replace question and the password prompt.
#include "tests/wine/module_run.h"

namespace winetest {
namespace {

// ---------------------------------------------------------------- overwrite prompt

struct Existing {
  std::string name;
  std::string content;
};

void PlaceExisting(const ModuleRun& run, const std::vector<Existing>& files) {
  for (const auto& f : files) {
    WriteText(run.Path(f.name), f.content);
    struct utimbuf t = {Utc(2010, 5, 6, 7, 8, 0), Utc(2010, 5, 6, 7, 8, 0)};
    utime(run.Path(f.name).c_str(), &t);
  }
}

// Yes, No, Esc (No for this file only), Rename with a new name, Rename
// cancelled (the question comes back), then Yes to All, which answers for
// the rest of the run.  The prompt shows both sizes grouped by thousands
// and both times.
TEST(Overwrite, EveryAnswer) {
  std::string big(12345, 'n');
  ModuleRun run("overwrite", e2e::Archive({e2e::File("e1.txt", big), e2e::File("e2.txt", "new e2"),
                                           e2e::File("e3.txt", "new e3"), e2e::File("e4.txt", "new e4"),
                                           e2e::File("e5.txt", "new e5"), e2e::File("e6.txt", "new e6")}));
  PlaceExisting(run, {{"e1.txt", std::string(1234, 'o')}, {"e2.txt", "old e2"}, {"e3.txt", "old e3"},
                      {"e4.txt", "old e4"}, {"e5.txt", "old e5"}, {"e6.txt", "old e6"}});
  run.StartAndWait();
  W().Press(kStart, IDOK_);

  ASSERT_TRUE(WaitText(kReplace, 101, "e1.txt"));
  EXPECT_EQ(W().Text(kReplace, 104), "1,234 bytes");
  EXPECT_EQ(W().Text(kReplace, 105), "12,345 bytes");
  std::string oldTime = W().Text(kReplace, 106), newTime = W().Text(kReplace, 107);
  EXPECT_EQ(oldTime.rfind("modified on ", 0), 0u) << oldTime;
  EXPECT_NE(oldTime.find("2010"), std::string::npos) << oldTime;
  EXPECT_EQ(newTime.rfind("modified on ", 0), 0u) << newTime;
  EXPECT_NE(newTime.find("2001"), std::string::npos) << newTime;
  EXPECT_NE(newTime.find("4:05"), std::string::npos) << newTime;  // hours and minutes, no seconds
  W().Shot(kReplace, "replace_dialog");
  W().Press(kReplace, 108);  // Yes

  ASSERT_TRUE(WaitText(kReplace, 101, "e2.txt"));
  W().Press(kReplace, 109);  // No

  ASSERT_TRUE(WaitText(kReplace, 101, "e3.txt"));
  W().Key(kReplace, 0x1B);  // Esc

  ASSERT_TRUE(WaitText(kReplace, 101, "e4.txt"));
  W().Press(kReplace, 110);  // Rename
  ASSERT_TRUE(WaitText(kRename, 102, "e4.txt"));
  EXPECT_EQ(W().Text(kRename, 101), "e4.txt");
  W().Shot(kRename, "rename_dialog");
  W().SetText(kRename, 102, "e4 renamed.txt");
  W().Press(kRename, IDOK_);

  ASSERT_TRUE(WaitText(kReplace, 101, "e5.txt"));
  W().Press(kReplace, 110);  // Rename, then Cancel: the question comes back
  ASSERT_TRUE(WaitText(kRename, 102, "e5.txt"));
  W().Press(kRename, IDCANCEL_);
  ASSERT_TRUE(W().WaitGone(kRename));
  ASSERT_TRUE(WaitText(kReplace, 101, "e5.txt"));
  W().Press(kReplace, 111);  // Yes to All: e6 is replaced without a question

  run.ExpectExit();
  EXPECT_EQ(ReadText(run.Path("e1.txt")), big);
  EXPECT_EQ(ReadText(run.Path("e2.txt")), "old e2");
  EXPECT_EQ(ReadText(run.Path("e3.txt")), "old e3");
  EXPECT_EQ(ReadText(run.Path("e4.txt")), "old e4");
  EXPECT_EQ(ReadText(run.Path("e4 renamed.txt")), "new e4");
  EXPECT_EQ(ReadText(run.Path("e5.txt")), "new e5");
  EXPECT_EQ(ReadText(run.Path("e6.txt")), "new e6");
}

// The bar under the message list shows how much of the archive has been
// read: held by the replace question between two large entries, it stands
// between its ends, and the picture shows it there.
TEST(Overwrite, TheBarStandsWhereTheRunWaits) {
  ByteVector a = e2e::Text(3'000'000, 3), b = e2e::Text(3'000'000, 4);
  std::string first(a.begin(), a.end()), second(b.begin(), b.end());
  ModuleRun run("bar", e2e::Archive({e2e::File("first.txt", first, true), e2e::File("asked.txt", "new"),
                                     e2e::File("second.txt", second, true)}));
  PlaceExisting(run, {{"asked.txt", "old"}});
  run.StartAndWait();
  EXPECT_EQ(W().Bar(kStart, kProgress), 0);
  W().Press(kStart, IDOK_);
  ASSERT_TRUE(WaitText(kReplace, 101, "asked.txt"));
  int held = W().Bar(kStart, kProgress);
  EXPECT_GT(held, 20) << "the first entry is read";
  EXPECT_LT(held, 80) << "the second is not";
  W().Shot(kStart, "progress_bar");
  W().Press(kReplace, 108);  // Yes
  run.ExpectExit();
  EXPECT_EQ(ReadText(run.Path("second.txt")), second);
}

// While one large entry is written the bar moves: read as fast as the test
// can, it shows several values between its ends before the run is over.
TEST(Overwrite, TheBarMovesWhileALargeEntryIsWritten) {
  ByteVector big = e2e::Text(40'000'000, 5);
  ModuleRun run("moving", e2e::Archive({e2e::File("big.txt", std::string(big.begin(), big.end()), true)}));
  run.StartAndWait();
  W().Press(kStart, IDOK_);
  std::set<int> seen;
  bool shot = false;
  while (W().Running(run.Pid())) {
    int value = W().Bar(kStart, kProgress);
    if (value <= 0 || value >= 100) continue;
    seen.insert(value);
    if (!shot && value >= 20) {
      W().Shot(kStart, "progress_bar_moving", 0);  // the window paints as it works
      shot = true;
    }
  }
  EXPECT_GE(seen.size(), 3u) << "the bar stood still while big.txt was written";
  std::printf("the bar showed %zu values between 0 and 100 while big.txt was written\n", seen.size());
  run.ExpectExit();
  EXPECT_EQ(ReadBytes(run.Path("big.txt")), big);
}

// With overwriting on, an entry that fails its check leaves the file it
// would replace as it was (the new one went to a temporary name, now gone);
// a whole one takes its place.  A symbolic link to a folder outside the
// destination is not entered, where the system shows it as a link.
TEST(Overwrite, ABadEntryLeavesTheFileItWouldReplace) {
  ArchiveWriter writer = e2e::BuildArchive({e2e::File("good.txt", "new good\n"), e2e::File("keep.txt", "new\n")},
                                           {.comment = "Overwrite=1\n"});
  const BlockInfo& bad = writer.blocks().back();
  writer.Patch32(bad.start + FileField::dataCrc, 0x12345678);
  writer.RefreshCheck(bad);
  ModuleRun run("bad-replace", writer.bytes());
  PlaceExisting(run, {{"good.txt", "old good\n"}, {"keep.txt", "old\n"}});
  run.StartAndWait();
  W().Press(kStart, IDOK_);
  ASSERT_TRUE(W().WaitWindow(kError));
  W().Press(kError, IDOK_);
  ASSERT_TRUE(W().WaitGone(kError));
  EXPECT_EQ(W().List(kStart), (std::vector<std::string>{"Extracting good.txt", "Extracting keep.txt",
                                                         "! CRC failed in keep.txt"}));
  W().Press(kStart, IDOK_);
  run.ExpectExit();
  EXPECT_EQ(ReadText(run.Path("good.txt")), "new good\n");
  EXPECT_EQ(ReadText(run.Path("keep.txt")), "old\n");
  EXPECT_EQ(Tree(run.Folder()), (std::set<std::string>{"setup.exe", "good.txt", "keep.txt"}));
}

// A link in the destination (a host symbolic link, which the system shows
// as a reparse point) is entered only when it leads inside the
// destination; one leading elsewhere gets the counted line.
TEST(Links, FolderLinksInTheDestination) {
  ModuleRun run("links", e2e::Archive({e2e::File("out\\f1.txt", "one\n"), e2e::File("in\\f2.txt", "two\n")}));
  const std::string elsewhere = W().Root() + "/cases/links-elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(run.Path("real"));
  fs::create_symlink(elsewhere, run.Path("out"));
  fs::create_symlink(run.Path("real"), run.Path("in"));
  run.StartAndWait();
  W().Press(kStart, IDOK_);
  ASSERT_TRUE(W().WaitWindow(kError));
  W().Press(kError, IDOK_);
  ASSERT_TRUE(W().WaitGone(kError));
  EXPECT_EQ(W().List(kStart), (std::vector<std::string>{"Extracting out\\f1.txt", "! Cannot create out\\f1.txt",
                                                         "Extracting in\\f2.txt"}));
  W().Press(kStart, IDOK_);
  run.ExpectExit();
  EXPECT_FALSE(fs::exists(elsewhere + "/f1.txt"));
  EXPECT_EQ(ReadText(run.Path("real/f2.txt")), "two\n");
}

// A folder of the destination swapped for a link to elsewhere while the
// replace question waits: the folder was looked at before the question, so
// only where the new file really landed tells.  It is deleted there, the
// entry cannot be created, and nothing is left outside.
TEST(Links, FolderSwappedWhileAQuestionWaits) {
  ModuleRun run("links-swap", e2e::Archive({e2e::File("d\\a.txt", "one\n"), e2e::File("d\\b.txt", "two\n")}));
  const std::string elsewhere = W().Root() + "/cases/links-swap-elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(run.Path("d"));
  WriteText(run.Path("d/b.txt"), "old\n");
  run.StartAndWait();
  W().Press(kStart, IDOK_);
  ASSERT_TRUE(WaitText(kReplace, 101, "d\\b.txt"));
  fs::rename(run.Path("d"), run.Path("d.old"));
  fs::create_symlink(elsewhere, run.Path("d"));
  W().Press(kReplace, 108);  // Yes
  ASSERT_TRUE(W().WaitWindow(kError));
  W().Press(kError, IDOK_);
  ASSERT_TRUE(W().WaitGone(kError));
  std::vector<std::string> list = W().List(kStart);
  EXPECT_NE(std::find(list.begin(), list.end(), "! Cannot create d\\b.txt"), list.end());
  W().Press(kStart, IDOK_);
  run.ExpectExit();
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(ReadText(run.Path("d.old/a.txt")), "one\n");
  EXPECT_EQ(ReadText(run.Path("d.old/b.txt")), "old\n");
}

// No to All keeps this and every later existing file without asking;
// Cancel ends the run at once, before the entries after it.
TEST(Overwrite, NoToAllAndCancel) {
  {
    SCOPED_TRACE("No to All");
    ModuleRun run("no-to-all", e2e::Archive({e2e::File("f1.txt", "new f1"), e2e::File("f2.txt", "new f2"),
                                             e2e::File("f3.txt", "new f3")}));
    PlaceExisting(run, {{"f1.txt", "old f1"}, {"f2.txt", "old f2"}, {"f3.txt", "old f3"}});
    run.StartAndWait();
    W().Press(kStart, IDOK_);
    ASSERT_TRUE(WaitText(kReplace, 101, "f1.txt"));
    W().Press(kReplace, 112);
    run.ExpectExit();
    for (const char* n : {"f1", "f2", "f3"}) EXPECT_EQ(ReadText(run.Path(std::string(n) + ".txt")), "old " + std::string(n));
  }
  {
    SCOPED_TRACE("Cancel");
    ModuleRun run("overwrite-cancel", e2e::Archive({e2e::File("g1.txt", "new g1"), e2e::File("g2.txt", "new g2")}));
    PlaceExisting(run, {{"g1.txt", "old g1"}});
    run.StartAndWait();
    W().Press(kStart, IDOK_);
    ASSERT_TRUE(WaitText(kReplace, 101, "g1.txt"));
    W().Press(kReplace, 113);
    run.ExpectExit();
    EXPECT_EQ(ReadText(run.Path("g1.txt")), "old g1");
    EXPECT_FALSE(fs::exists(run.Path("g2.txt")));
  }
}

// ---------------------------------------------------------------- password

// The right password extracts the encrypted entry; a wrong one gives the
// CRC error of an encrypted file and Close mode; Cancel ends the run without
// writing the entry or the ones after it.
TEST(Password, RightWrongCancelled) {
  struct Case {
    const char* name;
    const char* typed;  // null: Cancel
  } cases[] = {{"password-right", "sesame"}, {"password-wrong", "wrong"}, {"password-cancel", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string typed = c.typed ? c.typed : "";
    Item secret = e2e::File("secret.txt", "the treasure\n");
    secret.password = "sesame";
    ModuleRun run(c.name, e2e::Archive({secret, e2e::File("plain.txt", "plain\n")}));
    run.StartAndWait();
    W().Press(kStart, IDOK_);
    ASSERT_TRUE(WaitText(kPassword, 102, "secret.txt"));
    if (typed == "sesame") W().Shot(kPassword, "password_dialog");
    if (c.typed) {
      W().SetText(kPassword, 101, c.typed);
      W().Press(kPassword, IDOK_);
    } else {
      W().Press(kPassword, IDCANCEL_);
    }
    if (typed == "wrong") {
      ASSERT_TRUE(W().WaitWindow(kError));
      W().Press(kError, IDOK_);
      ASSERT_TRUE(W().WaitGone(kError));
      EXPECT_EQ(W().List(kStart), (std::vector<std::string>{"Extracting secret.txt",
                                                             "! CRC failed in the encrypted file secret.txt (wrong password ?)",
                                                             "Extracting plain.txt"}));
      W().Press(kStart, IDOK_);
    }
    run.ExpectExit();
    if (typed == "sesame") {
      EXPECT_EQ(ReadText(run.Path("secret.txt")), "the treasure\n");
    } else {
      EXPECT_FALSE(fs::exists(run.Path("secret.txt")));
    }
    EXPECT_EQ(fs::exists(run.Path("plain.txt")), c.typed != nullptr);
  }
}

}  // namespace
}  // namespace winetest
