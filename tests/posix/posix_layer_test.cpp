// The posix layer's text and name side: code page 437 and 1252 convert
// into each other by character, system names become UTF-8 host names and
// back, the string table holds exactly the module's texts, and stored DOS
// times become file times in local time (invalid ones change nothing),
// also file after file across daylight saving; the buffered archive handle
// reads and seeks as a plain one does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>
#include <algorithm>

#include "sfx/platform/platform.h"
#include "sfx/platform/posix/host_text.h"
#include "sfx/platform/posix/paths.h"
#include "sfx/services/services.h"
#include "tests/support/files.h"

namespace {

std::string Oem(std::string s) {
  PlatOemToAnsi(s.data(), uint32_t(s.size()));
  return s;
}

std::string Ansi(std::string s) {
  PlatAnsiToOem(s.data(), uint32_t(s.size()));
  return s;
}

TEST(CodePages, OemToAnsiByCharacter) {
  struct Case {
    const char* oem;
    const char* ansi;
  } cases[] = {
      {"plain ASCII \\/:*", "plain ASCII \\/:*"},
      {"\x82t\x82", "\xE9t\xE9"},            // été
      {"\x8E\x99\x9A\xE1", "\xC4\xD6\xDC\xDF"},  // ÄÖÜß
      {"\xA4\x9C", "\xF1\xA3"},              // ñ £
      {"\xC4\xB3\xE0\xFE", "____"},          // box drawing, alpha, square: none in 1252
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Oem(c.oem), c.ansi) << c.oem;
    std::string back = Ansi(c.ansi);
    if (std::string(c.ansi).find('_') == std::string::npos) {
      EXPECT_EQ(back, c.oem) << c.ansi;
    }
  }
  EXPECT_EQ(Ansi("\x80\x93\xC0"), "___");  // euro, quote, À: none in 437
}

TEST(CodePages, EveryCharacterFoundInBothPagesRoundTrips) {
  int mapped = 0;
  for (int b = 0; b < 256; b++) {
    char c = char(b);
    PlatOemToAnsi(&c, 1);
    if (c == '_' && b != '_') continue;
    char back = c;
    PlatAnsiToOem(&back, 1);
    EXPECT_EQ(uint8_t(back), b) << b;
    mapped++;
  }
  EXPECT_GT(mapped, 128 + 40);
}

TEST(CodePages, UpperCaseIn1252) {
  const char* lower = "az\xE0\xE9\xFE\x9A\x9C\x9E\xFF";
  const char* upper = "AZ\xC0\xC9\xDE\x8A\x8C\x8E\x9F";
  for (int i = 0; lower[i] != 0; i++) EXPECT_EQ(PlatCharUpper(lower[i]), upper[i]) << i;
  for (char c : std::string("AZ09\\.\xF7\xDF\xB5\xC0")) EXPECT_EQ(PlatCharUpper(c), c) << int(uint8_t(c));
}

// Host paths are the file system's bytes: whatever a name holds (UTF-8 of
// any script, bytes that are no UTF-8 at all, a '\\') passes unchanged, of
// any length the system takes.
TEST(HostPaths, BytesPassUnchanged) {
  const std::string cases[] = {
      "/home/\xD0\x97\xD0\xB0\xD0\xB3\xD1\x80\xD1\x83\xD0\xB7\xD0\xBA\xD0\xB8/setup.run",  // ~/Загрузки
      "/tmp/\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3/x",                                         // ダウン
      "dir/sub/file.txt", "a\\b.txt", "latin1-\xE9t\xE9", "\xFF\xC3", "",
      "/" + std::string(kPathSize - 2, 'p'),
  };
  for (const std::string& c : cases) {
    char out[kHostPathSize];
    EXPECT_EQ(ToHostPath(c.c_str(), out, sizeof out), int(c.size()));
    EXPECT_EQ(std::string(out), c);
    char back[kPathSize];
    EXPECT_EQ(FromHostPath(c.c_str(), back, sizeof back), int(c.size()));
    EXPECT_EQ(std::string(back), c);
  }
}

TEST(HostPaths, TooLongIsRefusedNeverCut) {
  char out[8];
  EXPECT_EQ(ToHostPath("1234567", out, 8), 7);
  EXPECT_EQ(ToHostPath("12345678", out, 8), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(FromHostPath("12345678", out, 8), -1);
  std::string tooLong(kPathSize, 'x');
  char path[kPathSize];
  EXPECT_EQ(FromHostPath(tooLong.c_str(), path, sizeof path), -1);
}

TEST(HostPaths, FilesAreCreatedUnderTheirOwnBytes) {
  kt::TempDir dir;
  for (const char* name : {"\xC3\xA9t\xC3\xA9.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt", "bad-\xFF.txt", "back\\slash"}) {
    std::string system = dir.path() + "/" + name;
    FileRef f = PlatOpenWrite(system.c_str());
    ASSERT_NE(f, nullptr) << name;
    PlatClose(f);
    EXPECT_TRUE(kt::FileExists(dir / name)) << name;
  }
}

// What the terminal shows: UTF-8 as it is, the bytes of a broken sequence
// one by one as \xNN, cut only at a whole character.
TEST(HostText, ShowableText) {
  const char* cases[][2] = {
      {"\xD0\x9F\xD1\x80\xD0\xB8", "\xD0\x9F\xD1\x80\xD0\xB8"},
      {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 ok"},
      {"a\xFF" "b", "a\\xFFb"},
      {"\xC3", "\\xC3"},                    // a sequence cut by the end
      {"\xC0\xAF", "\\xC0\\xAF"},           // an over-long '/'
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {"", ""},
  };
  for (auto& c : cases) {
    char out[64];
    EXPECT_EQ(ShowableText(c[0], out, sizeof out), int(strlen(c[1]))) << c[1];
    EXPECT_STREQ(out, c[1]);
  }
  char small[6];
  EXPECT_EQ(ShowableText("ab\xE6\x97\xA5" "c", small, sizeof small), 5);
  EXPECT_STREQ(small, "ab\xE6\x97\xA5");
  EXPECT_EQ(ShowableText("abcd\xE6\x97\xA5", small, sizeof small), 4);  // not half a character
  EXPECT_EQ(ShowableText("ab\xFF", small, sizeof small), 2);             // nor half an escape
}

// Archive text in code page 437 becomes UTF-8 where it stands, each
// character as itself, cut at a whole character when the room ends.
TEST(HostText, OemToSystem) {
  char text[32] = "\x81" "ber \xEA \xC4\xE1";  // ü, Ω, a box line, ß
  EXPECT_EQ(PlatOemToSystem(text, 9, sizeof text), 14);
  EXPECT_STREQ(text, "\xC3\xBC" "ber \xCE\xA9 \xE2\x94\x80\xC3\x9F");
  char cut[8] = "a\xEA\xEA\xEA";
  EXPECT_EQ(PlatOemToSystem(cut, 4, 6), 5);  // "a" and two Ω, then no room with the terminator
  EXPECT_STREQ(cut, "a\xCE\xA9\xCE\xA9");
}

TEST(StringTable, HoldsExactlyTheModuleTexts) {
  std::set<int> present;
  char buffer[kTextSize];
  for (int id = 0; id < 400; id++)
    if (PlatLoadString(id, buffer, sizeof buffer) > 0) present.insert(id);
  // Every text of strings.txt, the terminal's own among them, and no other.
  const std::set<int> want = {
      kTextSelectDestinationFolder, kTextExtracting, kTextSkipping, kTextUnexpectedEndOfArchive,
      kTextFileHeaderBroken, kTextCommentHeaderBroken, kTextCommentBroken, kTextNotEnoughMemory, kTextUnknownMethod,
      kTextCannotOpen, kTextCannotCreate, kTextCannotCreateFolder, kTextCrcFailedWrongPassword, kTextCrcFailed,
      kTextPackedDataCrcFailed, kTextWriteErrorDiskFull, kTextFileCloseError, kTextRequiredVolumeAbsent,
      kTextUnknownFormatOrDamaged, kTextExtractingFrom, kTextInsertDiskWithNextVolume, kTextNextVolume,
      kTextArchiveHeaderBroken, kTextClose, kTextError, kTextErrorsEncountered, kTextBytes, kTextModifiedOn,
      kTextFolderNotAccessible, kTextHelpPressExtract, kTextHelpBrowseButton, kTextHelpFoldersTree, kTextHelpManually,
      kTextHelpMissingFolder, kTextHelpCreatedAutomatically, kTextChecking, kTextUnknownSwitch, kTextNeedsAFolder,
      kTextAllEntriesOk, kTextEntriesFailed, kTextNothingExtracted, kTextCannotFindOwnFile, kTextCancelled,
      kTextCannotStart, kTextHelpPressEnter, kTextHelpTypeTheFolder, kTextHelpHomeFolder, kTextHelpCtrlCCancels,
      kTextHelpSeeTheSwitches, kTextHelpQuestions, kTextFilesExtractedTo, kTextNoAnswerCame, kTextUsage,
      kTextUsageHelp, kTextUsageVersion, kTextUsageList, kTextUsageCheck, kTextUsageTarget, kTextUsageYes,
      kTextUsageQuiet, kTextUsageNoExec, kTextUsageLog, kTextUsageSlashSwitches, kTextChooseFolderWithTarget,
      kTextChooseFolderWithSlashD, kTextNotEnoughFreeSpace, kTextUsageExitStatus, kTextCannotWriteLog,
      kTextExitStatus, kTextModuleVersion, kTextInstallerDamaged, kTextVolumeDamaged, kTextVolumeMissing,
      kTextEntriesDamaged, kTextOneFileExtractedTo, kTextOneEntryOk,
  };
  EXPECT_EQ(present, want);
}

TEST(StringTable, CutToTheBuffer) {
  char buffer[6];
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(PlatLoadString(kTextClose, buffer, 4), 3);
  EXPECT_EQ(std::string(buffer, 6), std::string("Clo\0##", 6));
  EXPECT_EQ(PlatLoadString(999, buffer, 6), 0);
}

time_t ModificationTime(const std::string& name) {
  struct stat st;
  EXPECT_EQ(stat(name.c_str(), &st), 0);
  return st.st_mtime;
}

// Sets TZ for one test and puts the old value back at its end.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) : had_(getenv("TZ") != nullptr), old_(had_ ? getenv("TZ") : "") {
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_;
  std::string old_;
};

TEST(WriteTime, DosTimeIsLocalTime) {
  // A zone without daylight saving, far from UTC, makes the conversion
  // visible.  TZ is put back afterwards.
  ScopedTimeZone zone("UTC-5");
  kt::TempDir dir;
  std::string name = dir / "f.txt";
  struct Case {
    uint32_t dos;
    time_t want;  // 0: unchanged
  } cases[] = {
      {uint32_t((2001 - 1980) << 9 | 2 << 5 | 3) << 16 | (4 << 11 | 5 << 5 | 3), 981173106 - 5 * 3600},
      {uint32_t((1980 - 1980) << 9 | 1 << 5 | 1) << 16, 315532800 - 5 * 3600},
      {0, 0},                                                     // not a date
      {uint32_t((2001 - 1980) << 9 | 2 << 5 | 30) << 16, 0},       // 30 February
      {uint32_t((2001 - 1980) << 9 | 13 << 5 | 1) << 16, 0},       // month 13
      {uint32_t((2001 - 1980) << 9 | 1 << 5 | 1) << 16 | 24 << 11, 0},  // hour 24
  };
  for (const Case& c : cases) {
    FileRef f = PlatOpenWrite(name.c_str());
    ASSERT_NE(f, nullptr);
    struct timespec old[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), old, 0), 0);
    PlatSetWriteTime(f, c.dos);
    PlatClose(f);
    EXPECT_EQ(ModificationTime(name), c.want != 0 ? c.want : 1000000000) << std::hex << c.dos;
  }
}

// Files are converted one after another in one process, so a conversion
// must not carry anything of the one before over a change of daylight
// saving time: each result equals mktime's own for that local time.
TEST(WriteTime, AZoneWithDaylightSavingKeepsEachTimeRight) {
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  kt::TempDir dir;
  std::string name = dir / "f.txt";
  struct Case {
    int year, month, day, hour, minute;
  } cases[] = {
      {2021, 1, 10, 12, 0},   // winter
      {2021, 1, 10, 13, 30},  // the same hour's offset again
      {2021, 7, 1, 12, 0},    // summer: one hour more
      {2021, 3, 28, 1, 58},   // just before the change to summer time
      {2021, 3, 28, 3, 0},    // just after it
      {2021, 10, 31, 4, 0},   // winter again
      {2021, 7, 1, 23, 58},   // and summer
  };
  for (const Case& c : cases) {
    uint32_t dos = uint32_t((c.year - 1980) << 9 | c.month << 5 | c.day) << 16 | uint32_t(c.hour << 11 | c.minute << 5);
    struct tm t = {};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_isdst = -1;
    time_t want = mktime(&t);
    FileRef f = PlatOpenWrite(name.c_str());
    ASSERT_NE(f, nullptr);
    PlatSetWriteTime(f, dos);
    PlatClose(f);
    EXPECT_EQ(ModificationTime(name), want) << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute;
  }
}

// The archive, opened for sequential reading, is read through a buffer.
// The same reads and seeks on it and on a plain handle of the same file
// must give the same bytes, positions and results: seeks within the
// buffered bytes and outside them, from every origin, a refused seek
// before the start, reads across the buffer's end and large ones.
TEST(SequentialRead, BufferedHandleBehavesLikeAPlainOne) {
  kt::TempDir dir;
  std::string name = dir / "a.bin";
  kt::Bytes content(200000);
  for (size_t i = 0; i < content.size(); i++) content[i] = uint8_t(i * 7 + (i >> 8));
  kt::WriteFileBytes(name, content);
  enum Op { Read, SeekSet, SeekCur, SeekEnd };
  struct Step {
    Op op;
    int32_t value;  // a count or an offset
  } steps[] = {
      {Read, 32},      {Read, 19},       {SeekCur, 5},      {Read, 8},        {SeekSet, 10},
      {Read, 100},     {SeekCur, -50},   {Read, 1},         {SeekSet, 65530}, {Read, 20},
      {SeekSet, 3},    {Read, 9000},     {Read, 70000},     {SeekCur, -100},  {Read, 300},
      {SeekSet, -1},   {Read, 4},        {SeekCur, -999999}, {Read, 4},       {SeekEnd, -3},
      {Read, 10},      {SeekEnd, 100},   {Read, 10},        {SeekSet, 131072}, {Read, 65536},
      {SeekSet, 0},    {Read, 200001},
  };
  FileRef buffered = FileOpenSequential(name.c_str());
  FileRef plain = FileOpen(name.c_str(), "rb");
  ASSERT_NE(buffered, nullptr);
  ASSERT_NE(plain, nullptr);
  int index = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(index++);
    if (s.op == Read) {
      std::vector<uint8_t> a(uint32_t(s.value)), b(uint32_t(s.value));
      uint32_t na = FileRead(buffered, a.data(), uint32_t(s.value));
      uint32_t nb = FileRead(plain, b.data(), uint32_t(s.value));
      ASSERT_EQ(na, nb);
      EXPECT_TRUE(std::equal(a.begin(), a.begin() + na, b.begin()));
    } else {
      int origin = s.op == SeekSet ? PLAT_SEEK_BEGIN : s.op == SeekCur ? PLAT_SEEK_CURRENT : PLAT_SEEK_END;
      EXPECT_EQ(FileSeek(buffered, s.value, origin), FileSeek(plain, s.value, origin));
    }
    EXPECT_EQ(FileTell(buffered), FileTell(plain));
  }
  FileClose(buffered);
  FileClose(plain);
}

}  // namespace

namespace {

// The TempMode folder goes whole even where a setup left folders that its
// user may not enter (root may enter anything: the removal then runs as
// another user), and never through a link to a folder outside it.
TEST(RemoveTree, ReachesFoldersMadeUnreadableAndFollowsNoLink) {
  char base[] = "/tmp/kel-remove-XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  const std::string b = base;
  const uid_t nobody = 65534;
  if (geteuid() == 0) {
    ASSERT_EQ(chown(base, nobody, nobody), 0);
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(10);
    const std::string t = b + "/t";
    if (mkdir(t.c_str(), 0700) != 0 || mkdir((b + "/outside").c_str(), 0700) != 0 ||
        mkdir((t + "/ro").c_str(), 0700) != 0 || mkdir((t + "/ro/sub").c_str(), 0700) != 0)
      _exit(11);
    for (const std::string& f : {t + "/ro/x", t + "/ro/sub/y", b + "/outside/keep"}) close(open(f.c_str(), O_CREAT | O_WRONLY, 0600));
    if (symlink((b + "/outside").c_str(), (t + "/ro/link").c_str()) != 0) _exit(12);
    chmod((t + "/ro/sub").c_str(), 0);
    chmod((t + "/ro").c_str(), 0);
    char system[kPathSize];
    if (FromHostPath(t.c_str(), system, kPathSize) < 0) _exit(13);
    PlatRemoveTree(system);
    struct stat st;
    if (lstat(t.c_str(), &st) == 0) _exit(1);
    if (stat((b + "/outside/keep").c_str(), &st) != 0) _exit(2);
    _exit(0);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the folder is still there, 2: the link was followed, 10+: set-up";
  std::string cleanup = "chmod -R u+rwx " + b + " 2>/dev/null; rm -rf " + b;
  EXPECT_EQ(system(cleanup.c_str()), 0);
}

}  // namespace
