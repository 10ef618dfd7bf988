// kelpak's password prompts on a terminal of their own (a pseudo-terminal
// that is kelpak's controlling terminal, as a user's is): whatever ends the
// program at the prompt, Ctrl-C, a termination, a hang-up or Ctrl-\, the
// terminal has its echo back afterwards, and nothing was written.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kp.h"

namespace {

// kelpak with args in cwd, its stdin, stdout, stderr and controlling
// terminal the slave side of a pseudo-terminal; the caller keeps both sides.
pid_t StartOnTerminal(const std::vector<std::string>& args, const std::string& cwd, int& master, int& slave) {
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(122);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    if (slave > 2) close(slave);
    // The signals as a shell leaves them for a program it starts, and no
    // core file for SIGQUIT.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(s, SIG_DFL);
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (chdir(cwd.c_str()) != 0) _exit(120);
    std::vector<char*> argv = {const_cast<char*>(KELPAK_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KELPAK_PATH, argv.data());
    _exit(121);
  }
  return pid;
}

bool Echo(int terminal) {
  struct termios t;
  return tcgetattr(terminal, &t) == 0 && (t.c_lflag & ECHO);
}

// Reads what kelpak writes to the terminal until it holds want and the echo
// is off (the prompt waits), or 20 seconds pass.
bool WaitForPrompt(int master, int slave, const std::string& want, std::string& seen) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char buffer[256];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) seen.append(buffer, size_t(n));
    }
    if (seen.find(want) != std::string::npos && !Echo(slave)) return true;
  }
  return false;
}

TEST(Signals, EchoComesBackWhenAPasswordPromptIsEnded) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "in");
  kp::WriteFile(tmp / "in/secret.txt", "the recipe");
  kp::WriteFile(tmp / "pw", "key\n");
  ASSERT_EQ(kp::Kelpak({"a", "--no-progress", "--password-file", "pw", "locked.kel", "in"}, tmp.path()).code, 0);
  struct Prompt {
    const char* label;
    std::vector<std::string> args;
    const char* asks;
  } prompts[] = {
      {"kelpak a -p", {"a", "-p", "--no-progress", "new.kel", "in"}, "Password: "},
      {"kelpak x -p", {"x", "-p", "--no-progress", "-o", "out", "locked.kel"}, "Password for in/secret.txt: "},
  };
  for (const Prompt& prompt : prompts) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(std::string(prompt.label) + ", " + strsignal(sig));
      int master = -1, slave = -1;
      pid_t pid = StartOnTerminal(prompt.args, tmp.path(), master, slave);
      ASSERT_GT(pid, 0);
      ASSERT_TRUE(Echo(slave));
      std::string seen;
      const bool asked = WaitForPrompt(master, slave, prompt.asks, seen);
      EXPECT_TRUE(asked) << "no prompt with the echo off; the terminal shows: " << seen;
      kill(pid, sig);
      int status = 0;
      waitpid(pid, &status, 0);
      // The signal took its course (the program ended by it, as without a
      // prompt), and the terminal is as it was.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
      EXPECT_TRUE(Echo(slave)) << "the echo stays off after " << strsignal(sig);
      close(master);
      close(slave);
      EXPECT_FALSE(kp::Exists(tmp / "new.kel"));
      EXPECT_FALSE(kp::Exists(tmp / "out/in/secret.txt"));
      for (const std::string& name : kp::ListFiles(tmp.path())) EXPECT_EQ(name.find(".kelpak-"), std::string::npos) << name;
      if (!asked) return;
    }
  }
}

// The prompt still takes a password: typed twice at a, once at x.
TEST(Signals, APasswordTypedAtThePromptStillWorks) {
  kp::TempDir tmp;
  kp::MakeDirs(tmp / "in");
  kp::WriteFile(tmp / "in/secret.txt", "the recipe");
  int master = -1, slave = -1;
  pid_t pid = StartOnTerminal({"a", "-p", "--no-progress", "new.kel", "in"}, tmp.path(), master, slave);
  ASSERT_GT(pid, 0);
  std::string seen;
  ASSERT_TRUE(WaitForPrompt(master, slave, "Password: ", seen)) << seen;
  ASSERT_EQ(write(master, "key\n", 4), 4);
  ASSERT_TRUE(WaitForPrompt(master, slave, "Password again: ", seen)) << seen;
  ASSERT_EQ(write(master, "key\n", 4), 4);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(Echo(slave));
  close(master);
  close(slave);
  // What was typed is not on the screen, and it is the archive's password.
  EXPECT_EQ(seen.find("key"), std::string::npos) << seen;
  kp::WriteFile(tmp / "pw", "key\n");
  EXPECT_EQ(kp::Kelpak({"t", "--password-file", "pw", "new.kel"}, tmp.path()).code, 0);
}

}  // namespace
