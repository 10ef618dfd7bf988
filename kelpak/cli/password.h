// Passwords: asked on the terminal without echo, or read from a file for
// scripts.  Never taken from the command line, where other users of the
// machine could read it.  The result is in code page 1252, the bytes the
// self-extractor's own password prompt produces.
#pragma once
#include <optional>
#include <string>

namespace kelpak {

struct PasswordResult {
  std::optional<std::string> password;
  std::string error;  // when there is none
};

// The first line of path (without its line break).
PasswordResult ReadPasswordFile(const std::string& path);
// Asks on the controlling terminal; twice when confirm is set.
PasswordResult AskPasswordOnTerminal(const std::string& prompt, bool confirm);
// Whether a terminal can be asked at all.
bool HaveTerminal();

// Longest password the extractor keeps (its buffer holds 127 characters).
constexpr size_t kMaxPassword = 127;

}  // namespace kelpak
