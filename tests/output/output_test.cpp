// Entry names made relative and judged safe, output files created under
// the overwrite policy, folders, attributes, and the path routines shared
// with the volume naming.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "sfx/extract/output.h"
#include "sfx/services/names.h"
#include "tests/output/fixture.h"

namespace {

TEST(Names, StripNamePrefixRemovesEachLeadingFormOnce) {
  const char* cases[][2] = {
      {"C:\\dir\\f", "dir\\f"}, {".\\f", "f"},        {"..\\f", "f"},       {"\\f", "f"},
      {"C:..\\x", "x"},         {"C:x", "x"},         {"..\\..\\f", "..\\f"}, {"a\\..\\b", "a\\..\\b"},
      {".\\..\\f", "..\\f"},    {"\\\\f", "\\f"},     {"", ""},             {"..", ".."},
  };
  for (auto& c : cases) {
    char name[kPathSize];
    strcpy(name, kt::Sys(c[0]).c_str());
    StripNamePrefix(name, name);
    EXPECT_EQ(std::string(name), kt::Sys(c[1])) << c[0];
  }
}

TEST(Names, UnsafeNames) {
  const char* unsafe[] = {"..\\f", "\\f", "/f", "a\\..\\b", "a/../b", "..", "a\\..", "...\\x", ". .\\x", "x\\.. \\y"};
  const char* safe[] = {"f", "a\\b", ".\\f", "a\\.\\b", "..f", "f..", "a\\..b\\c", ".hidden", "a b\\c d"};
  for (const char* n : unsafe) EXPECT_TRUE(IsUnsafeName(kt::Sys(n).c_str())) << n;
  for (const char* n : safe) EXPECT_FALSE(IsUnsafeName(kt::Sys(n).c_str())) << n;
  // On Linux a '\\' is a character of a name like any other, and there
  // are no drives: "5:30.txt" is a name, on Windows a drive's folder.
  if (PathSeparator() == '/') {
    for (const char* n : {"..\\f", "a\\..", "\\f", "C:f", "5:30.txt"}) EXPECT_FALSE(IsUnsafeName(n)) << n;
  } else {
    EXPECT_TRUE(IsUnsafeName("C:f"));
  }
}

TEST(Names, PathRoutines) {
  EXPECT_STREQ(NamePart(kt::Sys("C:\\dir\\setup.exe").c_str()), "setup.exe");
  EXPECT_STREQ(NamePart("dir/x"), "x");
  EXPECT_STREQ(NamePart("C:setup"), "setup");
  EXPECT_STREQ(NamePart("setup"), "setup");
  EXPECT_STREQ(NamePart(""), "");

  const char* ext[][3] = {{"dir.old\\setup", "kel", "dir.kel"}, {"setup", "kel", "setup.kel"},
                          {"x.exe", "kel", "x.kel"},            {"x.", "exe", "x.exe"}};
  for (auto& c : ext) {
    char path[kPathSize];
    strcpy(path, kt::Sys(c[0]).c_str());
    SetExtension(path, c[1]);
    EXPECT_EQ(std::string(path), kt::Sys(c[2]));
  }
  // A name at the limit is cut, never overrun.
  char longName[kPathSize];
  memset(longName, 'a', kPathSize - 2);
  longName[kPathSize - 2] = 0;
  SetExtension(longName, "kel");
  EXPECT_EQ(strlen(longName), size_t(kPathSize - 1));

  EXPECT_EQ(CompareNamesNoCase(".KEL", ".kel"), 0);
  EXPECT_EQ(CompareNamesNoCase("a", "B"), -1);
  EXPECT_EQ(CompareNamesNoCase("b", "A"), 1);
  EXPECT_EQ(CompareNamesNoCase("ab", "a"), 1);
  // Code page 437: 0x81 is u with diaeresis, 0x9A its capital.
  EXPECT_EQ(CompareNamesNoCase("\x81", "\x9A"), 0);
  EXPECT_EQ(UpperOemChar('q'), 'Q');
  EXPECT_EQ(UpperOemChar('7'), '7');
}

using Output = InFolder;

TEST_F(Output, NewFileIsCreatedWithItsParentFolders) {
  char name[kPathSize];
  strcpy(name, kt::Sys("one\\two\\f.txt").c_str());
  int result = -1;
  FileRef f = CreateOutput(name, 5, 0, &result);
  ASSERT_NE(f, nullptr);
  // Written under a temporary name in its folder, and given its own name
  // only once judged good.
  EXPECT_FALSE(kt::FileExists(dir_ / "one/two/f.txt"));
  EXPECT_EQ(std::string(WrittenName).rfind(kt::Sys("one\\two\\~kel"), 0), 0u) << WrittenName;
  FileWrite(f, "hello", 5);
  FileClose(f);
  EXPECT_EQ(FinishOutput(name, 0x20, 0), 1);
  EXPECT_EQ(kt::ReadFileBytes(dir_ / "one/two/f.txt"), kt::BytesOf("hello"));
  EXPECT_FALSE(kt::FileExists(WrittenName));
  EXPECT_TRUE(kt::ReplaceViews().empty());
}

// A run removes what a killed run left in a folder it writes into: regular
// files of the module's temporary pattern whose process is gone.  What
// another run still writes, other names and folders stay.
TEST_F(Output, LeftoversOfAKilledRunAreRemovedWhereFilesAreWritten) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);  // a process id that no longer runs
  const std::string gone = std::to_string(child);
  const std::string running = std::to_string(getppid());
  std::filesystem::create_directories(dir_ / "d");
  std::filesystem::create_directories(dir_ / "other");
  Write("d/~kel" + gone + "-0.tmp", "cut short");
  Write("d/~kel" + gone + "-17.tmp", "cut short too");
  Write("d/~kel" + running + "-0.tmp", "still being written");
  Write("d/~kel" + gone + "-0.txt", "not the pattern");
  Write("d/~kel-0.tmp", "not the pattern");
  Write("d/keep.tmp", "mine");
  std::filesystem::create_directories(dir_ / ("d/~kel" + gone + "-1.tmp"));
  Write("other/~kel" + gone + "-0.tmp", "in a folder the run does not write");
  ForgetCleanedFolders();
  char name[kPathSize];
  strcpy(name, kt::Sys("d\\new.txt").c_str());
  int result = -1;
  FileRef f = CreateOutput(name, 1, 0, &result);
  ASSERT_NE(f, nullptr);
  FileClose(f);
  EXPECT_EQ(FinishOutput(name, 0x20, 0), 1);
  EXPECT_FALSE(kt::FileExists(dir_ / ("d/~kel" + gone + "-0.tmp")));
  EXPECT_FALSE(kt::FileExists(dir_ / ("d/~kel" + gone + "-17.tmp")));
  for (std::string kept : {"d/~kel" + running + "-0.tmp", "d/~kel" + gone + "-0.txt", std::string("d/~kel-0.tmp"),
                           std::string("d/keep.tmp"), "other/~kel" + gone + "-0.tmp", std::string("d/new.txt")})
    EXPECT_TRUE(kt::FileExists(dir_ / kept)) << kept;
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / ("d/~kel" + gone + "-1.tmp")));
}

// Each answer of the replace dialog, on an existing a.txt.
TEST_F(Output, ExistingFileAnswers) {
  struct Case {
    const char* name;
    std::vector<int> buttons;
    std::vector<std::optional<std::string>> renames;
    bool opened;
    int result;
    const char* finalName;
    int stop, yesToAll, skipAll;
    size_t dialogs;
  };
  const Case cases[] = {
      {"yes", {IDC_REPLACE_YES}, {}, true, -1, "a.txt", 0, 0, 0, 1},
      {"no", {IDC_REPLACE_NO}, {}, false, OutputDeclined, "a.txt", 0, 0, 0, 1},
      {"esc", {IDC_CANCEL}, {}, false, OutputDeclined, "a.txt", 0, 0, 0, 1},
      {"not shown", {0}, {}, false, OutputDeclined, "a.txt", 0, 0, 0, 1},
      {"yes to all", {IDC_REPLACE_YES_ALL}, {}, true, -1, "a.txt", 0, 1, 0, 1},
      {"no to all", {IDC_REPLACE_NO_ALL}, {}, false, OutputDeclined, "a.txt", 0, 0, 1, 1},
      {"cancel", {IDC_REPLACE_CANCEL}, {}, false, OutputCancelled, "a.txt", 1, 0, 0, 1},
      {"rename", {IDC_REPLACE_RENAME}, {"n.txt"}, true, -1, "n.txt", 0, 0, 0, 1},
      {"rename onto b, then yes", {IDC_REPLACE_RENAME, IDC_REPLACE_YES}, {"b.txt"}, true, -1, "b.txt", 0, 0, 0, 2},
      {"rename cancelled, then no", {IDC_REPLACE_RENAME, IDC_REPLACE_NO}, {std::nullopt}, false, OutputDeclined,
       "a.txt", 0, 0, 0, 2},
      {"rename to empty", {IDC_REPLACE_RENAME}, {""}, false, OutputFailed, "", 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sfx = SfxState{};
    YesToAll = 0;
    kt::PromptsReset();
    Write("a.txt", "old");
    Write("b.txt", "old b");
    for (int b : c.buttons) kt::QueueReplaceAnswer(b);
    for (auto& r : c.renames) kt::QueueRenameAnswer(r);
    char name[kPathSize] = "a.txt";
    int result = -1;
    FileRef f = CreateOutput(name, 3, 0, &result);
    EXPECT_EQ(f != nullptr, c.opened);
    if (f != nullptr) {
      FileWrite(f, "new", 3);
      FileClose(f);
      // A file replaced stays as it was until the new one is judged.
      if (std::string(WrittenName) != name) {
        EXPECT_NE(Read(c.finalName), "new");
      }
      FinishOutput(name, 0x20, 0);
      EXPECT_EQ(Read(c.finalName), "new");
    } else {
      EXPECT_EQ(result, c.result);
    }
    EXPECT_STREQ(name, c.finalName);
    EXPECT_EQ(Sfx.StopState, c.stop);
    EXPECT_EQ(YesToAll, c.yesToAll);
    EXPECT_EQ(Sfx.SkipAll, c.skipAll);
    EXPECT_EQ(kt::ReplaceViews().size(), c.dialogs);
    if (!c.opened || std::string(c.finalName) != "a.txt") {
      EXPECT_EQ(Read("a.txt"), "old");
    }
  }
}

// The short cuts answer without a dialog; OverwriteAll is tested first.
TEST_F(Output, ShortCutsAnswerWithoutDialog) {
  Write("a.txt", "old");
  int result = -1;
  char name[kPathSize] = "a.txt";
  Sfx.SkipAll = 1;
  EXPECT_EQ(CreateOutput(name, 1, 0, &result), nullptr);
  EXPECT_EQ(result, OutputDeclined);
  Sfx.OverwriteAll = 1;
  FileRef f = CreateOutput(name, 1, 0, &result);
  ASSERT_NE(f, nullptr);
  FileClose(f);
  Sfx = SfxState{};
  YesToAll = 1;
  f = CreateOutput(name, 1, 0, &result);
  ASSERT_NE(f, nullptr);
  FileClose(f);
  EXPECT_TRUE(kt::ReplaceViews().empty());
}

// Before the front end has set the overwrite hook nobody can be asked: an
// existing file is kept, as after No, and no dialog shows.
TEST_F(Output, WithoutTheOverwriteHookAnExistingFileIsKept) {
  OverwriteHook = nullptr;
  Write("a.txt", "old");
  kt::QueueReplaceAnswer(IDC_REPLACE_YES);
  char name[kPathSize] = "a.txt";
  int result = -1;
  EXPECT_EQ(CreateOutput(name, 1, 0, &result), nullptr);
  EXPECT_EQ(result, OutputDeclined);
  EXPECT_EQ(Read("a.txt"), "old");
  EXPECT_TRUE(kt::ReplaceViews().empty());
}

// A name that exists as a folder is asked about like a file, and then
// fails to open.
TEST_F(Output, FolderInTheWay) {
  mkdir((dir_ / "d").c_str(), 0755);
  kt::QueueReplaceAnswer(IDC_REPLACE_YES);
  char name[kPathSize] = "d";
  int result = -1;
  EXPECT_EQ(CreateOutput(name, 1, 0, &result), nullptr);
  EXPECT_EQ(result, OutputFailed);
  ASSERT_EQ(kt::ReplaceViews().size(), 1u);
  // A folder shows no size of its own; the new entry's size shows when not 0.
  EXPECT_EQ(kt::ReplaceViews()[0].existingSize, "");
  EXPECT_EQ(kt::ReplaceViews()[0].newSize, "1 bytes");
}

TEST_F(Output, EntryFolders) {
  CreateEntryFolder("x/y/z", 0x10, "x/y/z");
  struct stat st;
  ASSERT_EQ(stat((dir_ / "x/y/z").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // An existing folder is no error and keeps its permissions, even when
  // the entry says read-only.
  chmod((dir_ / "x").c_str(), 0750);
  CreateEntryFolder("x", 0x11, "x");
  ASSERT_EQ(stat((dir_ / "x").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(Sfx.ErrorCount, 0);
  // A file of that name counts as existing, as on the module's home system;
  // a file in the way of a parent is an error naming the entry.
  Write("f", "file");
  CreateEntryFolder("f", 0x10, "entry f");
  EXPECT_EQ(Sfx.ErrorCount, 0);
  CreateEntryFolder("f/sub", 0x10, "entry f");
  EXPECT_EQ(kt::UiListLines(), std::vector<std::string>{"! Cannot create folder entry f"});
  EXPECT_EQ(Sfx.ErrorCount, 1);
}

TEST_F(Output, AttributesMapReadOnlyToWriteBits) {
  Write("f", "x");
  chmod((dir_ / "f").c_str(), 0664);
  SetOutputAttributes("f", 0x21);
  struct stat st;
  stat((dir_ / "f").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  SetOutputAttributes("f", 0x20);
  stat((dir_ / "f").c_str(), &st);
  EXPECT_NE(st.st_mode & 0200, 0u);
  EXPECT_EQ(PlatGetAttributes("f"), 0x20u);
  SetOutputAttributes("f", 0x01);
  EXPECT_EQ(PlatGetAttributes("f"), 0x21u);
  mkdir((dir_ / "d").c_str(), 0755);
  SetOutputAttributes("d", 0x11);
  stat((dir_ / "d").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(PlatGetAttributes("d"), 0x10u);
  EXPECT_EQ(PlatGetAttributes("missing"), PLAT_NO_ATTRIBUTES);
  EXPECT_EQ(RemoveFile("f"), 0);
  EXPECT_EQ(RemoveFile("f"), -1);
  EXPECT_EQ(RemoveFile("d"), -1);  // never a folder
}

}  // namespace
