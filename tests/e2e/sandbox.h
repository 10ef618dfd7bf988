// Runs the built module as a user would: an archive appended to kelsfx,
// placed in a media folder (with any further volumes), started in a fresh
// work folder with its answers on stdin, with a private temporary folder.
// Afterwards the tests read its stdout (the message list), its stderr (the
// dialogs) and every file it left behind.
//
// The same tests run against each way the module ships, chosen by the
// environment's KEL_E2E_VARIANT (ctest sets it, see CMakeLists.txt):
//   unset        the module of this machine's architecture, started directly
//   ARCH         the module of the other architecture (aarch64 on an x86-64
//                machine), started through qemu-ARCH-static; the Setup
//                programs it starts are the host's (qemu-user hands execve
//                to the kernel, so `sh install.sh` and a `#!/bin/sh` script
//                run natively)
//   old-kernel   the native module with every system call that Linux 3.2
//                (aarch64: 3.7) did not have answered ENOSYS (old_kernel/)
//   sanitized    in the sanitizer build: the same module sources over the
//                system's C library with AddressSanitizer and
//                UndefinedBehaviorSanitizer (kelsfx-sanitized), whose first
//                report ends it with SIGABRT
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kelpak/write/writer.h"
#include "tests/support/files.h"

namespace e2e {

// The eight help lines every start dialog shows first.
const std::vector<std::string>& HelpLines();

struct Node {
  bool directory = false;
  bool link = false;  // content is the target
  mode_t mode = 0;  // permission bits
  int64_t mtime = 0;
  ByteVector content;
};
// Every file and folder below root, by path relative to it ('/' between
// components); symbolic links are recorded as files holding their target.
using Tree = std::map<std::string, Node>;
Tree Snapshot(const std::string& root);

struct RunResult {
  int status = -1;  // exit code, or 1000 + signal number
  std::string out;
  std::string err;
  std::vector<std::string> lines;  // stdout by lines
  // The lines after the help text, less the last line that sums the run
  // up; empty when the help text is missing.
  std::vector<std::string> Report() const;
  // That last line ("<n> files, <bytes> bytes extracted to <folder>", or
  // "Cancelled"), "" when there is none.
  std::string Summary() const;
  std::string Describe() const;  // for failure messages
};

struct RunOptions {
  std::string input;           // stdin; a closed pipe after it
  std::vector<std::string> args;  // the program's arguments
  std::string tz = "EST5";     // the local zone (5 hours behind UTC, no summer time)
  uint64_t fileSizeLimit = 0;  // RLIMIT_FSIZE of the run, 0 for none
  std::vector<std::string> env;  // further NAME=value pairs
  // Called in the test while the module runs, with its process id; the
  // test then waits for it to end.
  std::function<void(pid_t)> during;
  // Start the program itself, not through the variant's runner.
  bool direct = false;
};

class Sandbox {
 public:
  Sandbox();
  std::string media() const { return dir_ / "media"; }
  std::string work() const { return dir_ / "work"; }
  std::string tmp() const { return dir_ / "tmp"; }

  // The module with the archive appended, as media/name (executable).
  std::string InstallSfx(const ByteVector& archive, const std::string& name = "setup.exe");
  // A plain file in media (further volumes).
  std::string AddMedia(const std::string& name, const ByteVector& bytes);
  RunResult Run(const std::string& program, const RunOptions& options = {});
  RunResult Run(const std::string& program, const std::string& input) {
    RunOptions options;
    options.input = input;
    return Run(program, options);
  }

 private:
  kt::TempDir dir_;
};

bool IsSummaryLine(const std::string& line);

// Seconds since 1970 of a DOS date and time read as local time in the
// zone "EST5".
int64_t Est5Seconds(uint32_t dosDateTime);

struct Variant {
  std::string name;    // "" for the native module
  std::string module;  // the module's file
  std::string runner;  // the program that starts it, "" to start it directly
};
const Variant& CurrentVariant();

// The bytes of the module of the current variant.
ByteVector ModuleBytes();

}  // namespace e2e
