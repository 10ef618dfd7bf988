/*
 * Finds the self-extractor module's bytes. A value other than "windows" or "linux" is read as a
 * file path, and the module counts as the Linux kind when its first four bytes are the ELF
 * signature. Otherwise a kelsfx or kelsfx.exe file next to the running program comes first, then
 * the copy built into kelpak. Each result passes through Checked, which adds a size or emptiness
 * error only when no earlier error was recorded.
 */
#include "kelpak/modules.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "kelpak/embedded_modules.h"

namespace kelpak {

namespace {

std::string ProgramFolder() {
  char buf[4096];
  // readlink writes no terminating zero, so the path is built from the returned length. On failure
  // "." is returned, and the module is looked for relative to the working folder.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, size_t(n));
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = strerror(errno);
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = "read error";
    return false;
  }
  return true;
}

// The size test comes before the emptiness test, and both need an empty error. A failed read
// therefore reports only the read error.
Module Checked(Module m) {
  if (m.error.empty() && m.bytes.size() > kMaxModuleSize)
    m.error = "module " + m.origin + " is " + std::to_string(m.bytes.size()) +
              " bytes: the archive after it would not be found (at most " + std::to_string(kMaxModuleSize) + ")";
  if (m.error.empty() && m.bytes.empty()) m.error = "module " + m.origin + " is empty";
  return m;
}

}  // namespace

Module FindModule(const std::string& which) {
  Module m;
  if (which != "windows" && which != "linux") {
    m.origin = which;
    std::string error;
    if (!ReadFile(which, m.bytes, error)) m.error = "cannot read the module " + which + ": " + error;
    // A module file of our own making that starts like an ELF program is
    // the native kind.
    m.linux = m.bytes.size() > 4 && memcmp(m.bytes.data(), "\x7F" "ELF", 4) == 0;
    return Checked(m);
  }
  m.linux = which == "linux";
  const std::string beside = ProgramFolder() + (m.linux ? "/kelsfx" : "/kelsfx.exe");
  std::string error;
  // If the file next to the program exists but cannot be read, its error is returned and the
  // built-in copy is not tried.
  if (access(beside.c_str(), F_OK) == 0) {
    m.origin = beside;
    if (!ReadFile(beside, m.bytes, error)) m.error = "cannot read the module " + beside + ": " + error;
    return Checked(m);
  }
  const EmbeddedModule embedded = m.linux ? EmbeddedLinuxModule() : EmbeddedWindowsModule();
  if (embedded.size > 0) {
    m.origin = std::string("built into kelpak (") + (m.linux ? "kelsfx" : "kelsfx.exe") + ")";
    m.bytes.assign(embedded.data, embedded.data + embedded.size);
    return Checked(m);
  }
  m.error = std::string("no ") + (m.linux ? "Linux" : "Windows") + " module: " + beside +
            " is missing and none was built into kelpak";
  return m;
}

}  // namespace kelpak
