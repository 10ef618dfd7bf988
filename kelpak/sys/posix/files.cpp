// The Linux side of the archiver's files: stat, links, folders, input
// files, temporary volumes and putting them in place.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "kelpak/sys/archsys.h"
#include "kelpak/sys/posix/stat_info.h"

namespace archsys {

std::string LastError() { return strerror(errno); }

// A folder gets the directory bit and anything else the archive bit; read-only is added when the
// owner has no write permission. For example, a file of mode 0444 gets archive and read-only, and
// one of 0644 gets archive alone.
uint32_t AttributesFromMode(unsigned mode, bool isDirectory) {
  uint32_t attributes = isDirectory ? kAttrDirectory : kAttrArchive;
  if (!(mode & S_IWUSR)) attributes |= kAttrReadOnly;
  return attributes;
}

// With follow set, a link reports what it leads to; without it, the link itself is reported. On
// failure info stays empty and error holds the reason.
bool Look(const std::string& path, bool follow, FileInfo& info, std::string& error) {
  struct stat st;
  info = {};
  if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
    error = strerror(errno);
    return false;
  }
  info = InfoFromStat(st);
  return true;
}

bool ReadLink(const std::string& path, std::string& target, std::string& error) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    error = strerror(errno);
    return false;
  }
  // lstat gives a link the length of its text as its size, and 0 falls back to 255. The extra byte
  // lets a reply that fills the whole buffer show that the link grew between the two calls. For
  // example, a 10-byte text gets an 11-byte buffer, and a reply of 10 is accepted.
  std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
  ssize_t got = readlink(path.c_str(), buf.data(), buf.size());
  if (got < 0 || size_t(got) >= buf.size()) {
    error = got < 0 ? strerror(errno) : "the link changed while it was read";
    return false;
  }
  target.assign(buf.data(), size_t(got));
  return true;
}

// Names are added to whatever names already holds, and "." and ".." are left out.
bool ListFolder(const std::string& path, std::vector<std::string>& names, std::string& error) {
  DIR* d = opendir(path.c_str());
  if (!d) {
    error = strerror(errno);
    return false;
  }
  // readdir returns null both at the end and on an error, so errno is cleared first to tell the
  // two apart.
  errno = 0;
  while (struct dirent* de = readdir(d))
    if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0) names.push_back(de->d_name);
  const bool ok = errno == 0;
  if (!ok) error = strerror(errno);
  closedir(d);
  return ok;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  // Returns an empty string when the path cannot be resolved, for example when a component does
  // not exist.
  if (!realpath(path.c_str(), buf)) return "";
  return buf;
}

// A folder that is already there counts as made, but anything else standing under the name makes
// this fail.
bool MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  struct stat st;
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EnterFolder(const std::string& path) { return chdir(path.c_str()) == 0; }

FILE* OpenFile(const std::string& path, const char* mode) { return fopen(path.c_str(), mode); }

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    error = strerror(errno);
    return false;
  }
  bytes.clear();
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  const bool ok = !ferror(f);
  if (!ok) error = strerror(errno);
  fclose(f);
  return ok;
}

int64_t FileSize(FILE* file) {
  struct stat st;
  return fstat(fileno(file), &st) == 0 ? int64_t(st.st_size) : -1;
}

bool CutFile(FILE* file, int64_t size) {
  // The flush comes first so that buffered bytes are not written past the cut afterwards. The seek
  // then leaves the stream at the new end.
  return fflush(file) == 0 && ftruncate(fileno(file), off_t(size)) == 0 && fseeko(file, off_t(size), SEEK_SET) == 0;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool SetFileTime(const std::string& path, int64_t modified) {
  // Both the access time and the modification time become modified, in whole seconds.
  struct timeval times[2] = {{time_t(modified), 0}, {time_t(modified), 0}};
  return utimes(path.c_str(), times) == 0;
}

// Only the permission bits and the setuid, setgid and sticky bits are passed on.
bool SetAttributes(const std::string& path, uint32_t, uint32_t mode) { return chmod(path.c_str(), mode & 07777) == 0; }

InputFile::~InputFile() {
  if (handle_ >= 0) close(int(handle_));
}

bool InputFile::Open(const std::string& path, bool followLink, const FileId& expected, std::string& error) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path has become a FIFO. Without
  // followLink, a link in the last component fails with ELOOP.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    error = errno == ELOOP ? "no longer a regular file (now a symbolic link)" : strerror(errno);
    return false;
  }
  struct stat st;
  // Device and inode must equal expected, so a regular file that has been put in the old one's
  // place is refused too.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)} == expected)) {
    error = "no longer the regular file it was when the inputs were looked at";
    close(fd);
    return false;
  }
  // Reads from a regular file never block; the flag has done its work.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  handle_ = fd;
  size_ = uint64_t(st.st_size);
  return true;
}

// Returns the count read, 0 at the end of the file, or -1 with error set; an interrupted read is
// simply tried again.
long InputFile::Read(uint8_t* buffer, size_t size, std::string& error) {
  for (;;) {
    ssize_t n = read(int(handle_), buffer, size);
    if (n >= 0) return long(n);
    if (errno == EINTR) continue;
    error = strerror(errno);
    return -1;
  }
}

bool InputFile::Rewind() { return lseek(int(handle_), 0, SEEK_SET) == 0; }

// ---------------------------------------------------------------- temporary volumes

namespace {

// The temporary files an interrupt removes.  A plain array the signal
// handler can walk: changed only with the signals blocked.
std::vector<std::string> temporaries;

// Blocks the signals that remove temporary files while the list changes.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// Each listed file is unlinked, then the default action comes back and the signal is raised again,
// so the process ends as the signal would have ended it.
void RemoveTemporariesAndDie(int sig) {
  for (const std::string& path : temporaries) unlink(path.c_str());
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

FILE* CreateTemporary(const std::string& finalPath, std::string& tempPath, std::string& error) {
  const size_t slash = finalPath.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : finalPath.substr(0, slash);
  const std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
  // The temporary file sits in the same folder as the final one, which keeps the later rename on
  // one file system. For example, "a/b.kpk" gives "a/.b.kpk.kelpak-XXXXXX" and "x" gives
  // "./.x.kelpak-XXXXXX".
  std::string name = dir + "/." + base + ".kelpak-XXXXXX";
  int fd;
  {
    // The file and its place in the list come into being together: a
    // signal between the two would leave the file behind.
    SignalsBlocked blocked;
    // mkstemp replaces the six X's in place, which is why the string is passed writable.
    fd = mkstemp(name.data());
    if (fd >= 0) temporaries.push_back(name);
  }
  if (fd < 0) {
    error = strerror(errno);
    return nullptr;
  }
  tempPath = name;
  FILE* file = fdopen(fd, "w+b");
  if (!file) {
    error = strerror(errno);
    close(fd);
  }
  return file;
}

// Only the first matching entry goes, and it goes with the signals blocked so the handler never
// walks a list halfway through a change.
void ForgetTemporary(const std::string& tempPath) {
  SignalsBlocked blocked;
  for (size_t i = 0; i < temporaries.size(); ++i)
    if (temporaries[i] == tempPath) {
      temporaries.erase(temporaries.begin() + long(i));
      break;
    }
}

// The mask holds all three signals, so a second one waits while the handler runs and arrives only
// once the handler's raise has put the default action back.
void RemoveTemporariesOnInterrupt() {
  struct sigaction action = {};
  action.sa_handler = RemoveTemporariesAndDie;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

uint32_t NewFileMode(bool executable) {
  // The umask can only be read by setting it, so it is set to 0 and put straight back. With a mask
  // of 022, this gives 0755 for an executable and 0644 otherwise.
  const mode_t mask = umask(0);
  umask(mask);
  return (executable ? 0777 : 0666) & ~mask;
}

bool PutInPlace(const std::string& tempPath, const std::string& finalPath, uint32_t mode) {
  // The mode is set before the rename so the file never appears under its final name with the
  // temporary file's 0600; rename replaces any file already at finalPath.
  return chmod(tempPath.c_str(), mode & 07777) == 0 && rename(tempPath.c_str(), finalPath.c_str()) == 0;
}

}  // namespace archsys
