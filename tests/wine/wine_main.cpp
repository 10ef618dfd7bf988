// The Windows module as its users meet it: kelsfx.exe with an archive
// appended runs under Wine in a virtual display, and the tests press its
// buttons (posted commands, and posted keystrokes where the key itself is the
// point), read its message list and prompts, then check the files it
// wrote.  Screenshots of every dialog are kept under the build folder
// (tests/wine/artifacts) to be looked at; they assert nothing.  The tests
// are in the *_test.cpp files beside this one.
//
// The program exits with 77 (reported by ctest as skipped) when Wine, Xvfb,
// ImageMagick's import or a Windows build of the module is missing.
#include "tests/wine/module_run.h"

namespace {

std::string wanted;  // --flavour=32 or --flavour=64

class WineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    winetest::W().Start(wanted);
    std::printf("Wine tests: %s module; screenshots in %s\n", winetest::W().Flavour().c_str(),
                winetest::W().Artifacts().c_str());
  }
  void TearDown() override { winetest::W().Stop(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind("--flavour=", 0) == 0) wanted = argv[i] + 10;
  std::string missing = wine::MissingPrerequisite(wanted);
  if (!missing.empty()) {
    std::printf("Wine tests skipped: %s\n", missing.c_str());
    return 77;
  }
  ::testing::AddGlobalTestEnvironment(new WineEnvironment);
  return RUN_ALL_TESTS();
}
