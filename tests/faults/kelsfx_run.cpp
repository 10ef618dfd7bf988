/*
 * Builds a temporary tree with media, work/dest and tmp folders, and installs the module there
 * with the first volume appended and later volumes beside it. Run starts that program as a child
 * process with stdin, stdout and stderr tied to files under the root, then returns the exit status
 * and the captured text. Files snapshots a folder's regular files. Install comes before Run, and
 * ClearWork empties the destination between runs.
 */
#include "tests/faults/kelsfx_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace faults {

namespace {

// A file that cannot be opened yields an empty vector.
ByteVector ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteVector((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const ByteVector& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string Text(const std::string& path) {
  ByteVector b = ReadAll(path);
  return std::string(b.begin(), b.end());
}

}  // namespace

bool HaveKelsfx() {
#ifdef KELSFX_PATH
  return fs::exists(KELSFX_PATH);
#else
  return false;
#endif
}

// Counts lines that begin with "! " by jumping from one line start to the next; a last line
// without a newline is still checked. For example, "ok\n! a\n! b" gives 2.
int KelsfxRun::ErrorLines() const {
  int n = 0;
  for (size_t at = 0; at < out.size();) {
    if (out.compare(at, 2, "! ") == 0) n++;
    size_t next = out.find('\n', at);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return n;
}

// The leading "\n" lets the first line match. The line must end with a newline, so an unterminated
// last line is never found.
bool KelsfxRun::Shows(const std::string& line) const { return ("\n" + out).find("\n" + line + "\n") != std::string::npos; }

KelsfxBox::KelsfxBox() {
  char pattern[] = "/tmp/kelfaults.XXXXXX";
  // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder.
  root_ = mkdtemp(pattern);
  fs::create_directories(root_ + "/media");
  fs::create_directories(root_ + "/work/dest");
  fs::create_directories(root_ + "/tmp");
}

KelsfxBox::~KelsfxBox() {
  std::error_code ec;
  // Adds owner rights to the root so remove_all can list and delete it even if its mode was
  // narrowed. The error_code overloads keep the destructor from throwing.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

void KelsfxBox::Install(const std::vector<ByteVector>& volumes) {
#ifdef KELSFX_PATH
  ByteVector sfx = ReadAll(KELSFX_PATH);
#else
  ByteVector sfx;
#endif
  // volumes must not be empty. Without KELSFX_PATH, the program is only the archive bytes.
  sfx.insert(sfx.end(), volumes[0].begin(), volumes[0].end());
  // Removes anything from an earlier Install, so a longer volume set leaves no stale volumes
  // behind.
  for (const auto& e : fs::directory_iterator(media())) fs::remove_all(e.path());
  WriteAll(media() + "/setup.exe", sfx);
  chmod((media() + "/setup.exe").c_str(), 0755);
  for (size_t i = 1; i < volumes.size(); i++) {
    char name[32];
    // Volume i is named with i-1 in two digits: 1 becomes setup.k00 and 12 becomes setup.k11.
    snprintf(name, sizeof name, "/setup.k%02u", unsigned(i - 1));
    WriteAll(media() + name, volumes[i]);
  }
}

void KelsfxBox::ClearWork() {
  fs::remove_all(root_ + "/work");
  fs::create_directories(work());
}

KelsfxRun KelsfxBox::Run(const std::string& input, uint64_t fileSizeLimit) {
  std::string in = root_ + "/stdin", out = root_ + "/stdout", err = root_ + "/stderr";
  WriteAll(in, ByteVector(input.begin(), input.end()));
  std::string program = media() + "/setup.exe";
  std::string tmp = "TMPDIR=" + root_ + "/tmp";
  fflush(nullptr);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  // The child sees only these three variables.
  char* envp[] = {const_cast<char*>(tmp.c_str()), const_cast<char*>("TZ=UTC"), const_cast<char*>("LANG=C"), nullptr};
  pid_t pid = -1;
  if (fileSizeLimit == 0) {
    // Without a limit to set, spawn: a fork of a test process under the
    // sanitizers copies its large mappings and costs far more.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, work().c_str());
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // If spawn fails, the result keeps its default status of -1 and empty text.
    if (pid < 0) return KelsfxRun{};
  } else {
    pid = fork();
  }
  // Only a forked child gets here with pid 0. Exit codes 120 (chdir failed) and 121 (exec failed)
  // tell those failures apart in the status.
  if (pid == 0) {
    if (chdir(work().c_str()) != 0) _exit(120);
    int i = open(in.c_str(), O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
        e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    if (fileSizeLimit != 0) {
      // A full disk: writes past the limit fail instead of ending the
      // process.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
      // Soft and hard limits are equal, so the child cannot raise its limit.
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execve(program.c_str(), argv, envp);
    _exit(121);
  }
  int status = 0;
  // Retries when waitpid fails, for example when a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0) {
  }
  KelsfxRun r;
  // A child killed by signal 11 reports 1011.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  r.out = Text(out);
  r.err = Text(err);
  return r;
}

std::map<std::string, ByteVector> KelsfxBox::Files(const std::string& under) const {
  std::map<std::string, ByteVector> files;
  // is_regular_file follows links, so a link to a regular file is included and read through. Keys
  // are relative: under/a/b.txt becomes "a/b.txt".
  for (const auto& e : fs::recursive_directory_iterator(under)) {
    if (!e.is_regular_file()) continue;
    files[fs::relative(e.path(), under).string()] = ReadAll(e.path().string());
  }
  return files;
}

}  // namespace faults
