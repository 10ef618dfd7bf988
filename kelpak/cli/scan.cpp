/*
 * Walks the paths given for packing and turns each file, folder and kept symbolic link into an
 * InputEntry with its archive names, size, time, mode and file identity, collecting problems and
 * notes instead of stopping. ScanInputs prepares each argument and hands it to a Walker, whose
 * Visit looks at one object and calls Walk for a folder, which calls Visit for each child in
 * sorted order. Name carries the archive path built so far in three forms down that recursion.
 * Paths to skip are matched by file identity, not by name.
 */
#include "kelpak/cli/scan.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "kelpak/names/charset.h"
#include "kelpak/names/dostime.h"

namespace kelpak {

namespace {

// A name component as the archive can hold it: the module refuses control
// characters, and '\\' separates folders in the archive.
std::string ComponentProblem(const std::string& component) {
  // Each byte is checked on its own, so UTF-8 bytes of 0x80 and above pass.
  for (char c : component) {
    if (uint8_t(c) < 0x20 || c == 0x7F) return "the name holds a control character";
    if (c == '\\') return "the name holds a '\\', the archive's folder separator";
  }
  return "";
}

// A canonical path for comparing where links lead; empty when it leads nowhere.
std::string Resolved(const std::string& path) { return archsys::RealPath(path); }

// A prefix counts only at a component boundary: "/a/bc" is not below "/a/b", while "/a/b" and
// "/a/b/c" are.
bool IsBelow(const std::string& path, const std::string& base) {
  if (base.empty() || path.empty()) return false;
  // Every path counts as below "/".
  if (base == "/") return true;
  return path == base || (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/');
}

struct Name {
  // host is the Unix-form archive name joined with '\\', oem the same in the OEM code page, shown
  // the display form joined with '/'. Once a component fails conversion, oemProblem stays set for
  // everything beneath it and oem is no longer extended.
  std::string host, oem, oemProblem, shown;
  Name Child(const std::string& component) const {
    Name n;
    n.host = host.empty() ? component : host + "\\" + component;
    n.shown = shown.empty() ? ShowHostName(component) : shown + "/" + ShowHostName(component);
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
  // File identities of the skip paths; a matching object is not stored, and a matching folder is
  // not walked.
  std::set<archsys::FileId> skip;
  ScanOptions options;
  std::string root;  // where the argument being walked leads, for links that leave it

  void Problem(const std::string& path, const std::string& reason) { result.problems.push_back({path, reason}); }
  void Note(const std::string& path, const std::string& text) { result.notes.push_back({path, text}); }

  // A link's target, and a note when it leads out of the walked folder.
  void NoteLinkOutside(const std::string& hostPath, const std::string& target) {
    std::string to = Resolved(hostPath);
    if (to.empty() || !IsBelow(to, root))
      Note(hostPath, "symbolic link to " + ShowHostName(target) + ", outside " + (root.empty() ? "the packed files" : ShowHostName(root)));
  }

  // Adds one file system object under the archive name n.
  void Visit(const std::string& hostPath, const Name& n, bool top) {
    archsys::FileInfo st;
    std::string error;
    // Not following links, so a link is first seen as itself.
    if (!archsys::Look(hostPath, false, st, error)) return Problem(hostPath, error);
    if (n.host.size() > kMaxUnixNameBytes)
      return Problem(hostPath, "name longer than " + std::to_string(kMaxUnixNameBytes) + " bytes in the archive");
    const bool isLink = st.kind == archsys::Kind::Link;
    std::string target;
    if (isLink && !archsys::ReadLink(hostPath, target, error))
      return Problem(hostPath, "cannot read the symbolic link: " + error);
    // With keepLinks, a link met while walking is stored as a link entry whose size is its
    // target's length and whose mode is 0777; a link given on the command line is still followed.
    if (isLink && options.keepLinks && !top) {
      if (target.empty() || target.size() > kMaxUnixNameBytes) return Problem(hostPath, "symbolic link with an unusable target");
      // The skip test here uses the link's own identity.
      if (skip.count(st.id)) return;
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
      // Looks again following the link, so the checks below see the target.
      if (!archsys::Look(hostPath, true, st, error)) return Problem(hostPath, "broken symbolic link: " + error);
      // A link given on the command line is taken as what it points to.
      if (st.kind == archsys::Kind::Directory && !top) return Problem(hostPath, "symbolic link to a folder, left out");
      if (!top) {
        Note(hostPath, "symbolic link to " + ShowHostName(target) + " followed: its file is packed");
        NoteLinkOutside(hostPath, target);
      }
    }
    // For a followed link this is the target's identity, so a link to a skipped file is dropped
    // too.
    if (skip.count(st.id)) return;
    if (st.kind == archsys::Kind::Directory) {
      // The name is empty only for a folder whose contents an argument brings; that folder gets no
      // entry of its own.
      if (!n.host.empty()) result.entries.push_back(Entry(hostPath, n, st, true));
      return Walk(hostPath, n);
    }
    if (st.kind != archsys::Kind::File) return Problem(hostPath, "not a regular file or folder");
    // 0xFFFFFFFF is the largest size that fits in 32 bits.
    if (st.size > 0xFFFFFFFFull) return Problem(hostPath, "larger than 4 GiB - 1, the most an entry holds");
    if (n.host.empty()) return Problem(hostPath, "a file needs a name");
    result.entries.push_back(Entry(hostPath, n, st, false));
    // viaLink is passed to InputFile::Open through OpenScannedFile along with the identity
    // recorded here.
    result.entries.back().viaLink = isLink;
  }

  static InputEntry Entry(const std::string& hostPath, const Name& n, const archsys::FileInfo& st, bool dir) {
    InputEntry e;
    e.hostPath = hostPath;
    e.unixName = n.host;
    e.oemName = n.oem;
    e.oemProblem = n.oemProblem;
    e.shown = n.shown;
    e.isDirectory = dir;
    e.size = dir ? 0 : st.size;
    e.dosTime = StoredDosTime(time_t(st.modified));
    e.attributes = st.attributes;
    e.device = st.id.device;
    e.inode = st.id.index;
    // Only the permission bits are kept.
    e.mode = st.mode & 0777;
    return e;
  }

  void Walk(const std::string& dirPath, const Name& n) {
    std::vector<std::string> children;
    std::string error;
    // A failed listing that still returned some names is reported and the names are walked; with
    // no names the folder ends here.
    if (!archsys::ListFolder(dirPath, children, error)) {
      if (children.empty()) return Problem(dirPath, error);
      Problem(dirPath, error);
    }
    // Sorting gives the same entry order on every run, whatever order the listing came in.
    std::sort(children.begin(), children.end());
    for (const std::string& child : children) {
      // Avoids "//" for the children of the root folder.
      std::string childPath = dirPath == "/" ? "/" + child : dirPath + "/" + child;
      std::string problem = ComponentProblem(child);
      if (!problem.empty()) {
        // A child with an unusable name is reported and left out along with everything beneath it.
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
      // With Oem, an entry whose name could not be converted gets "".
      return {e.oemProblem.empty() ? e.oemName : "", false};
    case NameRule::Unix:
      return {e.unixName, true};
    case NameRule::OemOrUnix:
      // The OEM name is used when it converted, the entry is not a link and the name fits
      // kMaxNameBytes; otherwise the Unix name, flagged by true.
      if (e.oemProblem.empty() && !e.isLink && e.oemName.size() <= kMaxNameBytes) return {e.oemName, false};
      return {e.unixName, true};
  }
  return {};
}

bool OpenScannedFile(const InputEntry& e, archsys::InputFile& file, std::string& problem) {
  return file.Open(e.hostPath, e.viaLink, archsys::FileId{e.device, e.inode}, problem);
}

ScanResult ScanInputs(const std::vector<std::string>& args, const std::vector<std::string>& skipPaths,
                      const ScanOptions& options) {
  Walker w;
  w.options = options;
  for (const std::string& p : skipPaths) {
    archsys::FileInfo st;
    std::string error;
    // A skip path that cannot be looked at is passed over silently.
    if (archsys::Look(p, true, st, error)) w.skip.insert(st.id);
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
    // The last component after trailing slashes are removed: "dir/sub/" gives "sub" with contents
    // set, while "/" keeps its slash and gives "", so it brings the contents of the root.
    std::string base = arg.substr(arg.find_last_of('/') == std::string::npos ? 0 : arg.find_last_of('/') + 1);
    // Set per argument, so link notes compare against where this argument leads.
    w.root = Resolved(arg);
    if (contents || base.empty() || base == "." || base == "..") {
      // "." and a folder given as "dir/." or "dir/" bring the contents only.
      archsys::FileInfo st;
      std::string error;
      if (!archsys::Look(arg, true, st, error)) {
        w.Problem(arg, error);
      } else if (st.kind != archsys::Kind::Directory) {
        w.Problem(arg, "not a folder");
      } else {
        // Name{} puts the folder's children at the archive's top level.
        w.Walk(arg, Name{});
      }
      continue;
    }
    std::string problem = ComponentProblem(base);
    if (!problem.empty()) {
      w.Problem(arg, problem);
      continue;
    }
    // top is true: a link given here is followed even with keepLinks, and may lead to a folder.
    w.Visit(arg, Name{}.Child(base), true);
  }
  return std::move(w.result);
}

}  // namespace kelpak
