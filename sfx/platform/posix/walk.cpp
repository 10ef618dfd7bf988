// The walk from the current folder, one folder at a time.
#include "sfx/platform/posix/walk.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder the latest walk ended in, kept open: entries come folder by
// folder, so most names need no walk at all.  An open folder is the folder
// itself, not its name, so keeping it trusts nothing that can change.
struct WalkedFolder {
  int fdPlusOne;       // the descriptor plus one, 0 for none (so that the record lives in .bss)
  dev_t device;        // the current folder it was reached from
  ino_t inode;
  int length;          // its name: the folder part of the names walked
  char name[kHostPathSize];
};
WalkedFolder Kept;

int IsDotDot(const char* p, int n) { return n == 2 && p[0] == '.' && p[1] == '.'; }

// A link's text that stays below the folder the link is in: relative, with
// no ".." among its components.  Such a link is followed by walking its
// text from that folder, one folder at a time like any name; no other link
// is followed at all, so none can lead out.
int StaysBelow(const char* text, int n) {
  if (n == 0 || text[0] == '/') return 0;
  int start = 0;
  for (int i = 0; i <= n; i++) {
    if (i < n && text[i] != '/') continue;
    if (IsDotDot(text + start, i - start)) return 0;
    start = i + 1;
  }
  return 1;
}

// At most this many links on the way of one name: a link that leads to
// itself ends there.
constexpr int kMostLinks = 16;

int WalkComponents(int* fd, const char* path, int n, int* links);

// Goes from the folder *fd (AT_FDCWD or a descriptor this walk owns) into
// its folder component; on failure *fd is closed and -1 returned.
int StepInto(int* fd, const char* component, int* links) {
  int next;
  do {
    next = openat(*fd, component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (next < 0 && errno == EINTR);
  if (next < 0 && (errno == ELOOP || errno == ENOTDIR) && *links > 0) {
    char text[kHostPathSize];
    ssize_t length = readlinkat(*fd, component, text, sizeof text - 1);
    if (length > 0 && StaysBelow(text, int(length))) {
      (*links)--;
      text[length] = 0;
      next = *fd == AT_FDCWD ? AT_FDCWD : fcntl(*fd, F_DUPFD_CLOEXEC, 0);
      if (next != -1 && WalkComponents(&next, text, int(length), links) != 0) next = -1;
    } else {
      errno = ELOOP;
    }
  }
  int saved = errno;
  if (*fd >= 0) close(*fd);
  *fd = next;
  errno = saved;
  return next == -1 ? -1 : 0;
}

// Walks the folders of path (n bytes) from *fd, as StepInto does.
int WalkComponents(int* fd, const char* path, int n, int* links) {
  int start = 0;
  while (start < n) {
    int end = start;
    while (end < n && path[end] != '/') end++;
    int length = end - start;
    if (length > 0 && !(length == 1 && path[start] == '.')) {
      char component[kHostPathSize];
      for (int i = 0; i < length; i++) component[i] = path[start + i];
      component[length] = 0;
      if (StepInto(fd, component, links) != 0) return -1;
    }
    start = end + 1;
  }
  return 0;
}

}  // namespace

void ForgetWalkedFolder() {
  if (Kept.fdPlusOne != 0) close(Kept.fdPlusOne - 1);
  Kept.fdPlusOne = 0;
  Kept.length = 0;
}

int WalkName(char* host, WalkedName* out) {
  out->folder = AT_FDCWD;
  out->leaf = host;
  if (host[0] == '/') return 0;
  int last = -1;
  int length = 0;
  for (; host[length] != 0; length++) {}
  // "a/b/" names the folder b.
  while (length > 1 && host[length - 1] == '/') host[--length] = 0;
  for (int i = 0; i < length; i++)
    if (host[i] == '/') last = i;
  if (last < 0) return 0;  // a name in the current folder itself
  out->leaf = host + last + 1;
  if (IsDotDot(out->leaf, length - last - 1)) {
    errno = EACCES;
    return -1;
  }
  int folderLength = last;
  struct stat here;
  if (stat(".", &here) != 0) return -1;
  if (Kept.fdPlusOne != 0) {
    int same = Kept.length == folderLength && Kept.device == here.st_dev && Kept.inode == here.st_ino;
    for (int i = 0; same && i < folderLength; i++) same = Kept.name[i] == host[i];
    if (same) {
      out->folder = Kept.fdPlusOne - 1;
      return 0;
    }
  }
  int fd = AT_FDCWD;
  int links = kMostLinks;
  if (WalkComponents(&fd, host, folderLength, &links) != 0) return -1;
  if (fd == AT_FDCWD) return 0;  // only "." on the way
  ForgetWalkedFolder();
  Kept.fdPlusOne = fd + 1;
  Kept.device = here.st_dev;
  Kept.inode = here.st_ino;
  Kept.length = folderLength;
  for (int i = 0; i < folderLength; i++) Kept.name[i] = host[i];
  out->folder = fd;
  return 0;
}
