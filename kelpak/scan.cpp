#include "kelpak/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "pack/charset.h"
#include "pack/dostime.h"

namespace kelpak {

uint32_t AttributesFromMode(unsigned mode, bool isDirectory) {
  uint32_t attributes = isDirectory ? kAttrDirectory : kAttrArchive;
  if (!(mode & S_IWUSR)) attributes |= kAttrReadOnly;
  return attributes;
}

namespace {

struct Walker {
  ScanResult result;
  std::set<std::pair<dev_t, ino_t>> skip;

  void Problem(const std::string& path, const std::string& reason) { result.problems.push_back({path, reason}); }

  // Adds one file system object under the archive name prefix + component.
  void Visit(const std::string& hostPath, const std::string& name, const std::string& shown, bool top) {
    struct stat st;
    if (lstat(hostPath.c_str(), &st) != 0) return Problem(hostPath, strerror(errno));
    const bool viaLink = S_ISLNK(st.st_mode);
    if (viaLink) {
      if (stat(hostPath.c_str(), &st) != 0) return Problem(hostPath, std::string("broken symbolic link: ") + strerror(errno));
      // A link given on the command line is taken as what it points to.
      if (S_ISDIR(st.st_mode) && !top) return Problem(hostPath, "symbolic link to a folder, left out");
    }
    if (skip.count({st.st_dev, st.st_ino})) return;
    if (name.size() > kMaxNameBytes)
      return Problem(hostPath, "name longer than " + std::to_string(kMaxNameBytes) + " bytes in the archive");
    if (S_ISDIR(st.st_mode)) {
      if (!name.empty()) result.entries.push_back(Entry(hostPath, name, shown, st, true));
      return Walk(hostPath, name, shown);
    }
    if (!S_ISREG(st.st_mode)) return Problem(hostPath, "not a regular file or folder");
    if (uint64_t(st.st_size) > 0xFFFFFFFFull) return Problem(hostPath, "larger than 4 GiB - 1, the most an entry holds");
    if (name.empty()) return Problem(hostPath, "a file needs a name");
    result.entries.push_back(Entry(hostPath, name, shown, st, false));
    result.entries.back().viaLink = viaLink;
  }

  static InputEntry Entry(const std::string& hostPath, const std::string& name, const std::string& shown,
                          const struct stat& st, bool dir) {
    InputEntry e;
    e.hostPath = hostPath;
    e.name = name;
    e.shown = shown;
    e.isDirectory = dir;
    e.size = dir ? 0 : uint64_t(st.st_size);
    e.dosTime = StoredDosTime(st.st_mtime);
    e.attributes = AttributesFromMode(st.st_mode, dir);
    e.device = uint64_t(st.st_dev);
    e.inode = uint64_t(st.st_ino);
    e.mode = st.st_mode & 0777;
    return e;
  }

  void Walk(const std::string& dirPath, const std::string& name, const std::string& shown) {
    DIR* d = opendir(dirPath.c_str());
    if (!d) return Problem(dirPath, strerror(errno));
    std::vector<std::string> children;
    errno = 0;
    while (struct dirent* de = readdir(d)) {
      if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0) children.push_back(de->d_name);
    }
    if (errno != 0) Problem(dirPath, strerror(errno));
    closedir(d);
    std::sort(children.begin(), children.end());
    for (const std::string& child : children) {
      std::string childPath = dirPath == "/" ? "/" + child : dirPath + "/" + child;
      Converted oem = NameComponentToOem(child);
      if (!oem.ok()) {
        Problem(childPath, oem.error);
        continue;
      }
      Visit(childPath, name.empty() ? oem.bytes : name + "\\" + oem.bytes,
            shown.empty() ? child : shown + "/" + child, false);
    }
  }
};

}  // namespace

int OpenScannedFile(const InputEntry& e, std::string& problem) {
  int fd = open(e.hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (e.viaLink ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    problem = errno == ELOOP ? "no longer a regular file (now a symbolic link)" : strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_dev) != e.device ||
      uint64_t(st.st_ino) != e.inode) {
    problem = "no longer the regular file it was when the inputs were looked at";
    close(fd);
    return -1;
  }
  // Reads from a regular file never block; the flag has done its work.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

ScanResult ScanInputs(const std::vector<std::string>& args, const std::vector<std::string>& skipPaths) {
  Walker w;
  for (const std::string& p : skipPaths) {
    struct stat st;
    if (stat(p.c_str(), &st) == 0) w.skip.insert({st.st_dev, st.st_ino});
  }
  for (std::string arg : args) {
    if (arg.empty()) {
      w.Problem(arg, "empty path");
      continue;
    }
    // A folder written with a '/' at its end brings its contents, as it
    // does for file copiers: "MyApp/" stores what is in MyApp.
    bool contents = arg.size() > 1 && arg.back() == '/';
    while (arg.size() > 1 && arg.back() == '/') arg.pop_back();
    std::string base = arg.substr(arg.find_last_of('/') == std::string::npos ? 0 : arg.find_last_of('/') + 1);
    if (contents || base.empty() || base == "." || base == "..") {
      // "." and a folder given as "dir/." or "dir/" bring the contents only.
      struct stat st;
      if (stat(arg.c_str(), &st) != 0) {
        w.Problem(arg, strerror(errno));
      } else if (!S_ISDIR(st.st_mode)) {
        w.Problem(arg, "not a folder");
      } else {
        w.Walk(arg, "", "");
      }
      continue;
    }
    Converted oem = NameComponentToOem(base);
    if (!oem.ok()) {
      w.Problem(arg, oem.error);
      continue;
    }
    w.Visit(arg, oem.bytes, base, true);
  }
  return std::move(w.result);
}

}  // namespace kelpak
