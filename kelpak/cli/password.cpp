/*
 * Gets a password from a file or from the terminal and passes it through Check, which converts it
 * to code page 1252 bytes and limits its length. Both ways overwrite their own plain-text copies
 * once converted, and each failure comes back as an error text with no password.
 */
#include "kelpak/cli/password.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kelpak/sys/archsys.h"
#include "kelpak/cli/progress.h"
#include "kelpak/names/charset.h"

namespace kelpak {

namespace {

// Takes the text by value so that this copy can be zeroed after conversion; the limit applies to
// the converted bytes, so 127 pass and 128 fail.
PasswordResult Check(std::string utf8) {
  if (utf8.empty()) return {std::nullopt, "the password is empty"};
  Converted ansi = PasswordToAnsi(utf8);
  std::fill(utf8.begin(), utf8.end(), '\0');
  if (!ansi.ok()) return {std::nullopt, ansi.error};
  if (ansi.bytes.size() > kMaxPassword)
    return {std::nullopt, "the password is longer than " + std::to_string(kMaxPassword) + " characters"};
  return {ansi.bytes, ""};
}

}  // namespace

bool HaveTerminal() { return archsys::HaveTerminal(); }

PasswordResult ReadPasswordFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!archsys::ReadWholeFile(path, bytes, error)) return {std::nullopt, "cannot read the password file " + path + ": " + error};
  // Only the bytes before the first '\n' count; a file without one gives all of it.
  std::string line(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t('\n')));
  std::fill(bytes.begin(), bytes.end(), 0);
  // A Windows line ending leaves '\r' before the '\n', which must not become part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  PasswordResult r = Check(line);
  if (!r.password) r.error = path + ": " + r.error;
  return r;
}

PasswordResult AskPasswordOnTerminal(const std::string& prompt, bool confirm) {
  if (!archsys::HaveTerminal()) return {std::nullopt, "no terminal to ask for the password: use --password-file FILE"};
  // Takes the bar off the line so the prompt is not written over it.
  ClearProgress();
  std::string first, second;
  PasswordResult r;
  if (!archsys::ReadHiddenLine(prompt, first)) {
    r.error = "no password entered";
  } else if (confirm && !archsys::ReadHiddenLine("Password again: ", second)) {
    r.error = "no password entered";
  } else if (confirm && first != second) {
    r.error = "the two passwords differ";
  } else {
    r = Check(first);
  }
  std::fill(first.begin(), first.end(), '\0');
  std::fill(second.begin(), second.end(), '\0');
  return r;
}

}  // namespace kelpak
