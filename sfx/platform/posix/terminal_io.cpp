#include "sfx/platform/posix/terminal_io.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "sfx/platform/platform.h"
#include "sfx/platform/posix/files.h"
#include "sfx/platform/posix/host_text.h"

namespace term {
namespace {

volatile sig_atomic_t Interrupted = 0;
int StdinIsTerminal = 0;
int StdoutIsTerminal = 0;
int ProgressShown = 0;  // a progress line stands on the terminal

void OnInterrupt(int) { Interrupted = 1; }
// A closed stdout must not end the process: its exit code is always 0.  A
// handler, not SIG_IGN, so that the Setup command starts with the default.
void OnBrokenPipe(int) {}

void WriteAll(int fd, const char* data, int count) {
  while (count > 0) {
    ssize_t n = write(fd, data, size_t(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    count -= int(n);
  }
}

int Length(const char* text) {
  int n = 0;
  while (text[n] != 0) n++;
  return n;
}

// One message-list line, each byte of it shown as "\\xNN" at the most.
constexpr int kHostLineSize = 4 * (kPathSize + 256);

}  // namespace

void Init() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESTART;  // file transfers go on; prompts wait in poll(), which stops
  sigemptyset(&action.sa_mask);
  // A request to end from outside (kill, a closed terminal, Ctrl-\) is a
  // cancel like Ctrl-C: the file being written goes, the one it was to
  // replace stays, and a hidden prompt gets its echo back.
  static const int kCancelSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  for (int sig : kCancelSignals) sigaction(sig, &action, nullptr);
  action.sa_handler = OnBrokenPipe;
  sigaction(SIGPIPE, &action, nullptr);
  StdinIsTerminal = isatty(0);
  StdoutIsTerminal = isatty(1);
}

void Progress(const char* text) {
  if (!StdoutIsTerminal || (text[0] == 0 && !ProgressShown)) return;
  FlushStandardOutput();
  // Back to the line's start, the text, and the rest of the old line
  // cleared.
  char host[kHostLineSize];
  host[0] = '\r';
  int n = 1 + ShowableText(text, host + 1, kHostLineSize - 8);
  host[n++] = '\033';
  host[n++] = '[';
  host[n++] = 'K';
  WriteAll(1, host, n);
  ProgressShown = text[0] != 0;
}

int Interactive() { return StdinIsTerminal; }

void ListLine(const char* text) {
  Progress("");
  char host[kHostLineSize];
  int n = ShowableText(text, host, kHostLineSize - 1);
  host[n++] = '\n';
  WriteStandardOutput(host, n);
}

void Show(const char* text) {
  char host[kHostLineSize];
  ShowableText(text, host, kHostLineSize);
  ShowHost(host);
}

void ShowHost(const char* text) {
  Progress("");
  FlushStandardOutput();
  WriteAll(2, text, Length(text));
}

int ReadLine(char* buffer, int size, int hidden) {
  FlushStandardOutput();
  struct termios saved;
  int echoOff = hidden && StdinIsTerminal && tcgetattr(0, &saved) == 0;
  if (echoOff) {
    struct termios quiet = saved;
    quiet.c_lflag &= tcflag_t(~ECHO);
    tcsetattr(0, TCSAFLUSH, &quiet);
  }
  int n = 0;
  int got = 0;  // any byte read, so a last line without a break still counts
  int ended = 0;
  int interrupted = 0;
  for (;;) {
    // poll() is never restarted after a signal, so Ctrl-C ends the prompt.
    struct pollfd in = {0, POLLIN, 0};
    if (poll(&in, 1, -1) < 0) {
      if (errno != EINTR) break;
      if (Interrupted) {
        Interrupted = 0;
        got = 0;
        ended = 1;
        interrupted = 1;
        break;
      }
      continue;
    }
    char c;
    ssize_t r = read(0, &c, 1);  // byte by byte: what follows stays for the Setup command
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ended = 1;
      break;
    }
    got = 1;
    if (c == '\n') break;
    if (n < size - 1) buffer[n++] = c;
  }
  if (echoOff) {
    tcsetattr(0, TCSAFLUSH, &saved);
    ShowHost("\n");
  }
  if (n > 0 && buffer[n - 1] == '\r') n--;
  buffer[n] = 0;
  if (ended && !got) {
    ShowHost("\n");  // the prompt's line ends here too
    // Input that ends without a user at a terminal is no answer at all.
    return interrupted || StdinIsTerminal ? 0 : -1;
  }
  // Answers from a file or pipe are echoed, so the chrome reads like a
  // dialogue; a hidden answer is not.
  if (!StdinIsTerminal) {
    if (!hidden) ShowHost(buffer);
    ShowHost("\n");
  }
  return 1;
}

int TakeInterrupt() {
  if (!Interrupted) return 0;
  Interrupted = 0;
  return 1;
}

char Mnemonic(const char* label) {
  for (const char* p = label; *p != 0; p++) {
    if (p[0] != '&' || p[1] == 0) continue;
    char c = p[1];
    return c >= 'a' && c <= 'z' ? char(c - 32) : c;
  }
  return 0;
}

void ShowLabel(const char* label, char* out, int size) {
  int n = 0;
  for (const char* p = label; *p != 0 && n < size - 4; p++) {
    if (p[0] == '&' && p[1] != 0) {
      out[n++] = '[';
      out[n++] = *++p;
      out[n++] = ']';
    } else {
      out[n++] = *p;
    }
  }
  out[n] = 0;
}

void PlainLabel(const char* label, char* out, int size) {
  int n = 0;
  for (const char* p = label; *p != 0 && n < size - 1; p++)
    if (*p != '&') out[n++] = *p;
  out[n] = 0;
}

}  // namespace term
