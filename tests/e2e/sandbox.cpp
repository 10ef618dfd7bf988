/*
 * Runs the module as the e2e tests need it. A Sandbox owns a temporary folder with media, work and
 * tmp subfolders. InstallSfx puts the module bytes of the current variant in front of an archive.
 * Run forks the program with its answers already waiting on stdin, a fixed environment and an
 * optional file-size limit, and reads stdout and stderr until both close. RunResult splits stdout
 * into lines, from which Report and Summary take the message list and the closing line, and
 * Snapshot records what the run left on disk.
 */
#include "tests/e2e/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

namespace e2e {

const std::vector<std::string>& HelpLines() {
  static const std::vector<std::string> lines = {
      "   Press Enter to extract into the folder shown.",
      "",
      "   To extract elsewhere, type the folder and press Enter.",
      "A missing folder is created, ~ is your home folder.",
      "",
      "   Ctrl-C or Ctrl-D cancels. Run the program with",
      "--help to see the switches for installing without",
      "questions.",
  };
  return lines;
}

namespace {

// Recursive walk that fills tree with paths relative to root; an empty relative means root itself.
// lstat keeps symbolic links unfollowed, and entries that vanish or a folder that cannot be opened
// are skipped silently.
void Walk(const std::string& root, const std::string& relative, Tree& tree) {
  std::string path = relative.empty() ? root : root + "/" + relative;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string rel = relative.empty() ? name : relative + "/" + name;
    std::string full = root + "/" + rel;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) continue;
    Node node;
    node.mode = st.st_mode & 07777;
    node.mtime = st.st_mtime;
    if (S_ISDIR(st.st_mode)) {
      node.directory = true;
      tree[rel] = node;
      Walk(root, rel, tree);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      // readlink adds no terminator and fails with -1, so only the n bytes it returned are kept,
      // or none on failure; targets longer than 4096 bytes are cut.
      ssize_t n = readlink(full.c_str(), target, sizeof target);
      node.content.assign(target, target + (n > 0 ? n : 0));
      node.link = true;
      tree[rel] = node;
    } else {
      node.content = kt::ReadFileBytes(full);
      tree[rel] = node;
    }
  }
  closedir(dir);
}

}  // namespace

Tree Snapshot(const std::string& root) {
  Tree tree;
  Walk(root, "", tree);
  return tree;
}

// The first help.size() lines must equal HelpLines() exactly, or the result is empty. For example,
// the eight help lines, then "Extracting a.txt", then "1 file, 6 bytes extracted to /w" give
// {"Extracting a.txt"}.
std::vector<std::string> RunResult::Report() const {
  const auto& help = HelpLines();
  if (lines.size() < help.size()) return {};
  for (size_t i = 0; i < help.size(); i++)
    if (lines[i] != help[i]) return {};
  auto end = lines.end();
  // The summary is dropped only when at least one line follows the help text, so end[-1] never
  // reaches back into the help lines.
  if (end != lines.begin() + long(help.size()) && IsSummaryLine(end[-1])) --end;
  return std::vector<std::string>(lines.begin() + long(help.size()), end);
}

bool IsSummaryLine(const std::string& line) {
  // "Cancelled" is a summary. Otherwise the line needs " bytes extracted to " plus either " files,
  // " anywhere or a "1 file, " prefix.
  return line == "Cancelled" ||
         ((line.find(" files, ") != std::string::npos || line.rfind("1 file, ", 0) == 0) &&
          line.find(" bytes extracted to ") != std::string::npos);
}

std::string RunResult::Summary() const {
  return !lines.empty() && IsSummaryLine(lines.back()) ? lines.back() : "";
}

std::string RunResult::Describe() const {
  std::ostringstream s;
  s << "status " << status << "\n--- stdout\n" << out << "--- stderr\n" << err << "---";
  return s.str();
}

Sandbox::Sandbox() {
  // Failures are ignored here; a missing folder shows up later as a failed chdir (status 120) or a
  // failed write.
  mkdir(media().c_str(), 0755);
  mkdir(work().c_str(), 0755);
  mkdir(tmp().c_str(), 0755);
}

const Variant& CurrentVariant() {
  // Evaluated once per test process. An unknown non-empty KEL_E2E_VARIANT aborts, so a misspelt
  // variant cannot silently test the native module.
  static const Variant variant = [] {
    const char* name = getenv("KEL_E2E_VARIANT");
    Variant v;
    v.name = name != nullptr ? name : "";
    v.module = KELSFX_PATH;
#ifdef FOREIGN_ARCH
    if (v.name == FOREIGN_ARCH) {
      v.module = KELSFX_FOREIGN_PATH;
      v.runner = QEMU_FOREIGN_PATH;
      return v;
    }
#endif
#ifdef KELSFX_SANITIZED_PATH
    if (v.name == "sanitized") {
      v.module = KELSFX_SANITIZED_PATH;
      return v;
    }
#endif
    if (v.name == "old-kernel") {
      v.runner = OLD_KERNEL_PATH;
    } else if (!v.name.empty()) {
      abort();
    }
    return v;
  }();
  return variant;
}

ByteVector ModuleBytes() {
  // The file is read once and cached; each call returns a copy, which InstallSfx then extends.
  static const ByteVector bytes = kt::ReadFileBytes(CurrentVariant().module);
  return bytes;
}

std::string Sandbox::InstallSfx(const ByteVector& archive, const std::string& name) {
  ByteVector bytes = ModuleBytes();
  bytes.insert(bytes.end(), archive.begin(), archive.end());
  std::string path = media() + "/" + name;
  kt::WriteFileBytes(path, bytes);
  chmod(path.c_str(), 0755);
  return path;
}

std::string Sandbox::AddMedia(const std::string& name, const ByteVector& bytes) {
  std::string path = media() + "/" + name;
  kt::WriteFileBytes(path, bytes);
  return path;
}

RunResult Sandbox::Run(const std::string& program, const RunOptions& options) {
  // stdout and stderr are pipes read to their end: a Setup command the
  // module started inherits them, so the end comes when it is done too.
  int out[2];
  int err[2];
  int in[2];
  // O_CLOEXEC keeps stray pipe ends out of the module after exec; dup2 onto 0, 1 and 2 clears the
  // flag on those three.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) abort();
  // The answers are written into the pipe before the run: they are far
  // below its capacity.
  if (options.input.size() > 60000) abort();
  if (write(in[1], options.input.data(), options.input.size()) != ssize_t(options.input.size())) abort();
  // Closing the write end lets the module see end of input once the answers are used up.
  close(in[1]);

  // A variable the test gives replaces the default of that name (each name
  // once: runners differ in which of two they keep).
  std::vector<std::string> env = {"TMPDIR=" + tmp(), "TZ=" + options.tz, "LC_ALL=C",
                                  "PATH=/usr/bin:/bin", "HOME=" + (dir_ / "home")};
  for (const auto& e : options.env) {
    // The prefix includes the '=': "TZ=UTC" has the prefix "TZ=" and replaces the default
    // "TZ=EST5", while "TZX=1" replaces nothing and is appended.
    const std::string name = e.substr(0, e.find('=') + 1);
    bool replaced = false;
    for (auto& d : env)
      if (d.compare(0, name.size(), name) == 0) d = e, replaced = true;
    if (!replaced) env.push_back(e);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string programCopy = program;
  std::vector<std::string> args = options.args;
  // The variant's runner starts the program it is given with the rest of
  // the arguments: argv[0] of the module is the program's path either way.
  std::string runner = options.direct ? "" : CurrentVariant().runner;
  std::vector<char*> argv;
  // With a runner, the runner is argv[0] and the program becomes its first argument.
  if (!runner.empty()) argv.push_back(runner.data());
  argv.push_back(programCopy.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string workPath = work();

  pid_t child = fork();
  if (child == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Statuses 120 and 121 mark a child that failed before the module ever ran.
    if (chdir(workPath.c_str()) != 0) _exit(120);
    umask(022);
    if (options.fileSizeLimit != 0) {
      struct rlimit limit = {options.fileSizeLimit, options.fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails instead of killing
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(121);
  }
  // The parent must drop its copies of the child's ends, or the reads below would never see end of
  // file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // stdout and stderr are not drained until during returns, so output beyond the pipe capacity
  // stalls the module meanwhile.
  if (options.during) options.during(child);
  RunResult result;
  std::string* texts[2] = {&result.out, &result.err};
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      // A read of 0 or an error retires that stream; the loop ends when both are retired.
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, size_t(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        open--;
      }
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  // A signal death is offset so it cannot collide with an exit code: SIGKILL (9) gives 1009.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
  return result;
}

int64_t Est5Seconds(uint32_t dosDateTime) {
  // The DOS packing is: the date in the high half with year-1980 in 7 bits, month in 4 and day in
  // 5, then the time with hour in 5 bits, minute in 6 and seconds/2 in 5.
  uint32_t date = dosDateTime >> 16;
  uint32_t time = dosDateTime & 0xFFFF;
  struct tm t = {};
  t.tm_year = int(1980 + (date >> 9)) - 1900;
  t.tm_mon = int((date >> 5) & 15) - 1;
  t.tm_mday = int(date & 31);
  t.tm_hour = int(time >> 11);
  t.tm_min = int((time >> 5) & 63);
  t.tm_sec = int(time & 31) * 2;
  // timegm reads the fields as UTC; EST5 is 5 hours behind, so 18000 seconds are added. 2020-05-17
  // 13:45 becomes timegm of that moment plus 18000.
  return int64_t(timegm(&t)) + 5 * 3600;
}

}  // namespace e2e
