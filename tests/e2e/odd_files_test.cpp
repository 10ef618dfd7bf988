// Something that is not a regular file at an entry's name: a FIFO would
// make the installer wait for a reader for ever (or hand the data to one),
// a socket cannot be written at all.  It is replaced like a file when the
// answer says so, and left alone otherwise; the run never hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/e2e/archives.h"
#include "tests/e2e/sandbox.h"
#include "tests/support/files.h"

namespace e2e {
namespace {

bool MakeSocket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  bool made = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return made;
}

TEST(SpecialFiles, FifoAndSocketAtAnEntrysNameAreReplacedOrLeftNeverWaitedOn) {
  const ByteVector archive = Archive({File("pipe", "data\n"), File("sock", "more\n")});
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    bool replaced;
  } cases[] = {
      {"--yes", {"--yes"}, "", true},
      {"yes to all", {}, "\na\n", true},
      {"no to each", {}, "\nn\nn\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    std::string sfx = box.InstallSfx(archive);
    ASSERT_EQ(mkfifo((box.work() + "/pipe").c_str(), 0644), 0);
    // A socket's path must be short: made from the folder itself.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(box.work().c_str()), 0);
    bool socketMade = MakeSocket("sock");
    ASSERT_EQ(chdir(here), 0);
    ASSERT_TRUE(socketMade);
    RunOptions options;
    options.args = c.args;
    options.input = c.input;
    // A run that waits on the FIFO is ended after ten seconds, and fails.
    options.during = [](pid_t pid) {
      for (int i = 0; i < 100; i++) {
        siginfo_t info = {};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      kill(pid, SIGKILL);
    };
    RunResult r = box.Run(sfx, options);
    EXPECT_EQ(r.status, 0) << r.Describe();
    struct stat st;
    ASSERT_EQ(lstat((box.work() + "/pipe").c_str(), &st), 0);
    EXPECT_EQ(S_ISREG(st.st_mode), c.replaced) << r.Describe();
    EXPECT_EQ(S_ISFIFO(st.st_mode), !c.replaced);
    ASSERT_EQ(lstat((box.work() + "/sock").c_str(), &st), 0);
    EXPECT_EQ(S_ISREG(st.st_mode), c.replaced) << r.Describe();
    if (c.replaced) {
      EXPECT_EQ(kt::ReadFileBytes(box.work() + "/pipe"), kt::BytesOf("data\n"));
      EXPECT_EQ(kt::ReadFileBytes(box.work() + "/sock"), kt::BytesOf("more\n"));
    }
  }
}

}  // namespace
}  // namespace e2e
