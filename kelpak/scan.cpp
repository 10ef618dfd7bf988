/*
 * Turns the paths named on the command line into archive entries. ScanInputs records the device
 * and inode of each skip path, trims trailing slashes, decides whether an argument brings itself
 * or only its contents, and hands it to a Walker. Visit sorts one object into link, folder or
 * regular file, and Walk visits a folder's children in sorted order, so each folder's entry comes
 * before its contents. Name carries the archive name in its forms down the recursion, and problems
 * and notes pile up in one ScanResult instead of ending the walk.
 */
#include "kelpak/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "pack/charset.h"
#include "pack/dostime.h"

namespace kelpak {

// A file with mode 0444 gives kAttrArchive | kAttrReadOnly = 0x21, and a writable folder gives
// 0x10 alone.
uint32_t AttributesFromMode(unsigned mode, bool isDirectory) {
  uint32_t attributes = isDirectory ? kAttrDirectory : kAttrArchive;
  if (!(mode & S_IWUSR)) attributes |= kAttrReadOnly;
  return attributes;
}

namespace {

// A name component as the archive can hold it: the module refuses control
// characters, and '\\' separates folders in the archive.
std::string ComponentProblem(const std::string& component) {
  // The first offending byte decides the message; an empty result means the component can be
  // stored.
  for (char c : component) {
    if (uint8_t(c) < 0x20 || c == 0x7F) return "the name holds a control character";
    if (c == '\\') return "the name holds a '\\', the archive's folder separator";
  }
  return "";
}

// The name as the terminal shows it: UTF-8 as it is, other bytes as \xNN.
std::string Showable(const std::string& name) {
  std::string out;
  // NextUtf8 moves pos past one valid sequence; on failure a single byte is written as \xNN (a
  // lone 0xE9 gives "\xE9") and the scan starts again at the next byte.
  for (size_t pos = 0; pos < name.size();) {
    size_t at = pos;
    if (NextUtf8(name, pos)) {
      out.append(name, at, pos - at);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", unsigned(uint8_t(name[at])));
      out += hex;
      pos = at + 1;
    }
  }
  return out;
}

// A canonical path for comparing where links lead; empty when it leads nowhere.
std::string Resolved(const std::string& path) {
  char buf[PATH_MAX];
  // realpath follows every link, so a dangling target gives "", which IsBelow treats as outside.
  if (!realpath(path.c_str(), buf)) return "";
  return buf;
}

bool IsBelow(const std::string& path, const std::string& base) {
  if (base.empty() || path.empty()) return false;
  if (base == "/") return true;
  // The byte after the prefix must be '/', so "/a/bc" is not below "/a/b" but "/a/b/c" is.
  return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/');
}

struct Name {
  std::string host, oem, oemProblem, shown;
  // Once a component fails to convert, every descendant inherits that problem and the OEM name is
  // no longer extended.
  Name Child(const std::string& component) const {
    Name n;
    n.host = host.empty() ? component : host + "\\" + component;
    n.shown = shown.empty() ? Showable(component) : shown + "/" + Showable(component);
    n.oemProblem = oemProblem;
    if (n.oemProblem.empty()) {
      Converted c = NameComponentToOem(component);
      if (c.ok()) {
        n.oem = oem.empty() ? c.bytes : oem + "\\" + c.bytes;
      } else {
        n.oemProblem = c.error;
      }
    }
    return n;
  }
};

struct Walker {
  ScanResult result;
  // Device and inode pairs of the skip paths, compared before anything is taken.
  std::set<std::pair<dev_t, ino_t>> skip;
  ScanOptions options;
  std::string root;  // where the argument being walked leads, for links that leave it

  void Problem(const std::string& path, const std::string& reason) { result.problems.push_back({path, reason}); }
  void Note(const std::string& path, const std::string& text) { result.notes.push_back({path, text}); }

  // A link's target, and a note when it leads out of the walked folder.
  void NoteLinkOutside(const std::string& hostPath, const std::string& target) {
    std::string to = Resolved(hostPath);
    if (to.empty() || !IsBelow(to, root))
      Note(hostPath, "symbolic link to " + Showable(target) + ", outside " + (root.empty() ? "the packed files" : Showable(root)));
  }

  // Adds one file system object under the archive name n.
  void Visit(const std::string& hostPath, const Name& n, bool top) {
    struct stat st;
    // lstat sees a link itself, so the code can decide whether to keep it or follow it.
    if (lstat(hostPath.c_str(), &st) != 0) return Problem(hostPath, strerror(errno));
    if (n.host.size() > kMaxUnixNameBytes)
      return Problem(hostPath, "name longer than " + std::to_string(kMaxUnixNameBytes) + " bytes in the archive");
    const bool isLink = S_ISLNK(st.st_mode);
    std::string target;
    if (isLink) {
      // A link's st_size is its target's length, with 255 used when it reports 0; the spare byte
      // shows truncation, since a read that fills the buffer means the target grew.
      std::vector<char> buf(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
      ssize_t got = readlink(hostPath.c_str(), buf.data(), buf.size());
      if (got < 0 || size_t(got) >= buf.size()) return Problem(hostPath, std::string("cannot read the symbolic link: ") + strerror(errno));
      target.assign(buf.data(), size_t(got));
    }
    // With keepLinks, a link found inside a folder is stored as a link whose size is its target's
    // length.
    if (isLink && options.keepLinks && !top) {
      if (target.empty() || target.size() > kMaxUnixNameBytes) return Problem(hostPath, "symbolic link with an unusable target");
      if (skip.count({st.st_dev, st.st_ino})) return;
      NoteLinkOutside(hostPath, target);
      InputEntry e = Entry(hostPath, n, st, false);
      e.isLink = true;
      e.linkTarget = target;
      e.size = target.size();
      e.mode = 0777;
      result.entries.push_back(std::move(e));
      return;
    }
    if (isLink) {
      // stat replaces st with what the link points to; the folder test that follows keeps the walk
      // from looping through links.
      if (stat(hostPath.c_str(), &st) != 0) return Problem(hostPath, std::string("broken symbolic link: ") + strerror(errno));
      // A link given on the command line is taken as what it points to.
      if (S_ISDIR(st.st_mode) && !top) return Problem(hostPath, "symbolic link to a folder, left out");
      if (!top) {
        Note(hostPath, "symbolic link to " + Showable(target) + " followed: its file is packed");
        NoteLinkOutside(hostPath, target);
      }
    }
    // Checked after following, so a link leading to a skipped file is skipped too.
    if (skip.count({st.st_dev, st.st_ino})) return;
    if (S_ISDIR(st.st_mode)) {
      // An argument walked for its contents has an empty name and gets no entry of its own.
      if (!n.host.empty()) result.entries.push_back(Entry(hostPath, n, st, true));
      return Walk(hostPath, n);
    }
    if (!S_ISREG(st.st_mode)) return Problem(hostPath, "not a regular file or folder");
    // Sizes above 0xFFFFFFFF are refused because an entry holds at most 4 GiB - 1 bytes.
    if (uint64_t(st.st_size) > 0xFFFFFFFFull) return Problem(hostPath, "larger than 4 GiB - 1, the most an entry holds");
    if (n.host.empty()) return Problem(hostPath, "a file needs a name");
    result.entries.push_back(Entry(hostPath, n, st, false));
    // viaLink lets OpenScannedFile open without O_NOFOLLOW, since this file was reached through a
    // link.
    result.entries.back().viaLink = isLink;
  }

  static InputEntry Entry(const std::string& hostPath, const Name& n, const struct stat& st, bool dir) {
    InputEntry e;
    e.hostPath = hostPath;
    e.unixName = n.host;
    e.oemName = n.oem;
    e.oemProblem = n.oemProblem;
    e.shown = n.shown;
    e.isDirectory = dir;
    e.size = dir ? 0 : uint64_t(st.st_size);
    e.dosTime = StoredDosTime(st.st_mtime);
    e.attributes = AttributesFromMode(st.st_mode, dir);
    e.device = uint64_t(st.st_dev);
    e.inode = uint64_t(st.st_ino);
    e.mode = st.st_mode & 0777;
    return e;
  }

  void Walk(const std::string& dirPath, const Name& n) {
    DIR* d = opendir(dirPath.c_str());
    if (!d) return Problem(dirPath, strerror(errno));
    std::vector<std::string> children;
    // readdir returns null both at the end and on an error, and only errno set to zero beforehand
    // tells them apart.
    errno = 0;
    while (struct dirent* de = readdir(d)) {
      if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0) children.push_back(de->d_name);
    }
    if (errno != 0) Problem(dirPath, strerror(errno));
    closedir(d);
    // Sorting fixes the order entries appear in, whatever order readdir gives.
    std::sort(children.begin(), children.end());
    for (const std::string& child : children) {
      std::string childPath = dirPath == "/" ? "/" + child : dirPath + "/" + child;
      // A bad child is reported and skipped; its siblings are still visited.
      std::string problem = ComponentProblem(child);
      if (!problem.empty()) {
        Problem(childPath, problem);
        continue;
      }
      Visit(childPath, n.Child(child), false);
    }
  }
};

}  // namespace

ChosenName ChooseName(const InputEntry& e, NameRule rule) {
  switch (rule) {
    case NameRule::Oem:
      // A name that failed to convert comes back empty.
      return {e.oemProblem.empty() ? e.oemName : "", false};
    case NameRule::Unix:
      return {e.unixName, true};
    case NameRule::OemOrUnix:
      // The Unix name is used for links, for failed conversions and for OEM names longer than
      // kMaxNameBytes (259).
      if (e.oemProblem.empty() && !e.isLink && e.oemName.size() <= kMaxNameBytes) return {e.oemName, false};
      return {e.unixName, true};
  }
  return {};
}

int OpenScannedFile(const InputEntry& e, std::string& problem) {
  // O_NONBLOCK keeps a FIFO swapped in from hanging the open, and O_NOFOLLOW fails with ELOOP when
  // the last component has become a link.
  int fd = open(e.hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (e.viaLink ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    problem = errno == ELOOP ? "no longer a regular file (now a symbolic link)" : strerror(errno);
    return -1;
  }
  struct stat st;
  // A changed device or inode means the path now names another object than the scan saw.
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

ScanResult ScanInputs(const std::vector<std::string>& args, const std::vector<std::string>& skipPaths,
                      const ScanOptions& options) {
  Walker w;
  w.options = options;
  for (const std::string& p : skipPaths) {
    struct stat st;
    // stat follows links, so the file itself is skipped; a skip path that does not exist is
    // ignored.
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
    // "dir/." yields ".", and "/" (kept at one byte by the trimming) yields "", so both bring
    // contents.
    std::string base = arg.substr(arg.find_last_of('/') == std::string::npos ? 0 : arg.find_last_of('/') + 1);
    // Kept so NoteLinkOutside can tell when a link leaves this argument.
    w.root = Resolved(arg);
    if (contents || base.empty() || base == "." || base == "..") {
      // "." and a folder given as "dir/." or "dir/" bring the contents only.
      struct stat st;
      if (stat(arg.c_str(), &st) != 0) {
        w.Problem(arg, strerror(errno));
      } else if (!S_ISDIR(st.st_mode)) {
        w.Problem(arg, "not a folder");
      } else {
        w.Walk(arg, Name{});
      }
      continue;
    }
    std::string problem = ComponentProblem(base);
    if (!problem.empty()) {
      w.Problem(arg, problem);
      continue;
    }
    // top is true, so a link given here is followed even when it leads to a folder.
    w.Visit(arg, Name{}.Child(base), true);
  }
  return std::move(w.result);
}

}  // namespace kelpak
