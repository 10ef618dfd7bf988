// Files of the posix layer.  A FileRef carries the descriptor itself (plus
// one, so that descriptor 0 is not null): the layer keeps no table and
// allocates nothing.  Names arrive in the system form and are mapped to the
// host form first.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/paths.h"

namespace {

FileRef FromDescriptor(int fd) { return reinterpret_cast<FileRef>(intptr_t(fd) + 1); }
int Descriptor(FileRef file) { return int(reinterpret_cast<intptr_t>(file) - 1); }

FileRef Open(const char* name, int flags, int sequential) {
  char host[kHostPathSize];
  if (ToHostPath(name, host, sizeof host) < 0) return nullptr;
  int fd;
  do {
    fd = open(host, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  // A folder is not a file: reading one must fail at the open, as it does
  // on the module's home system.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  if (sequential) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return FromDescriptor(fd);
}

}  // namespace

FileRef PlatOpenRead(const char* name, int sequential) { return Open(name, O_RDONLY, sequential); }

FileRef PlatOpenWrite(const char* name) { return Open(name, O_WRONLY | O_CREAT | O_TRUNC, 0); }

FileRef PlatCreateNew(const char* name) { return Open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0); }

int PlatClose(FileRef file) {
  if (file == nullptr) return 1;
  // The descriptor is gone after close() whatever it reports, so EINTR is
  // not retried.
  return close(Descriptor(file)) == 0 ? 0 : 1;
}

// Both transfers move the whole count as one platform call does on the
// module's home system: pipes and terminals may deliver less per read().
uint32_t PlatRead(FileRef file, void* buffer, uint32_t count) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  while (total < count) {
    ssize_t n = read(Descriptor(file), p + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += uint32_t(n);
  }
  return total;
}

uint32_t PlatWrite(FileRef file, const void* buffer, uint32_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint32_t total = 0;
  while (total < count) {
    ssize_t n = write(Descriptor(file), p + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += uint32_t(n);
  }
  return total;
}

int PlatSeek(FileRef file, int32_t offset, int origin) {
  int whence = origin == PLAT_SEEK_END ? SEEK_END : origin == PLAT_SEEK_CURRENT ? SEEK_CUR : SEEK_SET;
  return lseek(Descriptor(file), off_t(offset), whence) < 0 ? 1 : 0;
}

uint32_t PlatTell(FileRef file) {
  off_t pos = lseek(Descriptor(file), 0, SEEK_CUR);
  return pos < 0 ? 0xFFFFFFFFu : uint32_t(pos);
}

// The extraction flushes every file it closes.  Here the bytes stay in the
// page cache and reach the disk as every other copy's do: waiting for the
// disk at each file made a tree of 5,000 empty files take 5 s to extract
// (0.2 s with the flush left out, as long as tar takes).  Write errors are
// still seen: every write and the close report them.
int PlatFlush(FileRef) { return 0; }

int PlatIsCharDevice(FileRef file) {
  struct stat st;
  return fstat(Descriptor(file), &st) == 0 && S_ISCHR(st.st_mode) ? 1 : 0;
}

void PlatSetWriteTime(FileRef file, uint32_t dosDateTime) {
  uint32_t date = dosDateTime >> 16;
  uint32_t time = dosDateTime & 0xFFFF;
  struct tm t = {};
  t.tm_year = int(1980 + (date >> 9)) - 1900;
  t.tm_mon = int((date >> 5) & 15) - 1;
  t.tm_mday = int(date & 31);
  t.tm_hour = int(time >> 11);
  t.tm_min = int((time >> 5) & 63);
  t.tm_sec = int(time & 31) * 2;
  t.tm_isdst = -1;  // the stored time is local time: let the zone rules decide
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59) return;
  struct tm check = t;
  time_t when = mktime(&check);
  // mktime rolls 31 February over into March: such a value is not a date.
  if (when == time_t(-1) || check.tm_mday != t.tm_mday || check.tm_mon != t.tm_mon) return;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  futimens(Descriptor(file), times);
}
