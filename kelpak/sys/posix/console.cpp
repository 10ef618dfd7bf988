// The Linux side of the archiver's program, console and interrupts.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "kelpak/sys/archsys.h"

namespace archsys {

std::string ProgramPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : "";
}

std::vector<std::string> ExpandWildcards(const std::string& arg) { return {arg}; }

bool IsTerminal(Stream stream) {
  return isatty(stream == Stream::In ? STDIN_FILENO : stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

bool HaveTerminal() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

namespace {

// The signals that end a program at a prompt: Ctrl-C, a termination, a
// closed terminal, Ctrl-\.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The signal that came while a prompt had the echo off.
volatile sig_atomic_t hiddenSignal = 0;

// Only notes the signal: the wait for input returns, and the prompt gives
// the terminal back before the signal takes its course.
void OnSignalAtPrompt(int sig) { hiddenSignal = sig; }

}  // namespace

bool ReadHiddenLine(const std::string& prompt, std::string& line) {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, prompt.data(), prompt.size()) >= 0;
  // The handlers come first, so that no signal finds the echo off without
  // one; the ones there before come back afterwards.  The signals stay
  // blocked but while the prompt waits for input (ppoll), so that one
  // cannot slip in between the check for it and the wait.
  struct sigaction previous[std::size(kEndingSignals)];
  struct sigaction action = {};
  action.sa_handler = OnSignalAtPrompt;
  sigset_t ending, unblocked;
  sigemptyset(&ending);
  for (int s : kEndingSignals) sigaddset(&ending, s);
  action.sa_mask = ending;
  hiddenSignal = 0;
  sigprocmask(SIG_BLOCK, &ending, &unblocked);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &action, &previous[i]);
  sigset_t waiting = unblocked;
  for (int s : kEndingSignals) sigdelset(&waiting, s);
  struct termios saved;
  const bool tty = tcgetattr(fd, &saved) == 0;
  if (tty) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ICANON;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  line.clear();
  bool ended = false;
  for (char c; ok && !hiddenSignal;) {
    struct pollfd in = {fd, POLLIN, 0};
    if (ppoll(&in, 1, nullptr, &waiting) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (c == '\n') {
      ended = true;
      break;
    }
    line += c;
  }
  if (tty) tcsetattr(fd, TCSAFLUSH, &saved);
  if (write(fd, "\n", 1) < 0) ok = false;
  close(fd);
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &previous[i], nullptr);
  // The signal now does what it would have done without the prompt: ends
  // the program, or reaches the handler that was set, once unblocked.
  const int sig = hiddenSignal;
  if (sig) {
    std::fill(line.begin(), line.end(), '\0');
    line.clear();
    raise(sig);
  }
  sigprocmask(SIG_SETMASK, &unblocked, nullptr);
  if (sig) return false;
  return ok && ended;
}

namespace {

void (*interruptHandler)() = nullptr;

void OnSignal(int) {
  // A second one ends the program at once.
  for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
  if (interruptHandler) interruptHandler();
}

}  // namespace

// Without SA_RESTART, so that a prompt waiting for its answer returns too.
void OnInterrupt(void (*handler)()) {
  interruptHandler = handler;
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

bool LocalTime(int64_t t, std::tm& out) {
  const time_t value = time_t(t);
  return localtime_r(&value, &out) != nullptr;
}

bool UtcTime(int64_t t, std::tm& out) {
  const time_t value = time_t(t);
  return gmtime_r(&value, &out) != nullptr;
}

void TuneHeap() {
  // The packing threads hand chunks and token lists of up to a few MiB to
  // each other all the time: kept in the heap instead of mapped and
  // unmapped each time, their pages are not faulted in again and again.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace archsys
