// The Windows module under Wine and a sealed installer: damaged, cut or
// incomplete, it creates nothing and runs nothing, unattended (/S) or in
// its dialog; whole, it extracts in one pass and runs Setup.
#include "tests/wine/module_run.h"

namespace winetest {
namespace {

e2e::SmallInstaller Installer(const std::string& name) {
  return e2e::MakeSmallInstaller(SetupItem(), SetupLine(name));
}

TEST(Sealed, WholeInstallerRunsSetup) {
  e2e::SmallInstaller s = Installer("sealed-whole");
  ModuleRun run("sealed-whole", s.w.bytes());
  run.Start({"/S", "/D=dest"});
  ASSERT_TRUE(WaitForFile(run.Markers() + "/started.txt", 60000)) << "Setup did not start";
  WriteText(run.Markers() + "/go", "");
  EXPECT_EQ(run.Status(), 0);
  EXPECT_EQ(ReadText(run.Path("dest/last.txt")), "the last entry\n");
}

// Every damage of the table under /S: status 2 at once, no destination,
// no Setup, the reason on the error stream.
TEST(Sealed, DamagedInstallerUnattendedCreatesNothing) {
  e2e::SmallInstaller s = Installer("sealed-damaged");
  int n = 0;
  for (const e2e::Damage& d : e2e::DamagedCopies(s)) {
    SCOPED_TRACE(d.what);
    const std::string name = "sealed-damaged-" + std::to_string(n++);
    ModuleRun run(name, d.bytes);
    run.Start({"/S", "/D=dest"});
    EXPECT_EQ(run.Status(), 2);
    EXPECT_FALSE(fs::exists(run.Path("dest")));
    EXPECT_FALSE(fs::exists(MarkersOf("sealed-damaged") + "/started.txt"));
    EXPECT_EQ(Tree(run.Folder()), std::set<std::string>{"setup.exe"});
  }
}

// In the dialog the damage is shown before anything can be extracted; the
// button that extracts has become Close, which (after the error box) ends
// the run.
TEST(Sealed, DamagedInstallerInTheDialog) {
  e2e::SmallInstaller s = Installer("sealed-dialog");
  std::vector<e2e::Damage> all = e2e::DamagedCopies(s);
  // One of each kind: a header byte, the comment, the last data, a cut.
  const std::vector<size_t> picks = {2, all.size() - 2 - s.files.size() - 1, all.size() - 2 - s.files.size(),
                                     all.size() - 3, all.size() - 1};
  for (size_t k : picks) {
    const e2e::Damage& d = all[k];
    SCOPED_TRACE(d.what);
    ModuleRun run("sealed-dialog-" + std::to_string(k), d.bytes);
    run.StartAndWait(kStart);
    EXPECT_TRUE(WaitText(kStart, IDOK_, "Close"));
    std::vector<std::string> lines = W().List(kStart);
    EXPECT_EQ(lines, std::vector<std::string>{"! setup.exe is damaged: download it again"});
    // Close, then the box that says errors came, then the end.
    W().Press(kStart, IDOK_);
    ASSERT_TRUE(W().WaitWindow(kError));
    W().Press(kError, IDOK_);
    EXPECT_EQ(run.Status(), 2);
    EXPECT_EQ(Tree(run.Folder()), std::set<std::string>{"setup.exe"});
    EXPECT_FALSE(fs::exists(MarkersOf("sealed-dialog") + "/started.txt"));
  }
}

}  // namespace
}  // namespace winetest
