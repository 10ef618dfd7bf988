// The Linux side of the archiver's program, console and interrupts.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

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

bool ReadHiddenLine(const std::string& prompt, std::string& line) {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, prompt.data(), prompt.size()) >= 0;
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
  for (char c; ok;) {
    ssize_t n = read(fd, &c, 1);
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
