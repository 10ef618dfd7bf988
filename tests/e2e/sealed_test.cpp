// Sealed installers: a damaged, cut or incomplete installer creates
// nothing and runs nothing, whatever the way it is run; a whole one is
// extracted in one pass; a wrong password writes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e/archives.h"
#include "tests/e2e/sandbox.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;

std::string Str(const ByteVector& b) { return std::string(b.begin(), b.end()); }
std::string TextOf(size_t size, uint32_t seed) { return Str(Text(size, seed)); }

Lines ErrorLines(const RunResult& r) {
  Lines errors;
  for (const std::string& line : r.lines)
    if (line.rfind("! ", 0) == 0) errors.push_back(line);
  return errors;
}

// What every damaged run must show: status 2, one line that names the
// installer and says to download it again, no destination, no Setup.
void ExpectRefused(const Sandbox& box, const RunResult& r, const std::string& dest, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(r.status, 2) << r.Describe();
  EXPECT_EQ(ErrorLines(r), Lines{"! setup.run is damaged: download it again"}) << r.Describe();
  struct stat st;
  EXPECT_NE(lstat(dest.c_str(), &st), 0) << "the destination was created\n" << r.Describe();
  EXPECT_FALSE(kt::FileExists(box.work() + "/setup-ran")) << r.Describe();
}

TEST(Sealed, WholeInstallerExtractsAndRunsSetup) {
  SmallInstaller s = MakeSmallInstaller(File("install.sh", "touch \"$KELSFX_START_DIR/setup-ran\"\n"), "Setup=sh install.sh");
  Sandbox box;
  std::string sfx = box.InstallSfx(s.w.bytes(), "setup.run");
  RunOptions options;
  options.args = {"-y", "--target", box.work() + "/dest"};
  RunResult r = box.Run(sfx, options);
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_TRUE(kt::FileExists(box.work() + "/setup-ran"));
  Tree t = Snapshot(box.work() + "/dest");
  EXPECT_EQ(t.size(), 6u);  // five files and the folder bin
  EXPECT_EQ(Str(t["last.txt"].content), "the last entry\n");
  RunOptions check;
  check.args = {"--check"};
  r = box.Run(sfx, check);
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.lines.back(), "All 5 entries OK");
}

// Every damage, every way of running: the terminal's question answered,
// --yes, and --check.
TEST(Sealed, DamagedOrCutInstallerCreatesNothingAndRunsNothing) {
  SmallInstaller s = MakeSmallInstaller(File("install.sh", "touch \"$KELSFX_START_DIR/setup-ran\"\n"), "Setup=sh install.sh");
  for (const Damage& d : DamagedCopies(s)) {
    Sandbox box;
    std::string sfx = box.InstallSfx(d.bytes, "setup.run");
    const std::string dest = box.work() + "/dest";
    RunOptions typed;
    typed.input = dest + "\n";
    ExpectRefused(box, box.Run(sfx, typed), dest, d.what + ", answered");
    RunOptions yes;
    yes.args = {"-y", "--target", dest};
    ExpectRefused(box, box.Run(sfx, yes), dest, d.what + ", --yes");
    RunOptions check;
    check.args = {"--check"};
    ExpectRefused(box, box.Run(sfx, check), dest, d.what + ", --check");
  }
}

// A volume missing, two swapped, or one of another build of the same
// installer: refused before anything is created, naming the volume.
TEST(Sealed, VolumeMissingSwappedOrForeign) {
  auto volumes = [](const std::string& last) {
    std::vector<ArchiveWriter> v(3);
    MainOptions main;
    main.sealed = true;
    for (auto& w : v) w.BeginArchive(main);
    v[0].AddStored(NamedEntry("first.txt"), kt::BytesOf("first\n"));
    Packed p = Pack(Text(6000, 9), false);
    std::vector<ArchiveWriter*> all = {&v[0], &v[1], &v[2]};
    AddSplitEntry(all, NamedEntry("big.txt"), p, {2000, 4000});
    v[2].AddStored(NamedEntry("last.txt"), kt::BytesOf(last));
    ArchiveWriter::SealVolumes(all);
    return v;
  };
  std::vector<ArchiveWriter> v = volumes("last\n");
  std::vector<ArchiveWriter> other = volumes("another build\n");
  struct Case {
    std::string what;
    ByteVector k00, k01;  // empty: missing
    std::string line;
  };
  const Case cases[] = {
      {"the second volume missing", {}, v[2].bytes(), "! setup.exe is incomplete: its volume setup.k00 is missing. Download it again"},
      {"the last volume missing", v[1].bytes(), {}, "! setup.exe is incomplete: its volume setup.k01 is missing. Download it again"},
      {"two volumes swapped", v[2].bytes(), v[1].bytes(),
       "! setup.exe is damaged: its volume setup.k00 is damaged or not its own. Download it again"},
      {"a volume of another build", v[1].bytes(), other[2].bytes(),
       "! setup.exe is damaged: its volume setup.k01 is damaged or not its own. Download it again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    std::string sfx = box.InstallSfx(v[0].bytes(), "setup.exe");
    if (!c.k00.empty()) box.AddMedia("setup.k00", c.k00);
    if (!c.k01.empty()) box.AddMedia("setup.k01", c.k01);
    RunOptions yes;
    yes.args = {"-y", "--target", box.work() + "/dest"};
    RunResult r = box.Run(sfx, yes);
    EXPECT_EQ(r.status, 2) << r.Describe();
    EXPECT_EQ(ErrorLines(r), Lines{c.line}) << r.Describe();
    EXPECT_TRUE(Snapshot(box.work()).empty()) << r.Describe();
  }
  // All three in place: extracted.
  Sandbox box;
  std::string sfx = box.InstallSfx(v[0].bytes(), "setup.exe");
  box.AddMedia("setup.k00", v[1].bytes());
  box.AddMedia("setup.k01", v[2].bytes());
  RunOptions yes;
  yes.args = {"-y", "--target", box.work() + "/dest"};
  RunResult r = box.Run(sfx, yes);
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(Snapshot(box.work() + "/dest").size(), 3u);
}

// A wrong password writes nothing: not even the destination.  Asked again
// in a terminal; unattended, one answer decides.  In a solid archive the
// entries before the first encrypted one are decoded to prove it.
TEST(Sealed, WrongPasswordWritesNothing) {
  for (bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "solid" : "not solid");
    Item plain = File("plain.txt", "open\n", true);
    Item secret = File("secret.txt", "hidden\n", true);
    secret.password = "right";
    Item more = File("more.txt", TextOf(5000, 2), true);
    more.password = "right";
    ArchiveOptions options;
    options.solid = solid;
    options.sealed = true;
    ByteVector archive = Archive({plain, secret, more}, options);
    const std::string wrong = "! CRC failed in the encrypted file secret.txt (wrong password ?)";
    struct Case {
      std::vector<std::string> args;
      std::string input;
      Lines report;
      int status;
    };
    const Case cases[] = {
        {{"--target", "dest"}, "wrong\nwrong\nwrong\n", {wrong, wrong, wrong}, 2},
        {{"-y", "--target", "dest"}, "wrong\n", {wrong}, 2},
        {{"--target", "dest"}, "wrong\nright\n",
         {wrong, "Extracting plain.txt", "Extracting secret.txt", "Extracting more.txt"}, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.input);
      Sandbox box;
      std::string sfx = box.InstallSfx(archive, "setup.run");
      RunOptions o;
      o.args = c.args;
      o.input = c.input;
      RunResult r = box.Run(sfx, o);
      EXPECT_EQ(r.status, c.status) << r.Describe();
      Lines report;
      for (const std::string& line : r.lines)
        if (line.rfind("! ", 0) == 0 || line.rfind("Extracting", 0) == 0) report.push_back(line);
      EXPECT_EQ(report, c.report) << r.Describe();
      EXPECT_EQ(Snapshot(box.work()).empty(), c.status != 0) << r.Describe();
    }
  }
}

}  // namespace
}  // namespace e2e
