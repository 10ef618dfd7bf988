// What the Linux side of the archiver's system layer reads from a stat
// record, in one place for the lookups by path and below a destination.
#pragma once
#include <sys/stat.h>

#include "kelpak/sys/archsys.h"

namespace archsys {

inline FileInfo InfoFromStat(const struct stat& st) {
  FileInfo info{};
  info.kind = S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Directory
            : S_ISLNK(st.st_mode) ? Kind::Link : Kind::Other;
  info.size = uint64_t(st.st_size);
  info.modified = int64_t(st.st_mtime);
  info.mode = st.st_mode & 0777;
  info.attributes = AttributesFromMode(st.st_mode, info.kind == Kind::Directory);
  info.id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return info;
}

}  // namespace archsys
