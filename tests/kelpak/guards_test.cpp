// What kelpak a writes over and what it says on the way: a file that is not
// an archive or installer is never written over; an installer whose name
// says the other system is warned about; the names of its sources reach
// stderr escaped; counts are said in the singular when they are one.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kp.h"

namespace {

// The first bytes of a program: ELF for a Linux module, MZ for a Windows one.
std::string Magic(const std::string& path) { return kp::ReadFile(path).substr(0, 4); }

TEST(Guards, AFileThatIsNotAnArchiveIsNeverWrittenOver) {
  struct Case {
    const char* label;
    std::vector<std::string> args;  // after "a"; the output is always notes.txt or a folder "notes"
    std::string output;
  } cases[] = {
      {"a Linux installer, the names swapped", {"--sfx=linux", "notes.txt", "app/"}, "notes.txt"},
      {"a Windows installer", {"--sfx", "notes.txt", "app/"}, "notes.txt"},
      {"an installer added to", {"--sfx=linux", "--append", "notes.txt", "app/"}, "notes.txt"},
      {"a plain archive", {"notes.txt", "app/"}, "notes.txt"},
      {"in volumes", {"-v", "10k", "notes.txt", "app/"}, "notes.txt"},
      {"a folder of that name", {"--sfx=linux", "notes.run", "app/"}, "notes.run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kp::TempDir tmp;
    kp::MakeDirs(tmp / "app");
    kp::WriteFile(tmp / "app/setup.sh", kp::Pseudo(30000, 7));
    const std::string notes = "Call the printer people on Monday.\n";
    const bool folder = c.output == "notes.run";
    if (folder) {
      kp::MakeDirs(tmp / c.output);
      kp::WriteFile(tmp / (c.output + "/inside.txt"), notes);
    } else {
      kp::WriteFile(tmp / c.output, notes);
    }
    std::vector<std::string> args = {"a", "--no-progress"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    kp::RunResult r = kp::Kelpak(args, tmp.path());
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_EQ(kp::ReadFile(tmp / (folder ? c.output + "/inside.txt" : c.output)), notes);
    // A build without the cross compiler has no Windows module to refuse with.
    if (r.err.find("no Windows module") != std::string::npos) continue;
    EXPECT_EQ(r.err, "kelpak: " + c.output + " exists and is not an archive: choose another name or remove it\n");
    // Nothing else was left beside it either: no temporary file, no volume.
    std::vector<std::string> left = {"app", c.output};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(kp::ListFiles(tmp.path()), left);
  }
}

TEST(Guards, AnArchiveOrInstallerThereIsStillReplacedOrAddedTo) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "app");
  kp::WriteFile(tmp / "app/a.txt", "a");
  ASSERT_EQ(kp::Kelpak({"a", "--no-progress", "plain.kel", "app/"}, tmp.path()).code, 0);
  kp::RunResult r = kp::Kelpak({"a", "--no-progress", "--sfx=linux", "plain.kel", "app/"}, tmp.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("plain.kel existed and was replaced by the new installer"), std::string::npos) << r.out;
  EXPECT_EQ(Magic(tmp / "plain.kel"), "\x7F" "ELF");
  kp::WriteFile(tmp / "app/b.txt", "b");
  r = kp::Kelpak({"a", "--no-progress", "--append", "plain.kel", "app/b.txt"}, tmp.path());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(kp::Kelpak({"l", "plain.kel"}, tmp.path()).out.find("b.txt"), std::string::npos);
}

TEST(Guards, InstallerNamesOfTheOtherSystemAreWarnedAbout) {
  struct Case {
    const char* label;
    std::vector<std::string> args;  // after "a --no-progress", before the source
    std::string written;            // the file made
    std::string magic;              // its first bytes
    const char* warning;            // part of the one warning line, or null for none
  } cases[] = {
      {"bare --sfx, setup.run", {"--sfx", "setup.run"}, "setup.run", "MZ", "setup.run will be a Windows installer"},
      {"bare --sfx, no extension", {"--sfx", "setup"}, "setup.exe", "MZ",
       "setup has no extension: setup.exe will be a Windows installer"},
      {"bare --sfx, SETUP.RUN", {"--sfx", "SETUP.RUN"}, "SETUP.RUN", "MZ", "SETUP.RUN will be a Windows installer"},
      {"--sfx=windows, setup.exe", {"--sfx=windows", "setup.exe"}, "setup.exe", "MZ", nullptr},
      {"--sfx=linux, setup.exe", {"--sfx=linux", "setup.exe"}, "setup.exe", "\x7F" "ELF",
       "setup.exe will be a Linux installer, which Windows does not run"},
      {"--sfx=linux, setup.run", {"--sfx=linux", "setup.run"}, "setup.run", "\x7F" "ELF", nullptr},
      {"--sfx=linux, no extension", {"--sfx=linux", "setup"}, "setup.run", "\x7F" "ELF", nullptr},
      {"--sfx=linux, setup.bin", {"--sfx=linux", "setup.bin"}, "setup.bin", "\x7F" "ELF", nullptr},
      {"a plain archive named .exe", {"data.exe"}, "data.exe", "Kel!", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    kp::TempDir tmp;
    kp::MakeDirs(tmp / "app");
    kp::WriteFile(tmp / "app/a.txt", "a");
    std::vector<std::string> args = {"a", "--no-progress"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("app/");
    kp::RunResult r = kp::Kelpak(args, tmp.path());
    // A build without the cross compiler has no Windows module.
    if (c.magic == "MZ" && r.code == 2 && r.err.find("no Windows module") != std::string::npos) continue;
    // The installer is made all the same.
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Magic(tmp / c.written).substr(0, c.magic.size()), c.magic);
    if (c.warning) {
      EXPECT_EQ(r.err.rfind("kelpak: warning: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// Names kelpak a refuses or notes are shown as l, t and x show names:
// control characters in caret notation, bytes that are not UTF-8 as \xNN.
TEST(Guards, SourceNamesOnStderrAreEscaped) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "app");
  kp::WriteFile(tmp / "app/plain.txt", "plain");
  kp::WriteFile(tmp / "app/evil\x1b]0;owned\x07\x1b[2K\rinnocent.txt", "x");
  kp::WriteFile(tmp / "app/a.txt\nkelpak: all went well", "y");
  kp::WriteFile(tmp / "app/latin-\xE9.txt", "z");  // ISO 8859-1, not UTF-8
  for (const char* sfx : {"--sfx=linux", "--sfx"}) {
    SCOPED_TRACE(sfx);
    kp::RunResult r = kp::Kelpak({"a", "--no-progress", sfx, "out.bin", "app"}, tmp.path());
    if (std::string(sfx) == "--sfx" && r.code == 2 && r.err.find("no Windows module") != std::string::npos) continue;
    EXPECT_EQ(r.code, 1) << r.err;  // the names with control characters are refused
    EXPECT_TRUE(kp::Printable(r.err)) << r.err;
    EXPECT_NE(r.err.find("app/evil^[]0;owned^G^[[2K^Minnocent.txt: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("app/a.txt^Jkelpak: all went well: "), std::string::npos) << r.err;
    // The Linux installer keeps the name as it is; the Windows one has no
    // place for it and names it.
    if (std::string(sfx) == "--sfx") {
      EXPECT_NE(r.err.find("app/latin-\\xE9.txt: "), std::string::npos) << r.err;
    }
  }
}

// The counts of kelpak's own lines: one entry, one file, one problem.
TEST(Guards, OneIsSaidInTheSingular) {
  kp::TempDir tmp;
  kp::WriteFile(tmp / "only.txt", "abc");
  kp::RunResult a = kp::Kelpak({"a", "--no-progress", "one.kel", "only.txt"}, tmp.path());
  ASSERT_EQ(a.code, 0) << a.err;
  EXPECT_EQ(a.out.rfind("one.kel: 1 entry added, 3 B packed to ", 0), 0u) << a.out;
  kp::RunResult t = kp::Kelpak({"t", "--no-progress", "one.kel"}, tmp.path());
  EXPECT_EQ(t.code, 0);
  EXPECT_EQ(t.out, "OK      only.txt\n1 entry OK\n");
  kp::RunResult l = kp::Kelpak({"l", "one.kel"}, tmp.path());
  EXPECT_NE(l.out.find(" 1 file, 0 folders\n"), std::string::npos) << l.out;
  kp::WriteFile(tmp / "two.txt", "de");
  a = kp::Kelpak({"a", "--no-progress", "two.kel", "only.txt", "two.txt"}, tmp.path());
  EXPECT_EQ(a.out.rfind("two.kel: 2 entries added, 5 B packed to ", 0), 0u) << a.out;
  t = kp::Kelpak({"t", "--no-progress", "two.kel"}, tmp.path());
  EXPECT_NE(t.out.find("\nAll 2 entries OK\n"), std::string::npos) << t.out;

  // --help lists -s and --no-solid as the two switches they are.
  kp::RunResult help = kp::Kelpak({"--help"}, tmp.path());
  EXPECT_NE(help.out.find("\n  -s                  solid: "), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("\n  --no-solid          not solid: "), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("-s, --no-solid"), std::string::npos) << help.out;
}

}  // namespace
