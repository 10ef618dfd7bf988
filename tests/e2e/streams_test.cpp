// Started with standard streams closed (`<&- >&-`), the installer must not
// take the archive for its stdin nor an extracted file for its stdout: the
// files come out whole, and a question meets the end of input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/archives.h"
#include "tests/e2e/sandbox.h"
#include "tests/support/files.h"

namespace e2e {
namespace {

// The installer run by the shell with redirections applied first.
RunResult RunWith(Sandbox& box, const std::string& sfx, const std::string& redirections,
                  const std::vector<std::string>& args) {
  RunOptions options;
  options.direct = true;
  options.args = {"-c", "exec \"$@\" " + redirections, "sh"};
  if (!CurrentVariant().runner.empty()) options.args.push_back(CurrentVariant().runner);
  options.args.push_back(sfx);
  options.args.insert(options.args.end(), args.begin(), args.end());
  return box.Run("/bin/sh", options);
}

TEST(ClosedStreams, FilesComeOutWholeAndQuestionsMeetTheEnd) {
  const ByteVector big = Text(300000, 9);
  // Lines that read as "yes to all" if the archive were taken for stdin.
  std::string yes;
  for (int i = 0; i < 100000; i++) yes += "A\n";
  const ByteVector archive = Archive({File("small.txt", "small\n"), File("yes.txt", yes),
                                      File("big.txt", std::string(big.begin(), big.end()), true)});
  struct Case {
    const char* what;
    const char* redirections;
    std::vector<std::string> args;
    bool existing;  // small.txt is there before the run, with other content
    int status;
    const char* small;  // small.txt afterwards
  } cases[] = {
      {"stdin and stdout closed, --yes", "<&- >&-", {"--yes", "--target", "o"}, false, 0, "small\n"},
      {"all three closed, --yes", "<&- >&- 2>&-", {"--yes", "--target", "o"}, false, 0, "small\n"},
      {"stdin closed, a file to replace: no answer", "<&-", {"--target", "o"}, true, 3, "mine\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    std::string sfx = box.InstallSfx(archive);
    if (c.existing) {
      ASSERT_EQ(mkdir((box.work() + "/o").c_str(), 0755), 0);
      kt::WriteFileBytes(box.work() + "/o/small.txt", kt::BytesOf("mine\n"));
    }
    RunResult r = RunWith(box, sfx, c.redirections, c.args);
    EXPECT_EQ(r.status, c.status) << r.Describe();
    Tree t = Snapshot(box.work() + "/o");
    EXPECT_EQ(t["small.txt"].content, kt::BytesOf(c.small)) << r.Describe();
    if (c.status == 0) {
      EXPECT_EQ(t["big.txt"].content, big) << r.Describe();
      EXPECT_EQ(t["yes.txt"].content, kt::BytesOf(yes)) << r.Describe();
    }
  }
}

}  // namespace
}  // namespace e2e
