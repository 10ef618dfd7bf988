// Files of the posix layer.  A FileRef carries the descriptor itself (plus
// one, so that descriptor 0 is not null): the layer keeps no table and
// allocates nothing.  Names arrive in the system form and are mapped to the
// host form first.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "sfx/platform/platform.h"
#include "sfx/platform/posix/files.h"
#include "sfx/platform/posix/paths.h"
#include "sfx/platform/posix/walk.h"

CreatedFile LastCreated;

mode_t ProcessUmask() {
  static int known = 0;
  static mode_t mask = 0;
  if (!known) {
    mask = umask(0);
    umask(mask);
    known = 1;
  }
  return mask;
}

int IsLastCreated(const char* host) {
  if (!LastCreated.valid) return 0;
  for (int i = 0;; i++) {
    if (LastCreated.host[i] != host[i]) return 0;
    if (host[i] == 0) return 1;
  }
}

namespace {

FileRef FromDescriptor(int fd) { return reinterpret_cast<FileRef>(intptr_t(fd) + 1); }
int Descriptor(FileRef file) { return int(reinterpret_cast<intptr_t>(file) - 1); }

// The descriptor of the file LastCreated names while it is open: it is a
// regular file (its fstat said so), so no second fstat asks whether it is
// a device.
int CreatedDescriptor = -1;

// The archive is read in many small pieces (a header, a name, a few packed
// bytes per entry) and sought over at every entry: one file opened for
// sequential reading at a time reads through this buffer, and seeks and
// reads within what it holds need no system call.  The descriptor's own
// position is then the end of the buffered bytes; the caller's position is
// base + pos.
constexpr uint32_t kReadBufferSize = 64 * 1024;
struct ReadBuffer {
  int fdPlusOne;  // 0: free (so that the record, all zero, lives in .bss)
  off_t base;
  uint32_t fill;
  uint32_t pos;
  uint8_t data[kReadBufferSize];
};
ReadBuffer Buffered;
int IsBuffered(int fd) { return Buffered.fdPlusOne == fd + 1; }
// A read of at least this much that finds the buffer empty goes straight
// to the caller (the decoder's refills of 8160 bytes).
constexpr uint32_t kDirectRead = 8 * 1024;

}  // namespace

void RememberCreated(const char* host, mode_t mode) {
  int i = 0;
  for (; host[i] != 0; i++) {
    if (i + 1 >= int(sizeof LastCreated.host)) return;  // too long to keep: asked again when needed
    LastCreated.host[i] = host[i];
  }
  LastCreated.host[i] = 0;
  LastCreated.mode = mode;
  LastCreated.valid = 1;
}

namespace {

// Files are read by the name as given; a file is created or truncated
// below the current folder only by the walk (walk.h).
FileRef Open(const char* name, int flags, int sequential) {
  char host[kHostPathSize];
  if (ToHostPath(name, host, sizeof host) < 0) return nullptr;
  WalkedName walked = {AT_FDCWD, host};
  if ((flags & O_CREAT) && WalkName(host, &walked) != 0) return nullptr;
  int fd;
  do {
    fd = openat(walked.folder, walked.leaf, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  // A folder is not a file: reading one must fail at the open, as it does
  // on the module's home system.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  if (flags & O_CREAT) LastCreated.valid = 0;
  if ((flags & O_EXCL) && S_ISREG(st.st_mode)) {
    RememberCreated(host, st.st_mode & 07777);
    CreatedDescriptor = fd;
  }
  if (sequential) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (Buffered.fdPlusOne == 0) {
      Buffered.fdPlusOne = fd + 1;
      Buffered.base = 0;
      Buffered.fill = 0;
      Buffered.pos = 0;
    }
  }
  return FromDescriptor(fd);
}

uint32_t ReadAll(int fd, uint8_t* p, uint32_t count) {
  uint32_t total = 0;
  while (total < count) {
    ssize_t n = read(fd, p + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += uint32_t(n);
  }
  return total;
}

// A read through the buffer: what it holds first, then either one direct
// read of a large rest or a refill.
uint32_t ReadBuffered(uint8_t* p, uint32_t count) {
  ReadBuffer& b = Buffered;
  uint32_t total = 0;
  while (total < count) {
    if (b.pos < b.fill) {
      uint32_t n = b.fill - b.pos;
      if (n > count - total) n = count - total;
      memcpy(p + total, b.data + b.pos, n);
      b.pos += n;
      total += n;
      continue;
    }
    b.base += b.fill;
    b.fill = 0;
    b.pos = 0;
    uint32_t rest = count - total;
    if (rest >= kDirectRead) {
      uint32_t n = ReadAll(b.fdPlusOne - 1, p + total, rest);
      b.base += n;
      return total + n;
    }
    b.fill = ReadAll(b.fdPlusOne - 1, b.data, kReadBufferSize);
    if (b.fill == 0) break;
  }
  return total;
}

}  // namespace

FileRef PlatOpenRead(const char* name, int sequential) { return Open(name, O_RDONLY, sequential); }

FileRef PlatOpenWrite(const char* name) { return Open(name, O_WRONLY | O_CREAT | O_TRUNC, 0); }

FileRef PlatCreateNew(const char* name) { return Open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0); }

int PlatClose(FileRef file) {
  if (file == nullptr) return 1;
  if (IsBuffered(Descriptor(file))) Buffered.fdPlusOne = 0;
  if (Descriptor(file) == CreatedDescriptor) CreatedDescriptor = -1;
  // The descriptor is gone after close() whatever it reports, so EINTR is
  // not retried.
  return close(Descriptor(file)) == 0 ? 0 : 1;
}

// Both transfers move the whole count as one platform call does on the
// module's home system: pipes and terminals may deliver less per read().
uint32_t PlatRead(FileRef file, void* buffer, uint32_t count) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  if (IsBuffered(Descriptor(file))) return ReadBuffered(p, count);
  return ReadAll(Descriptor(file), p, count);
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
  int fd = Descriptor(file);
  if (IsBuffered(fd)) {
    // Within the buffered bytes only the position moves.  Anywhere else
    // the descriptor goes there, from the caller's position, and the
    // buffer starts afresh; a position before the file's start fails as
    // the system's seek does, and leaves everything as it was.
    ReadBuffer& b = Buffered;
    off_t target;
    if (origin == PLAT_SEEK_END) {
      target = lseek(fd, off_t(offset), SEEK_END);
      if (target < 0) {
        lseek(fd, b.base + b.fill, SEEK_SET);
        return 1;
      }
    } else {
      target = off_t(offset) + (origin == PLAT_SEEK_CURRENT ? b.base + off_t(b.pos) : 0);
      if (target < 0) return 1;
      if (target >= b.base && target <= b.base + off_t(b.fill)) {
        b.pos = uint32_t(target - b.base);
        return 0;
      }
      if (lseek(fd, target, SEEK_SET) < 0) return 1;
    }
    b.base = target;
    b.fill = 0;
    b.pos = 0;
    return 0;
  }
  int whence = origin == PLAT_SEEK_END ? SEEK_END : origin == PLAT_SEEK_CURRENT ? SEEK_CUR : SEEK_SET;
  return lseek(fd, off_t(offset), whence) < 0 ? 1 : 0;
}

uint32_t PlatTell(FileRef file) {
  if (IsBuffered(Descriptor(file))) return uint32_t(Buffered.base + off_t(Buffered.pos));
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
  if (Descriptor(file) == CreatedDescriptor) return 0;
  struct stat st;
  return fstat(Descriptor(file), &st) == 0 && S_ISCHR(st.st_mode) ? 1 : 0;
}

namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian
// calendar (month 1..12).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The zone's offset that the latest conversion found (local minus UTC).
int64_t ZoneOffset = 0;
int ZoneOffsetKnown = 0;

}  // namespace

// The stored time is local time.  mktime() converts it, but it reads the
// zone file's status again at every call; the offset it found serves the
// next file instead when localtime_r() (which does not) turns the result
// back into the very same fields, which is also the proof that the date
// exists.  Otherwise mktime() decides, as for the first file.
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
  int64_t naive = DaysFromCivil(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
  time_t when = time_t(-1);
  if (ZoneOffsetKnown) {
    time_t guess = time_t(naive - ZoneOffset);
    struct tm back;
    if (localtime_r(&guess, &back) != nullptr && back.tm_year == t.tm_year && back.tm_mon == t.tm_mon &&
        back.tm_mday == t.tm_mday && back.tm_hour == t.tm_hour && back.tm_min == t.tm_min && back.tm_sec == t.tm_sec)
      when = guess;
  }
  if (when == time_t(-1)) {
    struct tm check = t;
    when = mktime(&check);
    // mktime rolls 31 February over into March: such a value is not a date.
    if (when == time_t(-1) || check.tm_mday != t.tm_mday || check.tm_mon != t.tm_mon) return;
    ZoneOffset = naive - int64_t(when);
    ZoneOffsetKnown = 1;
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  futimens(Descriptor(file), times);
}
