/*
 * Gets the archive password either from the first line of a file or from the terminal with echo
 * turned off, and sends both through Check. Check converts the UTF-8 text with PasswordToAnsi,
 * rejects an empty or overlong result and zero-fills its own copy of the text. Each public
 * function returns a PasswordResult whose password is set on success and whose error explains a
 * failure otherwise. The terminal functions open /dev/tty themselves, so they can still ask while
 * standard input and output are redirected.
 */
#include "kelpak/password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "kelpak/progress.h"
#include "pack/charset.h"

namespace kelpak {

namespace {

// Takes the text by value so that it can overwrite its own copy with zeros once the conversion is
// done; kMaxPassword is compared with the count of converted bytes.
PasswordResult Check(std::string utf8) {
  if (utf8.empty()) return {std::nullopt, "the password is empty"};
  Converted ansi = PasswordToAnsi(utf8);
  std::fill(utf8.begin(), utf8.end(), '\0');
  if (!ansi.ok()) return {std::nullopt, ansi.error};
  if (ansi.bytes.size() > kMaxPassword)
    return {std::nullopt, "the password is longer than " + std::to_string(kMaxPassword) + " characters"};
  return {ansi.bytes, ""};
}

// One line from the terminal with echo off.
bool ReadHidden(int fd, const std::string& prompt, std::string& line) {
  ClearProgress();
  if (write(fd, prompt.data(), prompt.size()) < 0) return false;
  struct termios saved;
  // tcgetattr fails when fd is not a terminal; the line is then read with its modes unchanged, and
  // only a terminal gets its saved settings put back afterwards.
  const bool tty = tcgetattr(fd, &saved) == 0;
  if (tty) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // Canonical mode hands input over only once a whole line is typed, which the byte-by-byte loop
    // below relies on.
    quiet.c_lflag |= ICANON;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  line.clear();
  char c;
  bool ok = false;
  for (;;) {
    ssize_t n = read(fd, &c, 1);
    // End of input or a read error before a newline gives false, even when some characters were
    // already read.
    if (n <= 0) break;
    if (c == '\n') {
      ok = true;
      break;
    }
    line += c;
  }
  if (tty) tcsetattr(fd, TCSAFLUSH, &saved);
  // The newline the user typed was not echoed, so one is written to move past the prompt's line.
  if (write(fd, "\n", 1) < 0) ok = false;
  return ok;
}

}  // namespace

bool HaveTerminal() {
  // Only checks that /dev/tty can be opened; the descriptor is closed at once.
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  close(fd);
  return true;
}

PasswordResult ReadPasswordFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {std::nullopt, "cannot read the password file " + path + ": " + strerror(errno)};
  std::string line;
  std::getline(in, line);
  // Only the first line counts, and a trailing carriage return is dropped: "secret\r\n" gives
  // "secret".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  PasswordResult r = Check(line);
  // Errors from Check get the file's path in front so the message names the file.
  if (!r.password) r.error = path + ": " + r.error;
  return r;
}

PasswordResult AskPasswordOnTerminal(const std::string& prompt, bool confirm) {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (fd < 0) return {std::nullopt, "no terminal to ask for the password: use --password-file FILE"};
  std::string first, second;
  PasswordResult r;
  if (!ReadHidden(fd, prompt, first)) {
    r.error = "no password entered";
  } else if (confirm && !ReadHidden(fd, "Password again: ", second)) {
    r.error = "no password entered";
  } else if (confirm && first != second) {
    r.error = "the two passwords differ";
  } else {
    // Only the first entry is checked, and only after it matched the confirmation when one was
    // asked for.
    r = Check(first);
  }
  // Both buffers are zeroed on every path, failures included, before the terminal is closed.
  std::fill(first.begin(), first.end(), '\0');
  std::fill(second.begin(), second.end(), '\0');
  close(fd);
  return r;
}

}  // namespace kelpak
