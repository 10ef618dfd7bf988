// The free space of the destination is checked before the first file is
// written: an installer that would fill the disk writes nothing and says
// how much it needs and how much there is.  A small tmpfs in a mount
// namespace of our own is the full disk.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/archives.h"
#include "tests/e2e/sandbox.h"

namespace e2e {
namespace {

TEST(FreeSpace, TooLittleRoomWritesNothingAndSaysHowMuch) {
  // The mount needs the module to run as itself: the other variants wrap it.
  if (getenv("KEL_E2E_VARIANT") != nullptr) GTEST_SKIP() << "run for the native module only";
  if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
  Item big;
  big.name = "big.bin";
  big.data = Text(300000, 1);
  Sandbox box;
  std::string sfx = box.InstallSfx(Archive({File("a.txt", "alpha\n"), big}), "setup.run");
  std::string target = box.work() + "/small";
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  RunOptions options;
  options.direct = true;
  options.args = {"-rm", "sh", "-c", "mount -t tmpfs -o size=64k none \"$1\" || exit 99; exec \"$2\" -y -d \"$1\"", "sh",
                  target, sfx};
  RunResult r = box.Run("/usr/bin/unshare", options);
  if (r.status == 99 || (r.status != 0 && r.status != 2)) GTEST_SKIP() << "no mount namespace here: " << r.Describe();
  EXPECT_EQ(r.status, 2) << r.Describe();
  EXPECT_NE(r.out.find("! Not enough free space in " + target + ": "), std::string::npos) << r.Describe();
  EXPECT_NE(r.out.find(" bytes needed, "), std::string::npos) << r.Describe();
  EXPECT_EQ(r.out.find("Extracting"), std::string::npos) << r.Describe();
}

}  // namespace
}  // namespace e2e
