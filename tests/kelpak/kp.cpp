/*
 * Test helpers for kelpak: private temporary folders that delete themselves, runs of a program in
 * a child process with stdin fed from a file and stdout and stderr caught in files, small file
 * utilities, reproducible pseudo-random data, removal of a volume's seal block, and a recursive
 * tree comparison. Run makes its own TempDir for the child's input and output, so runs share no
 * state. Kelpak chooses what Run starts from environment variables. CompareTrees walks both trees
 * with ListFiles, whose sorted order its duplicate check relies on.
 */
#include "kp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>

namespace kp {

// mkdtemp replaces the trailing XXXXXX in place, so the template is copied into a writable,
// zero-ended buffer. An unset or empty TMPDIR falls back to /tmp. Failure throws.
TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kelpak-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() { RemoveTree(path_); }

// Errors are ignored through ec. The iterator stops at the first one, and whatever remains is left
// to remove_all.
void RemoveTree(const std::string& path) {
  // Read-only folders made by the tests must go too.
  std::error_code ec;
  // Owner rwx is added to each real directory so that remove_all can open it and delete what is
  // inside. Links are skipped so that nothing outside the tree is changed.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

// Output goes to files that are read only after waitpid, so a child writing much cannot stall on a
// full pipe.
RunResult Run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::string& input) {
  TempDir io;
  WriteFile(io / "in", input);
  pid_t pid = fork();
  if (pid == 0) {
    // 126 means chdir failed and 127 means exec failed. They come back as r.code like any other
    // exit status.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int in = open((io / "in").c_str(), O_RDONLY);
    int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open((io / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  // For example, a child killed by SIGTERM (15) gives 143.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFile(io / "out");
  r.err = ReadFile(io / "err");
  return r;
}

// KEL_KELPAK, when set, names another kelpak to run instead of the one of
// this build (the one built for the other architecture), and
// KEL_KELPAK_EMULATOR the qemu-user program that runs it.
RunResult Kelpak(const std::vector<std::string>& args, const std::string& cwd, const std::string& input) {
  const char* other = getenv("KEL_KELPAK");
  // An empty variable counts as unset.
  if (other == nullptr || *other == 0) return Run(KELPAK_PATH, args, cwd, input);
  const char* emulator = getenv("KEL_KELPAK_EMULATOR");
  if (emulator == nullptr || *emulator == 0) return Run(other, args, cwd, input);
  std::vector<std::string> all{other};
  all.insert(all.end(), args.begin(), args.end());
  // The emulator becomes the program and the other kelpak its first argument: {"l","x.kel"} runs
  // emulator other l x.kel.
  return Run(emulator, all, cwd, input);
}

// A tab or carriage return fails. Bytes from 0x80 up pass, so UTF-8 names still count as
// printable.
bool Printable(const std::string& text) {
  for (char c : text)
    if ((uint8_t(c) < 0x20 && c != '\n') || c == 0x7f) return false;
  return true;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  // This is checked after the write, so a failed open also throws.
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A missing file reads as "", the same as an empty one.
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat means a dangling link still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void MakeDirs(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // A path that already exists is no error.
  if (ec) throw std::runtime_error("mkdir failed: " + path);
}

void SetTime(const std::string& path, time_t t) {
  struct timespec times[2] = {{t, 0}, {t, 0}};
  // The link's own times are set, not its target's. Both times become t, and the result is not
  // checked.
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide whether daylight saving time applies.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

std::string Pseudo(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  // For seed 0, x starts at 1 rather than 0, where the xorshift steps would stay at 0.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // A small alphabet with repeats: packs, but not to nothing.
    s[i] = (x % 7 == 0) ? s[i >= 40 ? i - 40 : 0] : char('a' + x % 16);
  }
  return s;
}

std::string WithoutSeal(const std::string& volume) {
  const std::string marker("Kel!\x1A\x07\x00", 7);
  // The search resumes one byte after each hit, so a marker that fails the checks does not end the
  // search.
  for (size_t at = volume.find(marker); at != std::string::npos; at = volume.find(marker, at + 1)) {
    if (at + 13 > volume.size() || uint8_t(volume[at + 9]) != 0x73) continue;
    const size_t headerSize = uint8_t(volume[at + 12]) | size_t(uint8_t(volume[at + 13])) << 8;
    const size_t seal = at + 7 + headerSize;
    if (volume.compare(seal + 7, 7, "KelSeal") != 0) break;
    // The 51 bytes from the seal's start are cut and the rest is joined around them.
    return volume.substr(0, seal) + volume.substr(seal + 51);
  }
  // This is reached when no marker qualifies, or when the first that does has no KelSeal after its
  // header.
  ADD_FAILURE() << "no seal in a volume of " << volume.size() << " bytes";
  return volume;
}

std::vector<std::string> ListFiles(const std::string& dir) {
  std::vector<std::string> names;
  // A folder that is missing or unreadable gives an empty list.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

std::string LinkTarget(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  // readlink adds no terminating zero, so exactly n bytes are taken. An error gives "".
  return n < 0 ? "" : std::string(buf, size_t(n));
}

// a is the expected entry and b the actual one. Two links compare only their targets, and anything
// else is stat'ed through links. For times, expected 1001 accepts actual 1000 or 1001 but reports
// 999 and 1002.
void Compare(const std::string& a, const std::string& b, const std::string& rel, std::string& diff) {
  struct stat sa, sb;
  // Links kept as links must lead where they led; a link that was followed
  // is compared as what it leads to.
  if (lstat(a.c_str(), &sa) == 0 && S_ISLNK(sa.st_mode) && lstat(b.c_str(), &sb) == 0 && S_ISLNK(sb.st_mode)) {
    if (LinkTarget(a) != LinkTarget(b)) diff += rel + ": link to " + LinkTarget(b) + " instead of " + LinkTarget(a) + "\n";
    return;
  }
  // An expected entry that cannot be stat'ed, such as a dangling link, is skipped.
  if (stat(a.c_str(), &sa) != 0) return;
  if (stat(b.c_str(), &sb) != 0) {
    diff += rel + ": missing\n";
    return;
  }
  if (S_ISDIR(sa.st_mode) != S_ISDIR(sb.st_mode)) {
    diff += rel + ": file and folder\n";
    return;
  }
  if (S_ISDIR(sa.st_mode)) {
    std::vector<std::string> na = ListFiles(a), nb = ListFiles(b);
    // A missing name is reported by the recursive call. binary_search needs na sorted, as
    // ListFiles returns it.
    for (const std::string& n : na) Compare(a + "/" + n, b + "/" + n, rel + "/" + n, diff);
    for (const std::string& n : nb)
      if (!std::binary_search(na.begin(), na.end(), n)) diff += rel + "/" + n + ": not expected\n";
    return;
  }
  if (ReadFile(a) != ReadFile(b)) diff += rel + ": content differs\n";
  // Only the owner's write bit is compared.
  if (bool(sa.st_mode & S_IWUSR) != bool(sb.st_mode & S_IWUSR)) diff += rel + ": read-only differs\n";
  // The archive keeps local time to two seconds, odd seconds rounded down.
  if (sb.st_mtime > sa.st_mtime || sa.st_mtime - sb.st_mtime > 1)
    diff += rel + ": time " + std::to_string(sb.st_mtime) + " instead of " + std::to_string(sa.st_mtime) + "\n";
}

}  // namespace

// Paths in the report start with ".", for example "./sub/f: missing".
std::string CompareTrees(const std::string& expected, const std::string& actual) {
  std::string diff;
  Compare(expected, actual, ".", diff);
  return diff;
}

}  // namespace kp
