// The Windows module under Wine: volumes, names Windows cannot hold, and the dialog at every screen DPI.
#include "tests/wine/module_run.h"

namespace winetest {
namespace {

// ---------------------------------------------------------------- volumes

// A set of three volumes beside the module (setup.exe, setup.k00,
// setup.k01) with an entry split across all of them.
TEST(Volumes, SetBesideTheModule) {
  ArchiveWriter v[3];
  v[0].BeginArchive({}, nullptr);
  v[1].BeginArchive();
  v[2].BeginArchive();
  ByteVector big = e2e::Text(150000, 9);
  v[0].AddStored(Named("first.txt"), Bytes("first\n"));
  e2e::AddSplitEntry({&v[0], &v[1], &v[2]}, Named("split.txt"), e2e::Pack(big, true), {3000, 9000});
  v[2].AddStored(Named("last.txt"), Bytes("last\n"));
  ModuleRun run("volumes", v[0].bytes());
  v[1].Save(run.Path("setup.k00"));
  v[2].Save(run.Path("setup.k01"));
  run.StartAndWait();
  W().Press(kStart, IDOK_);
  run.ExpectExit();
  EXPECT_EQ(ReadText(run.Path("first.txt")), "first\n");
  EXPECT_EQ(ReadBytes(run.Path("split.txt")), big);
  EXPECT_EQ(ReadText(run.Path("last.txt")), "last\n");
}

// ---------------------------------------------------------------- safe names

// Names Windows would not take as plain files in the destination (devices,
// streams, trailing dots and blanks) and names that leave it are refused
// with an error line each; the others are extracted.
TEST(SafeNames, RefusedWithErrorLines) {
  std::vector<std::string> refused = {"CON", "aux.txt", "lpt1", "data.txt:hidden", "trail.", "blank ",
                                      "dir\\NUL\\x.txt", "..\\..\\escape.txt",
                                      "a folder with a name long enough to need the horizontal scroll bar\\com3.log"};
  std::vector<Item> items;
  for (const auto& name : refused) items.push_back(e2e::File(name, "x"));
  items.push_back(e2e::File("ok.txt", "fine\n"));
  ModuleRun run("safe-names", e2e::Archive(items));
  run.StartAndWait();
  W().Press(kStart, IDOK_);
  ASSERT_TRUE(W().WaitWindow(kError));
  W().Press(kError, IDOK_);
  ASSERT_TRUE(W().WaitGone(kError));
  std::vector<std::string> lines = W().List(kStart);
  for (const auto& name : refused) {
    std::string expected = "! Cannot create " + (name == "..\\..\\escape.txt" ? std::string("..\\escape.txt") : name);
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
  }
  EXPECT_NE(W().Style(kStart, kMessages) & kHorizontalScrollBar, 0u) << "no scroll bar for the long line";
  W().Shot(kStart, "safe_names");
  W().Press(kStart, IDOK_);
  run.ExpectExit();
  EXPECT_EQ(ReadText(run.Path("ok.txt")), "fine\n");
  std::set<std::string> tree = Tree(run.Folder());
  tree.erase("dir");  // made on the way to dir\NUL, which was refused
  tree.erase("a folder with a name long enough to need the horizontal scroll bar");
  EXPECT_EQ(tree, (std::set<std::string>{"setup.exe", "ok.txt"}));
  EXPECT_FALSE(fs::exists(W().Root() + "/cases/escape.txt"));
}

// ---------------------------------------------------------------- screen DPI

// The module declares that it draws for each monitor's DPI and takes long
// paths, and its dialogs grow with the DPI, as dialog units and the dialog
// font make them: 150 % and 200 % of their size at 96 DPI, within a tenth
// (dialog units follow the font's average character, which does not grow
// exactly with it, and the frame does not grow).  The pictures
// (start_dialog_96, _144, _192) show them crisp at each size.
TEST(ScreenDpi, DialogsGrowWithTheDpi) {
  ByteVector module = ReadBytes(W().ModuleExe());
  std::string bytes(module.begin(), module.end());
  for (const char* setting : {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>",
                              "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
                              "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"})
    EXPECT_NE(bytes.find(setting), std::string::npos) << "the manifest lacks " << setting;

  std::map<int, std::pair<int, int>> sizes;
  for (int dpi : {96, 144, 192}) {
    W().SetDpi(dpi);
    ModuleRun run("dpi" + std::to_string(dpi), e2e::Archive({e2e::File("a.txt", "alpha\n")}));
    run.StartAndWait();
    auto rect = W().Poke({"rect", kStart});
    ASSERT_FALSE(rect.empty());
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(rect[0].c_str(), "%d %d %d %d", &x, &y, &w, &h), 4) << rect[0];
    sizes[dpi] = {w, h};
    W().Shot(kStart, "start_dialog_" + std::to_string(dpi));
    W().Press(kStart, IDCANCEL_);
    run.ExpectExit();
  }
  W().SetDpi(96);
  for (int dpi : {144, 192}) {
    double scale = dpi / 96.0;
    EXPECT_NEAR(sizes[dpi].first, sizes[96].first * scale, sizes[96].first * scale / 10) << dpi << " DPI";
    EXPECT_NEAR(sizes[dpi].second, sizes[96].second * scale, sizes[96].second * scale / 10) << dpi << " DPI";
  }
  std::printf("start dialog at 96, 144 and 192 DPI: %dx%d, %dx%d, %dx%d pixels\n", sizes[96].first, sizes[96].second,
              sizes[144].first, sizes[144].second, sizes[192].first, sizes[192].second);
}

}  // namespace
}  // namespace winetest
