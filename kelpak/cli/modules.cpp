/*
 * Finds the self-extractor module that --sfx names and returns it as bytes in a Module, with where
 * it came from, whether it is the native Linux kind, and an error text when it cannot serve. A
 * Linux architecture name looks first for a file beside the kelpak program, then for the copy
 * built into kelpak; "windows" does the same with kelsfx.exe; any other name is read as a path.
 * Every module found passes through Checked, which refuses one that is empty or too large for the
 * extractor to find the archive after it.
 */
#include "kelpak/cli/modules.h"

#include <cstring>

#include "kelpak/sys/archsys.h"
#include "kelpak/cli/embedded_modules.h"
#include "kelpak/cli/module_kind.h"

namespace kelpak {

namespace {

// The folder of the running program, found by cutting at the last '/'; a path without one gives
// ".".
std::string ProgramFolder() {
  const std::string path = archsys::ProgramPath();
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  return archsys::ReadWholeFile(path, bytes, error);
}

bool Exists(const std::string& path) {
  archsys::FileInfo info;
  std::string error;
  return archsys::Look(path, true, info, error);
}

// Only the first problem is kept: a read error already set wins, then the size limit, then
// emptiness. With kMaxModuleSize at 131053, a module of 131053 bytes passes and one of 131054 is
// refused.
Module Checked(Module m) {
  if (m.error.empty() && m.bytes.size() > kMaxModuleSize)
    m.error = "module " + m.origin + " is " + std::to_string(m.bytes.size()) +
              " bytes: the archive after it would not be found (at most " + std::to_string(kMaxModuleSize) + ")";
  if (m.error.empty() && m.bytes.empty()) m.error = "module " + m.origin + " is empty";
  return m;
}

std::string LinuxModule(const std::string& which) {
  // "linux" or "linux-ARCH": the architecture; "" for anything else.
  if (which == "linux") return OwnLinuxArchitecture();
  // "linux-riscv" passes this prefix test but matches no entry below, so "" comes back and
  // FindModule reads the name as a file path.
  if (which.rfind("linux-", 0) != 0) return "";
  for (const char* arch : kLinuxArchitectures)
    if (which.compare(6, std::string::npos, arch) == 0) return arch;
  return "";
}

Module FindLinuxModule(const std::string& arch) {
  Module m;
  m.linux = true;
  // The exact text DescribeModule must give for a file to count as this architecture, e.g. "Linux
  // x86-64" for "x86_64".
  const std::string wanted = LinuxModuleKind(arch);
  std::string beside = ProgramFolder() + "/kelsfx-" + arch;
  // The plain name kelsfx serves only kelpak's own architecture and only when kelsfx-ARCH is
  // absent; otherwise beside keeps the kelsfx-ARCH path, which the final message names.
  if (!Exists(beside) && arch == OwnLinuxArchitecture() &&
      Exists(ProgramFolder() + "/kelsfx"))
    beside = ProgramFolder() + "/kelsfx";
  std::string error;
  if (Exists(beside)) {
    m.origin = beside;
    if (!ReadFile(beside, m.bytes, error)) {
      m.error = "cannot read the module " + beside + ": " + error;
      return m;
    }
    // A file beside kelpak is checked by the machine in its header; an embedded copy is taken as
    // built for its architecture.
    const std::string kind = DescribeModule(m.bytes.data(), m.bytes.size());
    if (kind == "unknown")
      m.error = "module " + beside + " is not a program for " + wanted;
    else if (kind != wanted)
      m.error = "module " + beside + " is for " + kind + ", not for " + wanted;
    return Checked(m);
  }
  const EmbeddedModule embedded = EmbeddedLinuxModule(arch.c_str());
  if (embedded.size > 0) {
    m.origin = "built into kelpak (kelsfx for " + wanted + ")";
    m.bytes.assign(embedded.data, embedded.data + embedded.size);
    return Checked(m);
  }
  m.error = "no " + wanted + " module: " + beside + " is missing and none was built into kelpak";
  return m;
}

}  // namespace

const char* OwnLinuxArchitecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "";
#endif
}

Module FindModule(const std::string& which) {
  Module m;
  // Tested before LinuxModule, which gives "" for "linux" on such a machine; without this, "linux"
  // would be read as a file path.
  if (which == "linux" && OwnLinuxArchitecture()[0] == 0) {
    m.error = "--sfx=linux: there is no module for the machine kelpak runs on; choose --sfx=linux-x86_64 or "
              "--sfx=linux-aarch64";
    return m;
  }
  const std::string arch = LinuxModule(which);
  if (!arch.empty()) return FindLinuxModule(arch);
  if (which != "windows") {
    m.origin = which;
    std::string error;
    if (!ReadFile(which, m.bytes, error)) {
      m.error = "cannot read the module " + which + ": " + error;
      // A misspelt architecture rather than a missing file.
      if (which.rfind("linux-", 0) == 0 && which.find('/') == std::string::npos)
        m.error = "no module " + which + ": the Linux modules are linux-x86_64 and linux-aarch64";
    }
    // A module file of our own making that starts like an ELF program is
    // the native kind.
    m.linux = m.bytes.size() > 4 && memcmp(m.bytes.data(), "\x7F" "ELF", 4) == 0;
    // A failed read leaves bytes empty, so linux is false and Checked keeps the read error instead
    // of reporting emptiness.
    return Checked(m);
  }
  const std::string beside = ProgramFolder() + "/kelsfx.exe";
  std::string error;
  if (Exists(beside)) {
    m.origin = beside;
    if (!ReadFile(beside, m.bytes, error)) m.error = "cannot read the module " + beside + ": " + error;
    return Checked(m);
  }
  const EmbeddedModule embedded = EmbeddedWindowsModule();
  if (embedded.size > 0) {
    m.origin = "built into kelpak (kelsfx.exe)";
    m.bytes.assign(embedded.data, embedded.data + embedded.size);
    return Checked(m);
  }
  m.error = "no Windows module: " + beside + " is missing and none was built into kelpak";
  return m;
}

}  // namespace kelpak
