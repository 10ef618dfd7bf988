// The Linux side of extraction: every name is reached from the destination,
// held open, one folder at a time with openat and O_NOFOLLOW, so that a
// folder swapped for a link while files come out sends nothing elsewhere.
// A link on the way is followed only when its text stays below the folder
// it is in (relative, no ".."), walked the same way; any other is refused
// where it stands.  Files are created new (O_EXCL) under a name of their
// own, checked to be regular files, and given their mode and time through
// their descriptor before they take their name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "kelpak/sys/archsys.h"
#include "kelpak/sys/posix/stat_info.h"

namespace archsys {

bool NamesAreBytes() { return true; }
bool NamesFollowWindowsRules() { return false; }
bool CanMakeLinks() { return true; }

// The destination, and the folder the latest name was reached in, kept
// open: entries come folder by folder, so most names need no walk at all.
// An open folder is the folder itself, not its name, so keeping it trusts
// nothing that can change.
struct Destination::Held {
  int fd = -1;
  mode_t umask = 022;
  int keptFd = -1;
  std::string keptName;  // the folder part of the names it serves

  ~Held() {
    if (keptFd >= 0) close(keptFd);
    if (fd >= 0) close(fd);
  }
  void Keep(const std::string& name, int folder) {
    if (keptFd >= 0) close(keptFd);
    keptFd = folder;
    keptName = name;
  }
  // The folder part of name, opened (the descriptor stays the record's), and
  // its last component; false with errno set.
  bool Reach(const std::string& name, int& folder, std::string& leaf);
};

namespace {

// At most this many links on the way of one name: a link that leads to
// itself ends there.
constexpr int kMostLinks = 16;

bool StaysBelow(const std::string& text) {
  if (text.empty() || text[0] == '/') return false;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(text.find('/', start), text.size());
    if (text.compare(start, end - start, "..") == 0) return false;
    if (end == text.size()) return true;
    start = end + 1;
  }
}

bool WalkFolders(int* fd, const std::string& path, int* links);

// From the folder *fd (owned) into its folder component; on failure *fd is
// closed, -1 and errno set.
bool StepInto(int* fd, const std::string& component, int* links) {
  int next;
  do {
    next = openat(*fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (next < 0 && errno == EINTR);
  if (next < 0 && (errno == ELOOP || errno == ENOTDIR) && *links > 0) {
    char text[4096];
    const ssize_t length = readlinkat(*fd, component.c_str(), text, sizeof text);
    if (length > 0 && size_t(length) < sizeof text && StaysBelow(std::string(text, size_t(length)))) {
      --*links;
      next = fcntl(*fd, F_DUPFD_CLOEXEC, 0);
      if (next >= 0 && !WalkFolders(&next, std::string(text, size_t(length)), links)) next = -1;
    } else {
      errno = ELOOP;
    }
  }
  const int saved = errno;
  close(*fd);
  *fd = next;
  errno = saved;
  return next >= 0;
}

bool WalkFolders(int* fd, const std::string& path, int* links) {
  size_t start = 0;
  while (start < path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string component = path.substr(start, end - start);
    if (!component.empty() && component != "." && !StepInto(fd, component, links)) return false;
    start = end + 1;
  }
  return true;
}

// The reason of the last failure; a link the walk would not follow reads
// as what it is.
std::string Reason() {
  return errno == ELOOP ? "a symbolic link on the way leads out of the destination" : strerror(errno);
}

// Six letters for a name of the extraction's own.
std::string Tag() {
  static std::minstd_rand tags{std::random_device{}()};
  char tag[16];
  snprintf(tag, sizeof tag, "%06x", unsigned(tags()) & 0xFFFFFF);
  return tag;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int& get() { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool Destination::Held::Reach(const std::string& name, int& folder, std::string& leaf) {
  const size_t slash = name.find_last_of('/');
  leaf = slash == std::string::npos ? name : name.substr(slash + 1);
  if (slash == std::string::npos) {
    folder = fd;
    return true;
  }
  const std::string part = name.substr(0, slash);
  if (keptFd < 0 || part != keptName) {
    int walked = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    int links = kMostLinks;
    if (walked < 0 || !WalkFolders(&walked, part, &links)) return false;
    Keep(part, walked);
  }
  folder = keptFd;
  return true;
}

Destination::Destination() : held_(new Held) {}

Destination::~Destination() { delete held_; }

bool Destination::Open(const std::string& path, std::string& error) {
  // The destination itself is the user's: followed as written, links and all.
  std::string made;
  size_t at = 0;
  while (at <= path.size()) {
    const size_t slash = std::min(path.find('/', at), path.size());
    made = path.substr(0, slash);
    if (!made.empty() && mkdir(made.c_str(), 0777) != 0 && errno != EEXIST) break;
    at = slash + 1;
  }
  held_->umask = umask(0);
  umask(held_->umask);
  held_->fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (held_->fd < 0) error = strerror(errno);
  return held_->fd >= 0;
}

bool Destination::Look(const std::string& name, FileInfo& info, std::string& error) {
  info = {};
  int folder;
  std::string leaf;
  struct stat st;
  if (!held_->Reach(name, folder, leaf) || fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    error = Reason();
    return false;
  }
  info = InfoFromStat(st);
  return true;
}

bool Destination::MakeFolders(const std::string& name, std::string& error) {
  if (held_->keptFd >= 0 && name == held_->keptName) return true;
  int fd = fcntl(held_->fd, F_DUPFD_CLOEXEC, 0);
  int links = kMostLinks;
  size_t start = 0;
  while (fd >= 0 && start < name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string component = name.substr(start, end - start);
    if (mkdirat(fd, component.c_str(), 0777) != 0 && errno != EEXIST) break;
    if (!StepInto(&fd, component, &links)) break;
    start = end + 1;
  }
  if (fd >= 0 && start >= name.size()) {
    held_->Keep(name, fd);
    return true;
  }
  error = Reason();
  if (fd >= 0) close(fd);
  return false;
}

bool Destination::CreateOutput(const std::string& name, OutputFile& out, std::string& error) {
  out.Drop();
  const size_t slash = name.find_last_of('/');
  const std::string folderName = slash == std::string::npos ? "" : name.substr(0, slash);
  if (!folderName.empty() && !MakeFolders(folderName, error)) return false;
  int reached;
  std::string leaf;
  if (!held_->Reach(name, reached, leaf)) {
    error = Reason();
    return false;
  }
  // The file's own copy of its folder: it takes its name there, whatever
  // the names on the way lead to by then.
  Fd folder(fcntl(reached, F_DUPFD_CLOEXEC, 0));
  if (folder.get() < 0) {
    error = Reason();
    return false;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = "." + leaf.substr(0, 200) + ".kelpak-" + Tag();
    const int fd = openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      error = Reason();
      return false;
    }
    // Made new with O_EXCL, it is a regular file; checked all the same, as
    // nothing but one is ever written to.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      unlinkat(folder.get(), temp.c_str(), 0);
      error = "not a regular file";
      return false;
    }
    out.handle_ = fd;
    out.folderHandle_ = folder.get();
    folder.get() = -1;
    out.owner_ = this;
    out.folder_ = folderName;
    out.leaf_ = leaf;
    out.temp_ = temp;
    return true;
  }
  error = "no free name for the file";
  return false;
}

bool Destination::MakeLink(const std::string& name, const std::string& target, bool replace, std::string& error) {
  int folder;
  std::string leaf;
  if (!held_->Reach(name, folder, leaf)) {
    error = Reason();
    return false;
  }
  if (!replace) {
    if (symlinkat(target.c_str(), folder, leaf.c_str()) == 0) return true;
    error = Reason();
    return false;
  }
  // Made under a name of its own, then renamed over the file: the name
  // never stands empty, and never leads anywhere else.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = "." + leaf.substr(0, 200) + ".kelpak-" + Tag();
    if (symlinkat(target.c_str(), folder, temp.c_str()) != 0) {
      if (errno == EEXIST) continue;
      break;
    }
    if (renameat(folder, temp.c_str(), folder, leaf.c_str()) == 0) return true;
    const int saved = errno;
    unlinkat(folder, temp.c_str(), 0);
    errno = saved;
    break;
  }
  error = Reason();
  return false;
}

bool OutputFile::Write(const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(int(handle_), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

bool OutputFile::Keep(int64_t modified, uint32_t, uint32_t mode, bool replace, std::string& error) {
  const int fd = int(handle_);
  const int folder = int(folderHandle_);
  const struct timespec times[2] = {{time_t(modified), 0}, {time_t(modified), 0}};
  bool ok = fchmod(fd, mode_t(mode & 0777) & ~owner_->held_->umask) == 0 && futimens(fd, times) == 0;
  ok = close(fd) == 0 && ok;
  handle_ = -1;
  if (ok && replace) {
    // rename never puts a file in a folder's place.
    ok = renameat(folder, temp_.c_str(), folder, leaf_.c_str()) == 0;
  } else if (ok) {
    // Only where nothing is: a link made by now in the name's place stays,
    // and nothing is written through it.  A file system without the flag
    // takes a hard link and the removal of the file's own name instead.
    ok = renameat2(folder, temp_.c_str(), folder, leaf_.c_str(), RENAME_NOREPLACE) == 0;
    if (!ok && (errno == EINVAL || errno == ENOSYS)) {
      ok = linkat(folder, temp_.c_str(), folder, leaf_.c_str(), 0) == 0;
      if (ok) unlinkat(folder, temp_.c_str(), 0);
    }
  }
  if (ok) {
    temp_.clear();
    Drop();
    return true;
  }
  error = Reason();
  Drop();
  return false;
}

void OutputFile::Drop() {
  if (handle_ != -1) close(int(handle_));
  handle_ = -1;
  if (folderHandle_ != -1) {
    if (!temp_.empty()) unlinkat(int(folderHandle_), temp_.c_str(), 0);
    close(int(folderHandle_));
  }
  folderHandle_ = -1;
  temp_.clear();
}

}  // namespace archsys
