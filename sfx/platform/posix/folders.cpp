// Names and folders of the posix layer: attributes, folders, the module's
// own path, the current and temporary folders, and the TempMode folder.
//
// Attributes: of the system's attribute bits only read-only (0x01) has a
// meaning here; it maps to the write bits of a file.  Folders keep their
// permissions, or nothing could be extracted into a folder marked read-only.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "sfx/platform/platform.h"
#include "sfx/platform/posix/files.h"
#include "sfx/platform/posix/paths.h"
#include "sfx/platform/posix/walk.h"

namespace {

constexpr uint32_t kReadOnly = 0x01;
constexpr uint32_t kDirectory = 0x10;
constexpr uint32_t kArchive = 0x20;

// The write bits a new file gets under the process's umask.
mode_t WriteBits() { return 0222 & ~ProcessUmask(); }

// Local DOS date and time of a file time; 0 outside the years 1980..2107.
uint32_t DosDateTime(time_t when) {
  struct tm t;
  if (localtime_r(&when, &t) == nullptr) return 0;
  if (t.tm_year < 80 || t.tm_year > 207) return 0;
  uint32_t date = uint32_t(t.tm_year - 80) << 9 | uint32_t(t.tm_mon + 1) << 5 | uint32_t(t.tm_mday);
  uint32_t time = uint32_t(t.tm_hour) << 11 | uint32_t(t.tm_min) << 5 | uint32_t(t.tm_sec / 2);
  return date << 16 | time;
}

// stat() of a system name (below the current folder by the walk); a
// dangling symbolic link still counts as something of that name.
int StatName(const char* name, struct stat* st) {
  char host[kHostPathSize];
  WalkedName walked;
  if (ToHostPath(name, host, sizeof host) < 0 || WalkName(host, &walked) != 0) return -1;
  if (fstatat(walked.folder, walked.leaf, st, 0) == 0) return 0;
  return fstatat(walked.folder, walked.leaf, st, AT_SYMLINK_NOFOLLOW);
}

// Changes the mode of a regular file or a folder reached by the walk, never
// what a link there leads to: the name is opened without following a link
// (and without waiting, should it be a FIFO) and changed through the open
// file.  A file this user cannot open (no read permission) is changed by
// name after a look that it is no link.
int ChangeMode(const WalkedName& walked, mode_t mode) {
  int fd = openat(walked.folder, walked.leaf, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st;
    int result = -1;
    if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) result = fchmod(fd, mode);
    close(fd);
    return result;
  }
  if (errno != EACCES) return -1;
  struct stat st;
  if (fstatat(walked.folder, walked.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) return -1;
  return fchmodat(walked.folder, walked.leaf, mode, 0);
}

// Makes the folder name (in dirfd) accessible to its owner, never through a
// link.  The C library does that through /proc; where there is none (an
// empty root), the name is looked at once more and changed only when it is
// a folder: the removal works inside a folder private to this user, where
// nobody else can put a link in its place.
int MakeAccessible(int dirfd, const char* name) {
  if (fchmodat(dirfd, name, 0700, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return -1;
  return fchmodat(dirfd, name, 0700, 0);
}

// Removes everything inside the open folder fd, then closes it.  Symbolic
// links are removed as links, never followed.
void RemoveContents(int fd) {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  // Files and folders that a setup left read-only must go too.
  fchmod(fd, 0700);
  while (struct dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    struct stat st;
    if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // A folder a setup made unreadable is opened all the same: made
      // accessible first, the link-free way (a link there fails).
      if ((st.st_mode & 0700) != 0700) MakeAccessible(fd, name);
      int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) RemoveContents(child);
      unlinkat(fd, name, AT_REMOVEDIR);
    } else {
      unlinkat(fd, name, 0);
    }
  }
  closedir(dir);
}

}  // namespace

uint32_t PlatGetAttributes(const char* name) {
  struct stat st;
  if (StatName(name, &st) != 0) return PLAT_NO_ATTRIBUTES;
  if (S_ISDIR(st.st_mode)) return kDirectory;
  return (st.st_mode & 0222) == 0 ? kArchive | kReadOnly : kArchive;
}

void PlatSetAttributes(const char* name, uint32_t attributes) {
  char host[kHostPathSize];
  if (ToHostPath(name, host, sizeof host) < 0) return;
  // The file just created needs no look when its mode stays as it is.
  if (IsLastCreated(host)) {
    mode_t mode = LastCreated.mode;
    mode_t wanted = (attributes & kReadOnly) ? mode & ~mode_t(0222) : mode | WriteBits();
    if (wanted == mode) return;
  }
  WalkedName walked;
  struct stat st;
  if (WalkName(host, &walked) != 0 || fstatat(walked.folder, walked.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return;
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = (attributes & kReadOnly) ? mode & ~mode_t(0222) : mode | WriteBits();
  if (wanted != mode && ChangeMode(walked, wanted) == 0 && IsLastCreated(host)) LastCreated.mode = wanted;
}

void PlatSetPermissions(const char* name, uint32_t mode) {
  char host[kHostPathSize];
  if (ToHostPath(name, host, sizeof host) < 0) return;
  mode_t wanted = mode_t(mode & 0777) & ~ProcessUmask();
  // The file just extracted usually has these permissions already.
  if (IsLastCreated(host) && LastCreated.mode == wanted) return;
  WalkedName walked;
  if (WalkName(host, &walked) != 0) return;
  if (ChangeMode(walked, wanted) == 0 && IsLastCreated(host)) LastCreated.mode = wanted;
}

int PlatCreateDirectory(const char* name) {
  char host[kHostPathSize];
  WalkedName walked;
  if (ToHostPath(name, host, sizeof host) < 0 || WalkName(host, &walked) != 0) return PLAT_CREATE_FAILED;
  if (mkdirat(walked.folder, walked.leaf, 0777) == 0) return PLAT_CREATED;
  return errno == EEXIST ? PLAT_ALREADY_EXISTS : PLAT_CREATE_FAILED;
}

int PlatDeleteFile(const char* name) {
  char host[kHostPathSize];
  WalkedName walked;
  if (ToHostPath(name, host, sizeof host) < 0 || WalkName(host, &walked) != 0) return -1;
  struct stat st;
  // Deleting a file never removes a folder of that name.
  if (fstatat(walked.folder, walked.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) return -1;
  if (IsLastCreated(host)) LastCreated.valid = 0;
  return unlinkat(walked.folder, walked.leaf, 0) == 0 ? 0 : -1;
}

namespace {

// A rename that replaces nothing: where the system lacks one, a hard link
// (which fails where the name is taken) and the old name's removal.
int RenameToFree(int fromFolder, const char* from, int toFolder, const char* to) {
  constexpr unsigned kRenameNoReplace = 1;
  if (syscall(SYS_renameat2, fromFolder, from, toFolder, to, kRenameNoReplace) == 0) return 0;
  if (errno != ENOSYS && errno != EINVAL) return -1;
  if (linkat(fromFolder, from, toFolder, to, 0) != 0) return -1;
  unlinkat(fromFolder, from, 0);
  return 0;
}

int MoveName(const char* from, const char* to, int replace) {
  char hostFrom[kHostPathSize];
  char hostTo[kHostPathSize];
  if (ToHostPath(from, hostFrom, sizeof hostFrom) < 0 || ToHostPath(to, hostTo, sizeof hostTo) < 0) return -1;
  // The file keeps its mode under its new name.
  int wasCreated = IsLastCreated(hostFrom);
  mode_t mode = LastCreated.mode;
  LastCreated.valid = 0;
  // Both names are walked; the folder of the first is kept open while the
  // second is walked (it is usually the same one, and then kept as well).
  WalkedName source;
  if (WalkName(hostFrom, &source) != 0) return -1;
  int sourceFolder = source.folder;
  // Both in one folder (a file written beside its name): the folder walked
  // once serves both.
  const char* fromLeaf = strrchr(hostFrom, '/');
  const char* toLeaf = strrchr(hostTo, '/');
  int fromLength = fromLeaf ? int(fromLeaf - hostFrom) : -1;
  if (fromLength == (toLeaf ? int(toLeaf - hostTo) : -1) && (fromLength <= 0 || strncmp(hostFrom, hostTo, size_t(fromLength)) == 0)) {
    const char* leaf = toLeaf ? toLeaf + 1 : hostTo;
    int moved = replace ? renameat(sourceFolder, source.leaf, sourceFolder, leaf)
                        : RenameToFree(sourceFolder, source.leaf, sourceFolder, leaf);
    if (moved != 0) return -1;
    if (moved == 0 && wasCreated) RememberCreated(hostTo, mode);
    return 0;
  }
  if (sourceFolder != AT_FDCWD) {
    sourceFolder = fcntl(source.folder, F_DUPFD_CLOEXEC, 0);
    if (sourceFolder < 0) return -1;
  }
  WalkedName target;
  int result = -1;
  if (WalkName(hostTo, &target) == 0)
    result = replace ? renameat(sourceFolder, source.leaf, target.folder, target.leaf)
                     : RenameToFree(sourceFolder, source.leaf, target.folder, target.leaf);
  if (sourceFolder != AT_FDCWD) close(sourceFolder);
  if (result != 0) return -1;
  if (wasCreated) RememberCreated(hostTo, mode);
  return 0;
}

}  // namespace

int PlatReplaceFile(const char* from, const char* to) { return MoveName(from, to, 1); }

int PlatMoveToFreeName(const char* from, const char* to) { return MoveName(from, to, 0); }

void PlatListFiles(const char* folder, void (*visit)(const char* name, void* context), void* context) {
  // The folder is reached as any name below the destination is: through a
  // name in it.
  char host[kHostPathSize];
  char probe[kPathSize + 2];
  int n = 0;
  for (; folder[n] != 0 && n < kPathSize - 1; n++) probe[n] = folder[n];
  if (n > 0 && probe[n - 1] != '/') probe[n++] = '/';
  probe[n++] = 'x';
  probe[n] = 0;
  WalkedName walked;
  if (ToHostPath(probe, host, sizeof host) < 0 || WalkName(host, &walked) != 0) return;
  int fd = openat(walked.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  while (struct dirent* entry = readdir(dir)) {
    int regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      regular = fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) visit(entry->d_name, context);
  }
  closedir(dir);
}

int PlatCreateLink(const char* target, const char* name) {
  char host[kHostPathSize];
  WalkedName walked;
  if (ToHostPath(name, host, sizeof host) < 0 || WalkName(host, &walked) != 0) return -1;
  if (IsLastCreated(host)) LastCreated.valid = 0;
  return symlinkat(target, walked.folder, walked.leaf) == 0 ? 0 : -1;
}

int PlatGetNameKind(const char* name) {
  char host[kHostPathSize];
  WalkedName walked;
  struct stat st;
  if (ToHostPath(name, host, sizeof host) < 0 || WalkName(host, &walked) != 0 ||
      fstatat(walked.folder, walked.leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return PLAT_NAME_NONE;
  if (S_ISLNK(st.st_mode)) return PLAT_NAME_LINK;
  if (S_ISDIR(st.st_mode)) return PLAT_NAME_FOLDER;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return PLAT_NAME_PIPE;
  return S_ISREG(st.st_mode) ? PLAT_NAME_FILE : PLAT_NAME_DEVICE;
}

int PlatResolvePath(const char* name, char* buffer, uint32_t size) {
  char host[kHostPathSize];
  char resolved[PATH_MAX];
  if (ToHostPath(name, host, sizeof host) < 0 || realpath(host, resolved) == nullptr) return 0;
  int n = FromHostPath(resolved, buffer, int(size));
  return n < 0 ? 0 : n;
}

int PlatFindFile(const char* name, PlatFileInfo* info) {
  struct stat st;
  if (StatName(name, &st) != 0) return 0;
  info->sizeLow = uint32_t(st.st_size);
  info->isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
  info->dosDateTime = DosDateTime(st.st_mtime);
  return 1;
}

int PlatGetCurrentDirectory(char* buffer, uint32_t size) {
  char host[kHostPathSize];
  if (getcwd(host, sizeof host) == nullptr) return 0;
  int n = FromHostPath(host, buffer, int(size));
  return n < 0 ? 0 : n;
}

int PlatSetCurrentDirectory(const char* name) {
  char host[kHostPathSize];
  if (ToHostPath(name, host, sizeof host) < 0) return 0;
  ForgetWalkedFolder();
  return chdir(host) == 0 ? 1 : 0;
}

// $TMPDIR when it names an absolute folder, else /tmp; with one trailing
// '/'.
int PlatGetTempPath(char* buffer, uint32_t size) {
  const char* dir = getenv("TMPDIR");
  if (dir == nullptr || dir[0] != '/') dir = "/tmp";
  int n = FromHostPath(dir, buffer, int(size));
  if (n < 0) return 0;
  while (n > 1 && buffer[n - 1] == '/') buffer[--n] = 0;
  if (buffer[n - 1] == '/') return n;  // the root folder
  if (n + 1 >= int(size)) return 0;
  buffer[n++] = '/';
  buffer[n] = 0;
  return n;
}

// The program's file as the kernel knows it; without /proc (an empty root,
// a container), the path it was started by, made absolute from the start
// folder.  Empty when neither is known.
void PlatGetModulePath(char* buffer, uint32_t size) {
  char host[kHostPathSize];
  buffer[0] = 0;
  ssize_t n = readlink("/proc/self/exe", host, sizeof host - 1);
  if (n > 0) {
    host[n] = 0;
  } else {
    const char* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (started == nullptr || started[0] == 0) return;
    int used = 0;
    if (started[0] != '/') {
      if (getcwd(host, sizeof host) == nullptr) return;
      while (host[used] != 0) used++;
      if (used > 1) host[used++] = '/';
    }
    for (const char* p = started; *p != 0; p++) {
      if (used >= int(sizeof host) - 1) return;
      host[used++] = *p;
    }
    host[used] = 0;
  }
  if (FromHostPath(host, buffer, int(size)) < 0) buffer[0] = 0;
}

// No drive letters and no disks to insert: a missing volume is reported at
// once.
int PlatIsRemovableDrive(int index) {
  (void)index;
  return 0;
}

// There is no Program Files folder: a relative Path stays relative to the
// start folder.
int PlatProgramFilesDir(char* buffer, uint32_t size) {
  (void)size;
  buffer[0] = 0;
  return 0;
}

// 1 when the folder was created (private to the user), 0 when something of
// that name exists, -1 when the folder cannot be created at all.
int PlatClaimTempFolder(const char* candidate) {
  char host[kHostPathSize];
  if (ToHostPath(candidate, host, sizeof host) < 0) return -1;
  if (mkdir(host, 0700) == 0) return 1;
  return errno == EEXIST ? 0 : -1;
}

void PlatRemoveTree(const char* path) {
  char host[kHostPathSize];
  if (ToHostPath(path, host, sizeof host) < 0) return;
  ForgetWalkedFolder();
  int fd = open(host, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == EACCES && MakeAccessible(AT_FDCWD, host) == 0)
    fd = open(host, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  RemoveContents(fd);
  rmdir(host);
}

int PlatFreeSpace(const char* folder, uint64_t* bytes) {
  char host[kHostPathSize];
  if (ToHostPath(folder, host, sizeof host) < 0) return 0;
  struct statvfs fs;
  if (statvfs(host, &fs) != 0) return 0;
  *bytes = uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
  return 1;
}

void PlatLastErrorText(char* buffer, int size) {
  const char* text = errno != 0 ? strerror(errno) : "";
  int n = 0;
  for (; text[n] != 0 && n < size - 1; n++) buffer[n] = text[n];
  buffer[n] = 0;
}
