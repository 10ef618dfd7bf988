// What kelpak a says and keeps when it writes: a note on what the
// encryption is worth whenever it encrypts (and only then), the permission
// bits of an archive it adds to, and a warning (exit status 1) for an input
// that grew while it was read, which is stored at the size it was opened
// with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "kp.h"
#include "sweep_helpers.h"

namespace {

const char kCipherNote[] = "kelpak: note: the archive's encryption keeps casual readers out, not a determined attacker";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(AddNotes, EncryptingSaysWhatTheCipherIsWorthAndNothingElseDoes) {
  struct Case {
    const char* label;
    std::vector<std::string> args;  // after "a"
    bool encrypts;
  } cases[] = {
      {"plain", {"plain.kel", "in"}, false},
      {"stored, solid", {"-m0", "-s", "stored.kel", "in"}, false},
      {"Linux installer", {"--sfx=linux", "setup.run", "in"}, false},
      {"password file", {"--password-file", "pw", "secret.kel", "in"}, true},
      {"password file, solid, best", {"-m5", "-s", "--password-file", "pw", "solid.kel", "in"}, true},
      {"encrypted Linux installer", {"--sfx=linux", "--password-file", "pw", "secret.run", "in"}, true},
      {"added to, encrypted", {"--password-file", "pw", "secret.kel", "more"}, true},
      {"added to, not encrypted", {"plain.kel", "more"}, false},
  };
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "in");
  kp::MakeDirs(tmp / "more");
  kp::WriteFile(tmp / "in/a.txt", kp::Pseudo(5000, 1));
  kp::WriteFile(tmp / "more/b.txt", kp::Pseudo(5000, 2));
  kp::WriteFile(tmp / "pw", "open sesame\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    kp::RunResult r = kp::Kelpak(args, tmp.path());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Count(r.err, kCipherNote), c.encrypts ? 1u : 0u) << r.err;
    EXPECT_EQ(Count(r.out, "encryption"), 0u) << r.out;
  }
}

}  // namespace

namespace {

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return unsigned(st.st_mode & 07777);
}

// The archive added to is replaced by a new file: it keeps the old one's
// permission bits, whatever the umask would give a new archive.
TEST(AddKeeps, PermissionBitsOfTheArchiveAddedTo) {
  struct Case {
    const char* label;
    std::vector<std::string> make;  // after "a", before the archive's name
    const char* name;
    unsigned mode;
  } cases[] = {
      {"private archive", {}, "ar.kel", 0600},
      {"read-only for others", {}, "ar.kel", 0640},
      {"group-writable", {}, "ar.kel", 0664},
      {"Linux installer", {"--sfx=linux"}, "setup.run", 0755},
      {"private Linux installer", {"--sfx=linux"}, "setup.run", 0700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kp::TempDir tmp;
    kp::MakeDirs(tmp / "in");
    kp::MakeDirs(tmp / "more");
    kp::WriteFile(tmp / "in/a.txt", kp::Pseudo(4000, 1));
    kp::WriteFile(tmp / "more/b.txt", kp::Pseudo(4000, 2));
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), c.make.begin(), c.make.end());
    args.insert(args.end(), {c.name, "in"});
    ASSERT_EQ(kp::Kelpak(args, tmp.path()).code, 0);
    ASSERT_EQ(chmod((tmp / c.name).c_str(), c.mode), 0);
    // An installer is added to only when asked.
    std::vector<std::string> addArgs = {"a", c.name, "more"};
    if (!c.make.empty()) addArgs.insert(addArgs.begin() + 1, "--append");
    kp::RunResult add = kp::Kelpak(addArgs, tmp.path());
    ASSERT_EQ(add.code, 0) << add.err;
    EXPECT_EQ(ModeOf(tmp / c.name), c.mode) << std::oct << ModeOf(tmp / c.name);
    kp::RunResult list = kp::Kelpak({"l", c.name}, tmp.path());
    EXPECT_NE(list.out.find("b.txt"), std::string::npos) << list.out;
    if (c.mode & 0100) {
      // Still a program: it runs and lists both entries.
      kp::RunResult run = kp::Run(tmp / c.name, {"--list"}, tmp.path());
      EXPECT_EQ(run.code, 0) << run.err;
      EXPECT_NE(run.out.find("b.txt"), std::string::npos) << run.out;
    }
  }
}

}  // namespace

namespace {

std::string Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (char& c : s) c = char(random());
  return s;
}

// The builder reads an entry to the size its header announces, then looks
// for one byte more: a source with more bytes than that grew while it was
// read.  The entry holds the first bytes, whole and with their CRC, on every
// way an entry is written (stored, packed, solid, stored after packing did
// not pay, empty); the next entry is not affected.
TEST(GrowingInput, TheBuilderSaysASourceHadMoreBytesAndStoresTheFirst) {
  struct Case {
    const char* label;
    int level;
    bool solid;
    std::string declared;  // the bytes the header announces
    std::string extra;     // bytes that came after them
  } cases[] = {
      {"stored", 0, false, kp::Pseudo(70000, 1), "appended line\n"},
      {"packed", 3, false, kp::Pseudo(70000, 2), kp::Pseudo(5000, 3)},
      {"solid", 5, true, kp::Pseudo(3000, 4), "x"},
      {"stored after packing", 1, false, Noise(20000, 5), Noise(100, 6)},
      {"empty when opened", 3, false, "", "written since\n"},
      {"no growth, stored", 0, false, kp::Pseudo(5000, 7), ""},
      {"no growth, packed", 3, false, kp::Pseudo(5000, 8), ""},
      {"no growth, empty", 3, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kp::TempDir tmp;
    BuilderOptions o;
    o.firstVolume = tmp / "a.kel";
    o.level = c.level;
    o.solid = c.solid;
    o.threads = 2;
    ArchiveBuilder b(o);
    ASSERT_TRUE(b.Begin());
    auto plan = [](const std::string& name, size_t size) {
      EntryPlan s;
      s.name = s.shown = name;
      s.size = size;
      s.dosTime = 0x5A210000;
      s.attributes = 0x20;
      return s;
    };
    sweep::StringSource growing(c.declared + c.extra);
    ASSERT_EQ(b.AddEntry(plan("grew", c.declared.size()), &growing), ArchiveBuilder::Result::Ok) << b.error();
    EXPECT_EQ(b.lastSourceGrew(), !c.extra.empty());
    const std::string next = kp::Pseudo(4000, 9);
    sweep::StringSource after(next);
    ASSERT_EQ(b.AddEntry(plan("after", next.size()), &after), ArchiveBuilder::Result::Ok) << b.error();
    EXPECT_FALSE(b.lastSourceGrew());
    ASSERT_TRUE(b.Finish()) << b.error();
    std::map<std::string, std::string> out;
    EXPECT_EQ(sweep::TestWithReader(tmp / "a.kel", "", out), "");
    EXPECT_EQ(out["grew"], c.declared);
    EXPECT_EQ(out["after"], next);
  }
}

// The same end to end: a file of the /proc file system says it has 0 bytes
// and then gives its text, as a file appended to after it was opened does.
// kelpak warns, stores it at the size it had, and exits with 1; a file that
// stays as it is packs without a word.
TEST(GrowingInput, KelpakWarnsAndExitsWithOne) {
  kp::TempDir tmp;
  struct stat st {};
  if (stat("/proc/self/status", &st) != 0 || st.st_size != 0) GTEST_SKIP() << "no /proc";
  kp::WriteFile(tmp / "steady.txt", kp::Pseudo(3000, 1));
  kp::RunResult r = kp::Kelpak({"a", "ar.kel", "steady.txt", "/proc/self/status"}, tmp.path());
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("kelpak: warning: /proc/self/status: changed while it was read"), std::string::npos) << r.err;
  EXPECT_EQ(Count(r.err, "changed while it was read"), 1u) << r.err;
  kp::RunResult t = kp::Kelpak({"t", "ar.kel"}, tmp.path());
  EXPECT_EQ(t.code, 0) << t.out << t.err;
  kp::RunResult steady = kp::Kelpak({"a", "steady.kel", "steady.txt"}, tmp.path());
  EXPECT_EQ(steady.code, 0) << steady.err;
  EXPECT_EQ(steady.err.find("changed"), std::string::npos) << steady.err;
}

// An installer made again under its old name holds exactly the tree given
// (a file renamed since is not in it twice, a solid one is no obstacle),
// and says it replaced the file; adding to an installer takes --append.
TEST(Rebuild, AnInstallerMadeAgainHoldsExactlyTheNewTree) {
  for (const char* sfx : {"--sfx=linux", "--sfx"}) {
    SCOPED_TRACE(sfx);
    kp::TempDir tmp;
    kp::MakeDirs(tmp / "app");
    kp::WriteFile(tmp / "app/a.txt", kp::Pseudo(3000, 1));
    kp::WriteFile(tmp / "app/old.txt", kp::Pseudo(3000, 2));
    kp::WriteFile(tmp / "extra.txt", kp::Pseudo(100, 3));
    const std::string name = std::string(sfx) == "--sfx" ? "setup.exe" : "setup.run";
    kp::RunResult first = kp::Kelpak({"a", sfx, name, "app/"}, tmp.path());
    if (first.code == 2 && first.err.find("no Windows module") != std::string::npos) continue;  // not built here
    ASSERT_EQ(first.code, 0) << first.err;
    ASSERT_EQ(rename((tmp / "app/old.txt").c_str(), (tmp / "app/new.txt").c_str()), 0);

    kp::RunResult again = kp::Kelpak({"a", sfx, name, "app/"}, tmp.path());
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.out.find(name + " existed and was replaced by the new installer"), std::string::npos) << again.out;
    kp::RunResult list = kp::Kelpak({"l", name}, tmp.path());
    EXPECT_NE(list.out.find("new.txt"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("old.txt"), std::string::npos) << list.out;

    kp::RunResult plain = kp::Kelpak({"a", name, "extra.txt"}, tmp.path());
    EXPECT_EQ(plain.code, 2);
    EXPECT_NE(plain.err.find("is an installer: it is added to only with --append"), std::string::npos) << plain.err;
    kp::RunResult append = kp::Kelpak({"a", "--append", name, "extra.txt"}, tmp.path());
    ASSERT_EQ(append.code, 0) << append.err;
    list = kp::Kelpak({"l", name}, tmp.path());
    EXPECT_NE(list.out.find("extra.txt"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("new.txt"), std::string::npos) << list.out;
  }
}

// A Linux installer without its execute bit (copied through a Windows
// machine, or made by kelpak.exe there) is still one when added to: its
// names keep the Linux rule and it is a program again.
TEST(Rebuild, ALinuxInstallerIsKnownByItsModuleNotItsPermissions) {
  kp::TempDir tmp;
  kp::WriteFile(tmp / "a.txt", kp::Pseudo(300, 1));
  kp::WriteFile(tmp / "\xE6\x97\xA5\xE6\x9C\xAC.txt", kp::Pseudo(300, 2));  // 日本.txt: no place in code page 437
  ASSERT_EQ(kp::Kelpak({"a", "--sfx=linux", "setup.run", "a.txt"}, tmp.path()).code, 0);
  ASSERT_EQ(chmod((tmp / "setup.run").c_str(), 0644), 0);
  kp::RunResult append = kp::Kelpak({"a", "--append", "setup.run", "\xE6\x97\xA5\xE6\x9C\xAC.txt"}, tmp.path());
  ASSERT_EQ(append.code, 0) << append.err;
  EXPECT_NE(kp::Kelpak({"l", "setup.run"}, tmp.path()).out.find("\xE6\x97\xA5\xE6\x9C\xAC.txt"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat((tmp / "setup.run").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0100, 0u) << "the installer is no program";
}

}  // namespace
