// What bad input gets: one line naming the file and the reason, and a
// non-zero exit status.  Damaged archives at l and t, wrong passwords at t
// and x, refused names and inputs that cannot be read (the rest is still
// archived), archives that cannot be written (nothing left behind), and a
// module too large to be found.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/format/format.h"
#include "lib/format/header.h"
#include "kelpak/read/archive_reader.h"

#include "kp.h"

namespace {

// A small archive of three files; returns its bytes.
std::string MakeArchive(const kp::TempDir& tmp, const std::vector<std::string>& extra = {}) {
  kp::MakeDirs(tmp / "in");
  kp::WriteFile(tmp / "in/one.txt", kp::Pseudo(3000, 1));
  kp::WriteFile(tmp / "in/two.txt", kp::Pseudo(3000, 2));
  kp::WriteFile(tmp / "in/three.txt", kp::Pseudo(3000, 3));
  std::vector<std::string> args = {"a"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"ar.kel", "in"});
  kp::RunResult r = kp::Kelpak(args, tmp.path());
  EXPECT_EQ(r.code, 0) << r.err;
  return kp::ReadFile(tmp / "ar.kel");
}

// The position of an entry's header in the archive.
size_t HeaderOf(const std::string& archive, const std::string& path, const std::string& name) {
  for (const kelpak::ArchiveEntry& e : kelpak::ReadArchive(path).entries)
    if (e.name == name) return size_t(e.parts.front().blockStart);
  ADD_FAILURE() << name << " not in " << path << " (" << archive.size() << " bytes)";
  return 0;
}

TEST(Damaged, EachKindOfDamageIsNamedByListAndTest) {
  struct Case {
    const char* label;
    // Changes the archive bytes; may use the header position of in\two.txt.
    std::function<void(std::string&, size_t two)> damage;
    int listCode;
    const char* listSays;  // at l (stderr)
    const char* testSays;  // at t (stdout or stderr)
  } cases[] = {
      {"header byte", [](std::string& a, size_t two) { a[two + kFileHeaderSize + 3] ^= 0x20; }, 1,
       "header of \"in/Two.txt\" broken", "in/Two.txt"},
      {"data byte", [](std::string& a, size_t two) { a[two + kFileHeaderSize + 10 + 100] ^= 0x55; }, 0, nullptr,
       "FAILED  in/two.txt: CRC failed"},
      {"cut short", [](std::string& a, size_t) { a.resize(a.size() - 500); }, 1, "unexpected end of archive",
       "in/three.txt"},
      {"header size zero", [](std::string& a, size_t two) { a[two + 5] = 0; a[two + 6] = 0; }, 1, "damaged block",
       "damaged block"},
      {"not an archive", [](std::string& a, size_t) { a[0] = 'X'; }, 2, "no archive found", "no archive found"},
      // The main header says a comment follows (its check made to match),
      // and none does.
      {"comment announced, not there",
       [](std::string& a, size_t) {
         uint8_t* main = reinterpret_cast<uint8_t*>(a.data()) + sizeof kMarker;
         main[MainField::flags] |= MAIN_HAS_COMMENT;
         Put16(main + MainField::check, uint16_t(~HeaderCrcStart(main, kMainHeaderSize)));
       },
       1, "the archive announces a comment that is not there", "; 1 problem in the archive's structure"},
  };
  // As kelpak seals it, the seal finds every damage first and l says so
  // too; without its seal (an archive of another tool) each is found where
  // it lies.
  for (bool sealed : {true, false})
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SCOPED_TRACE(sealed ? "sealed" : "without a seal");
    kp::TempDir tmp;
    std::string archive = MakeArchive(tmp);
    ASSERT_GT(archive.size(), 1000u);
    if (!sealed) kp::WriteFile(tmp / "ar.kel", archive = kp::WithoutSeal(archive));
    size_t two = HeaderOf(archive, tmp / "ar.kel", "in\\two.txt");
    c.damage(archive, two);
    kp::WriteFile(tmp / "ar.kel", archive);
    const bool sealSays = sealed && c.listCode != 2;
    kp::RunResult l = kp::Kelpak({"l", "ar.kel"}, tmp.path());
    EXPECT_EQ(l.code, sealSays ? 1 : c.listCode) << l.out << l.err;
    if (c.listSays && !sealSays) {
      EXPECT_NE(l.err.find(c.listSays), std::string::npos) << l.err;
    }
    if (sealSays) {
      EXPECT_EQ(l.err.find("kelpak: ar.kel is damaged ("), 0u) << l.err;
    }
    kp::RunResult t = kp::Kelpak({"t", "ar.kel"}, tmp.path());
    EXPECT_NE(t.code, 0) << t.out;
    EXPECT_NE((t.out + t.err).find(sealSays ? "the archive is damaged: download it again" : c.testSays), std::string::npos)
        << t.out << t.err;
    EXPECT_EQ(t.err.find("kelpak: ar.kel is damaged (") == 0, sealSays) << t.err;
  }
}

TEST(Damaged, MissingVolumeAndFailedPartCheckAreNamed) {
  for (bool sealed : {true, false}) {
    SCOPED_TRACE(sealed ? "sealed" : "without seals");
    kp::TempDir tmp;
    MakeArchive(tmp, {"-m0", "-v", "4000"});
    ASSERT_TRUE(kp::Exists(tmp / "ar.k01"));
    if (!sealed)
      for (const char* v : {"ar.kel", "ar.k00", "ar.k01"}) kp::WriteFile(tmp / v, kp::WithoutSeal(kp::ReadFile(tmp / v)));
    // A byte of the part in ar.k00 changed: its own packed-data CRC fails.
    std::string k00 = kp::ReadFile(tmp / "ar.k00");
    k00[k00.size() - 10] ^= 1;
    kp::WriteFile(tmp / "ar.k00", k00);
    kp::RunResult t = kp::Kelpak({"t", "ar.kel"}, tmp.path());
    EXPECT_EQ(t.code, 1);
    EXPECT_NE(t.out.find("packed data CRC failed in the part in ar.k00"), std::string::npos) << t.out;
    EXPECT_EQ(t.err.find("kelpak: ar.k00 is damaged (its bytes are not those sealed): download it again") == 0, sealed)
        << t.err;

    unlink((tmp / "ar.k01").c_str());
    kp::RunResult l = kp::Kelpak({"l", "ar.kel"}, tmp.path());
    EXPECT_EQ(l.code, 1);
    if (sealed) {
      EXPECT_NE(l.err.find("ar.k01 is missing (volume 3 of 3 of ar.kel): download it again"), std::string::npos) << l.err;
    } else {
      EXPECT_NE(l.err.find("ar.k01: cannot open the next volume"), std::string::npos) << l.err;
    }
    t = kp::Kelpak({"t", "ar.kel"}, tmp.path());
    EXPECT_EQ(t.code, 1);
    EXPECT_NE(t.out.find("a continued part is missing"), std::string::npos) << t.out;
  }
}

TEST(Password, WrongPasswordSaysSoAtTestAndExtract) {
  kp::TempDir tmp;
  kp::WriteFile(tmp / "pw", "right\n");
  kp::WriteFile(tmp / "bad", "wrong\n");
  MakeArchive(tmp, {"--password-file", "pw"});
  kp::RunResult t = kp::Kelpak({"t", "--password-file", "bad", "ar.kel"}, tmp.path());
  EXPECT_EQ(t.code, 1);
  EXPECT_NE(t.out.find("in/one.txt: CRC failed in the encrypted file (wrong password?)"), std::string::npos) << t.out;
  kp::RunResult x = kp::Kelpak({"x", "--password-file", "bad", "-o", "out", "ar.kel"}, tmp.path());
  EXPECT_EQ(x.code, 1);
  // x says it as t does.
  EXPECT_NE(x.err.find("kelpak: in/one.txt: CRC failed in the encrypted file (wrong password?)"), std::string::npos) << x.err;
  EXPECT_FALSE(kp::Exists(tmp / "out/in/one.txt"));  // a file that failed its check is deleted
  // Without a terminal and without a password file, nothing is guessed.
  kp::RunResult none = kp::Kelpak({"x", "-o", "out2", "ar.kel"}, tmp.path());
  EXPECT_NE(none.code, 0);
  EXPECT_NE(none.err.find("is encrypted: give the password with -p or --password-file"), std::string::npos) << none.err;
  kp::RunResult right = kp::Kelpak({"t", "--password-file", "pw", "ar.kel"}, tmp.path());
  EXPECT_EQ(right.code, 0) << right.out;
  // The password never comes from the command line, and -p without a
  // terminal cannot ask.
  EXPECT_EQ(kp::Kelpak({"a", "-pright", "b.kel", "in"}, tmp.path()).code, 2);
  kp::RunResult ask = kp::Run("/usr/bin/setsid", {KELPAK_PATH, "a", "-p", "c.kel", "in"}, tmp.path());
  EXPECT_EQ(ask.code, 2);
  EXPECT_NE(ask.err.find("--password-file"), std::string::npos) << ask.err;
  EXPECT_FALSE(kp::Exists(tmp / "c.kel"));
}

// Names and links by the kind of archive: a Windows installer refuses
// names without a code page 437 form and follows links (a dangling one is
// refused); a Linux installer takes every name and link as the file system
// has them; a plain archive takes code page 437 where it can and says which
// names it stores as made on Unix.  A '\\' in a name is refused by all.
TEST(Inputs, RefusedNamesAndUnreadableInputsAreListedTheRestIsArchived) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "in/sub");
  kp::WriteFile(tmp / "in/good.txt", "good\n");
  kp::WriteFile(tmp / "in/back\\slash.txt", "x");
  kp::WriteFile(tmp / "in/alpha\xCE\xB1.txt", "x");
  kp::WriteFile(tmp / "in/euro\xE2\x82\xAC.txt", "x");
  kp::WriteFile(tmp / "in/sub/" + std::string(255, 'n'), "long");  // in\sub\nnn...: 262 bytes
  ASSERT_EQ(symlink("nowhere", (tmp / "in/dangling").c_str()), 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> said;
    const char* counts;
  };
  const std::vector<Case> cases = {
      {"Windows installer", {"--sfx", "ar.exe"},
       {"in/back\\slash.txt: the name holds a '\\'", "alpha\xCE\xB1.txt: character", "euro\xE2\x82\xAC.txt: character",
        "nnnn: name longer than 259 bytes", "in/dangling: broken symbolic link",
        "missing.txt: No such file or directory", "6 files or folders were not added"},
       "1 file, 2 folders"},  // in, in/sub, in/good.txt
      {"Linux installer", {"--sfx=linux", "ar.run"},
       {"in/back\\slash.txt: the name holds a '\\'", "missing.txt: No such file or directory",
        "2 files or folders were not added"},
       "5 files, 2 folders"},
      {"plain archive", {"ar.kel"},
       {"in/back\\slash.txt: the name holds a '\\'", "missing.txt: No such file or directory",
        "note: in/alpha\xCE\xB1.txt: stored in UTF-8 as made on Unix (character",
        "note: in/euro\xE2\x82\xAC.txt: stored in UTF-8 as made on Unix (character",
        "nnnn: stored in UTF-8 as made on Unix (longer than 259 bytes)", "2 files or folders were not added"},
       "5 files, 2 folders"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"in", "missing.txt"});
    kp::RunResult r = kp::Kelpak(args, tmp.path());
    if (r.code == 2 && r.err.find("no Windows module") != std::string::npos) continue;
    EXPECT_EQ(r.code, 1) << r.err;
    for (const std::string& said : c.said) EXPECT_NE(r.err.find(said), std::string::npos) << said << "\n" << r.err;
    kp::RunResult l = kp::Kelpak({"l", c.args.back()}, tmp.path());
    EXPECT_EQ(l.code, 0);
    EXPECT_NE(l.out.find("in/good.txt"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find(c.counts), std::string::npos) << l.out;
  }
}

TEST(Output, AnArchiveThatCannotBeWrittenLeavesNothing) {
  kp::TempDir tmp;
  kp::WriteFile(tmp / "file", "not a folder");
  kp::MakeDirs(tmp / "in");
  kp::WriteFile(tmp / "in/a.txt", "a");
  kp::RunResult r = kp::Kelpak({"a", "file/ar.kel", "in"}, tmp.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("cannot write file/ar.kel"), std::string::npos) << r.err;
  // A file that is no archive is not overwritten by a (would-be) addition.
  kp::WriteFile(tmp / "notes.kel", "my notes");
  r = kp::Kelpak({"a", "notes.kel", "in"}, tmp.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(kp::ReadFile(tmp / "notes.kel"), "my notes");
  EXPECT_EQ(kp::ListFiles(tmp.path()), (std::vector<std::string>{"file", "in", "notes.kel"}));
}

// A listing or a test report that cannot be written (here to /dev/full,
// as on a full disk) fails with a message instead of passing for a whole
// one: short output that fits the buffer fails at the last flush, long
// output on the way.
TEST(Output, ListAndTestToAFullDiskFail) {
  kp::TempDir tmp;
  MakeArchive(tmp);
  kp::MakeDirs(tmp / "many");
  for (int i = 0; i < 400; ++i) kp::WriteFile(tmp / ("many/file-with-a-longish-name-" + std::to_string(i)), "x");
  ASSERT_EQ(kp::Kelpak({"a", "-m0", "many.kel", "many"}, tmp.path()).code, 0);
  struct Case {
    const char* command;
    const char* archive;
  } cases[] = {{"l", "ar.kel"}, {"t", "ar.kel"}, {"l", "many.kel"}, {"t", "many.kel"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.archive);
    // The same command to a file works: only the full disk makes it fail.
    kp::RunResult fine = kp::Kelpak({c.command, c.archive}, tmp.path());
    EXPECT_EQ(fine.code, 0) << fine.err;
    kp::RunResult full =
        kp::Run("/bin/sh", {"-c", "exec \"$0\" \"$1\" \"$2\" >/dev/full", KELPAK_PATH, c.command, c.archive}, tmp.path());
    EXPECT_EQ(full.code, 2) << full.err;
    EXPECT_NE(full.err.find("kelpak: cannot write the output: No space left on device"), std::string::npos) << full.err;
  }
}

TEST(Modules, AModuleTooLargeToBeFoundIsRefused) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "in");
  kp::WriteFile(tmp / "in/a.txt", "a");
  kp::WriteFile(tmp / "big.sfx", std::string(131054, 'M'));
  kp::RunResult r = kp::Kelpak({"a", "--sfx=big.sfx", "setup.exe", "in"}, tmp.path());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("module big.sfx is 131054 bytes: the archive after it would not be found"), std::string::npos)
      << r.err;
  EXPECT_FALSE(kp::Exists(tmp / "setup.exe"));
  // One byte less still works, and the archive is found after it.
  kp::WriteFile(tmp / "big.sfx", std::string(131053, 'M'));
  ASSERT_EQ(kp::Kelpak({"a", "--sfx=big.sfx", "setup.exe", "in"}, tmp.path()).code, 0);
  kp::RunResult t = kp::Kelpak({"t", "setup.exe"}, tmp.path());
  EXPECT_EQ(t.code, 0) << t.out << t.err;
}

}  // namespace

namespace {

// Names Windows cannot hold are refused for a Windows installer, each named
// (the module would fail them and drop Setup); a Linux installer takes them.
TEST(Inputs, NamesWindowsCannotHoldAreRefusedForWindowsInstallers) {
  kp::TempDir tmp;
  const std::vector<std::string> names = {"aux.c", "con", "nul.txt", "COM1.log", "a:b", "5:30.txt", "pi|pe", "dot.", "blank "};
  kp::MakeDirs(tmp / "in");
  kp::WriteFile(tmp / "in/good.txt", "good\n");
  for (const std::string& n : names) kp::WriteFile(tmp / "in/" + n, n);
  kp::RunResult w = kp::Kelpak({"a", "--sfx", "ar.exe", "in"}, tmp.path());
  if (w.code == 2 && w.err.find("no Windows module") != std::string::npos) GTEST_SKIP() << w.err;
  EXPECT_EQ(w.code, 1) << w.err;
  for (const std::string& n : names)
    EXPECT_NE(w.err.find("in/" + n + ": Windows cannot create a file of this name"), std::string::npos) << n << "\n" << w.err;
  EXPECT_NE(w.err.find(std::to_string(names.size()) + " files or folders were not added"), std::string::npos) << w.err;
  kp::RunResult l = kp::Kelpak({"a", "--sfx=linux", "ar.run", "in"}, tmp.path());
  EXPECT_EQ(l.code, 0) << l.err;
}

}  // namespace
