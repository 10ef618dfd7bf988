// x: the archive's entries into a folder.  The archiver's own reader decodes
// and judges every entry, as t does; this command decides what is written,
// refused, asked and said, and the system layer's Destination performs it
// below the destination folder it holds (archsys.h).
//
// Every file is written under a name of its own and takes its name only
// once its data has passed its check: a damaged entry, a wrong password or
// an interrupt leaves no file behind and replaces none.  Every name is
// taken apart and each component judged before it reaches the file system:
// nothing empty, "." or "..", no control character, and where the layer
// says so nothing Windows would turn into another name.  A symbolic link
// is made where the layer can make links and its target stays inside the
// tree; elsewhere it is left out with a note.
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/format/format.h"
#include "kelpak/sys/archsys.h"
#include "kelpak/names/charset.h"
#include "kelpak/names/dostime.h"
#include "kelpak/cli/commands.h"
#include "kelpak/cli/progress.h"
#include "lib/names/safe_names.h"
#include "kelpak/read/archive_reader.h"

namespace kelpak {

namespace {

volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt() { interrupted = 1; }

constexpr uint32_t kUnixTypeMask = 0170000, kUnixLink = 0120000;

bool MadeOnUnix(const ArchiveEntry& e) { return ::MadeOnUnix(e.hostSystem); }
bool IsLink(const ArchiveEntry& e) { return MadeOnUnix(e) && ((e.attributes >> 16) & kUnixTypeMask) == kUnixLink; }

// A component that names the folder itself or the one above it, also in
// the forms some file systems take for them (dots with trailing blanks).
bool IsDotsOnly(const std::string& part) {
  const size_t dots = size_t(std::count(part.begin(), part.end(), '.'));
  return dots > 0 && dots + size_t(std::count(part.begin(), part.end(), ' ')) == part.size();
}

// The entry's name as a path below the destination ('/' between folders),
// or empty with the reason in problem.  Both '\' and '/' separate folders.
std::string PathOf(const ArchiveEntry& e, std::string& problem) {
  const bool unix = MadeOnUnix(e);
  const std::string text = unix ? e.name : Cp437ToUtf8(e.name);
  const bool windows = archsys::NamesFollowWindowsRules();
  std::string path;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(text.find_first_of("\\/", start), text.size());
    const std::string part = text.substr(start, end - start);
    bool usable = !part.empty() && !IsDotsOnly(part);
    for (char c : part) usable = usable && uint8_t(c) >= 0x20 && c != 0x7f;
    if (usable && windows) usable = part.find(':') == std::string::npos && IsPlainPath(part.c_str());
    if (!usable) {
      problem = "the name cannot be a file name here";
      return "";
    }
    if (unix && !archsys::NamesAreBytes())
      for (size_t pos = 0; pos < part.size();)
        if (!NextUtf8(part, pos)) {
          problem = "the name is not UTF-8 text";
          return "";
        }
    path += (path.empty() ? "" : "/") + part;
    if (end == text.size()) return path;
    start = end + 1;
  }
}

// Whether a link at path with this target leads to a place inside the tree:
// relative, and never climbing above the destination.
bool LinkStaysInside(const std::string& path, const std::string& target) {
  if (target.empty() || target[0] == '/') return false;
  int depth = int(std::count(path.begin(), path.end(), '/'));
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(target.find('/', start), target.size());
    const std::string part = target.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (end == target.size()) return true;
    start = end + 1;
  }
}

std::string LocalTimeText(int64_t t) {
  std::tm tm{};
  char text[32] = "";
  if (archsys::LocalTime(t, tm)) strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

enum class Answer { Yes, No, All, None, Cancel };

// Asks whether to replace an existing file; end of input answers Cancel.
Answer AskReplace(const std::string& shown, const archsys::FileInfo& existing, const ArchiveEntry& e) {
  for (;;) {
    ClearProgress();
    fflush(stdout);
    fprintf(stderr, "\n\"%s\" exists (%llu bytes, %s).\nReplace it with the entry (%lu bytes, %s)?\n"
                    "[y]es, [n]o, [a]ll, none [l]eft, [c]ancel: ",
            shown.c_str(), static_cast<unsigned long long>(existing.size), LocalTimeText(existing.modified).c_str(),
            static_cast<unsigned long>(e.unpackedSize), LocalTimeText(int64_t(TimeFromDos(e.dosTime))).c_str());
    fflush(stderr);
    char buf[256];
    if (!fgets(buf, sizeof buf, stdin)) return Answer::Cancel;
    switch (tolower(uint8_t(buf[0]))) {
      case 'y': return Answer::Yes;
      case 'n': return Answer::No;
      case 'a': return Answer::All;
      case 'l': return Answer::None;
      case 'c': return Answer::Cancel;
      default: break;
    }
  }
}

// One extraction: the decisions of x over one destination.
class Extraction {
 public:
  Extraction(const Options& o, const ArchiveListing& listing, archsys::Destination& dest)
      : listing_(listing), dest_(dest), overwrite_(o.overwrite) {
    const bool interactive = archsys::IsTerminal(archsys::Stream::In) && archsys::IsTerminal(archsys::Stream::Err);
    if (overwrite_ == Overwrite::Ask && !interactive) overwrite_ = Overwrite::Never;
  }

  // Every entry in order, written or not: a solid entry needs the ones
  // before it decoded.
  void Run(ArchiveTester& tester) {
    for (size_t i = 0; i < listing_.entries.size() && !cancelled_; ++i) One(tester, i);
  }

  // Called with every span of the entry being decoded.  After an
  // interrupt the rest of the entry is dropped: the tester stops reading.
  void Output(const uint8_t* data, size_t size) {
    if (interrupted) return;
    if (file_.IsOpen()) {
      if (!writeFailed_ && !file_.Write(data, size)) {
        writeFailed_ = true;
        writeError_ = archsys::LastError();
      }
    } else if (gatheringLink_ && linkTarget_.size() + size <= 4096) {
      linkTarget_.append(reinterpret_cast<const char*>(data), size);
    }
  }

  bool cancelled() const { return cancelled_; }
  size_t errors() const { return errors_; }
  size_t failedChecks() const { return failedChecks_; }

 private:
  enum class Plan { Nothing, File, Link };

  void Fail(const std::string& line) {
    Complain(line);
    ++errors_;
  }

  // What to do with the entry at path when something is there already;
  // Nothing when it stays.
  Plan WhenExisting(const std::string& shown, const std::string& path, const ArchiveEntry& e, Plan plan, bool& replace) {
    archsys::FileInfo existing;
    std::string error;
    if (!dest_.Look(path, existing, error)) {
      Fail(shown + ": " + error + "; left out");
      return Plan::Nothing;
    }
    if (existing.kind == archsys::Kind::Missing) return plan;
    if (existing.kind == archsys::Kind::Directory || existing.kind == archsys::Kind::Other) {
      Fail(shown + (existing.kind == archsys::Kind::Directory ? ": a folder is there" : ": no regular file is there") +
           "; left out");
      return Plan::Nothing;
    }
    bool write = overwrite_ == Overwrite::Always;
    if (overwrite_ == Overwrite::Ask) {
      switch (AskReplace(shown, existing, e)) {
        case Answer::Yes: write = true; break;
        case Answer::No: break;
        case Answer::All: overwrite_ = Overwrite::Always; write = true; break;
        case Answer::None: overwrite_ = Overwrite::Never; break;
        case Answer::Cancel: cancelled_ = true; return Plan::Nothing;
      }
    }
    if (!write) {
      Say("Skipping " + shown + " (it exists)");
      return Plan::Nothing;
    }
    replace = true;
    return plan;
  }

  void Say(const std::string& line) {
    ClearProgress();
    printf("%s\n", line.c_str());
    fflush(stdout);
  }

  void One(ArchiveTester& tester, size_t i) {
    const ArchiveEntry& e = listing_.entries[i];
    const std::string shown = ShowEntryName(e.name, e.hostSystem);
    std::string problem, error;
    const std::string path = PathOf(e, problem);
    Plan plan = Plan::Nothing;
    bool replace = false;
    if (path.empty()) {
      Fail(shown + ": " + problem + "; left out");
    } else if (e.isDirectory()) {
      if (!dest_.MakeFolders(path, error)) Fail("cannot create the folder " + shown + ": " + error);
    } else if (IsLink(e) && !archsys::CanMakeLinks()) {
      Complain("note: " + shown + ": a symbolic link, left out");
    } else {
      plan = WhenExisting(shown, path, e, IsLink(e) ? Plan::Link : Plan::File, replace);
      if (plan == Plan::File && !dest_.CreateOutput(path, file_, error)) {
        Fail("cannot create " + shown + ": " + error);
        plan = Plan::Nothing;
      }
    }
    if (cancelled_) return;
    gatheringLink_ = plan == Plan::Link;
    linkTarget_.clear();
    writeFailed_ = false;
    const EntryResult r = tester.TestEntry(i);
    if (interrupted) {
      file_.Drop();
      cancelled_ = true;
      return;
    }
    if (plan == Plan::Nothing) return;
    if (!r.ok) {
      // The first entry that fails its check is named, the others counted
      // (the entries after a damaged one of a solid archive mostly fail too).
      file_.Drop();
      if (++failedChecks_ == 1) Fail(r.problem);
      else ++errors_;
      return;
    }
    if (plan == Plan::Link) {
      if (linkTarget_.size() != e.unpackedSize || linkTarget_.find('\0') != std::string::npos) {
        Fail(shown + ": a symbolic link whose target is no path; left out");
      } else if (!LinkStaysInside(path, linkTarget_)) {
        Fail(shown + ": a symbolic link that leads out of the destination; left out");
      } else if (!dest_.MakeLink(path, linkTarget_, replace, error)) {
        Fail("cannot create " + shown + ": " + error);
      } else {
        Say("Extracting " + shown);
      }
      return;
    }
    if (writeFailed_) {
      file_.Drop();
      Fail("cannot write " + shown + ": " + writeError_);
      return;
    }
    // An entry made on Unix carries its permission bits; one made on
    // Windows its read-only attribute.
    const uint32_t mode = MadeOnUnix(e) ? (e.attributes >> 16) & 0777 : (e.attributes & archsys::kAttrReadOnly) ? 0444 : 0666;
    const uint32_t attributes = MadeOnUnix(e) ? archsys::AttributesFromMode(mode, false) : e.attributes;
    if (!file_.Keep(int64_t(TimeFromDos(e.dosTime)), attributes, mode, replace, error)) {
      Fail("cannot create " + shown + ": " + error);
      return;
    }
    Say("Extracting " + shown);
  }

  const ArchiveListing& listing_;
  archsys::Destination& dest_;
  Overwrite overwrite_;
  archsys::OutputFile file_;
  bool gatheringLink_ = false;
  std::string linkTarget_;
  bool writeFailed_ = false;
  std::string writeError_;
  bool cancelled_ = false;
  size_t errors_ = 0;
  size_t failedChecks_ = 0;
};

}  // namespace

int RunExtract(const Options& o) {
  ArchiveListing listing = ReadArchive(o.archive);
  // A sealed archive that is cut, changed or missing a volume, and one
  // without an entry, are refused before anything is created, the
  // destination folder included.
  if (!listing.damaged.empty()) {
    Complain(listing.damaged);
    return 1;
  }
  for (const std::string& p : listing.problems) Complain(p);
  if (!listing.found) return 2;
  std::string password;
  if (!ReadingPassword(o, listing, password)) return 2;
  const std::string base = o.outputDir.empty() ? "." : o.outputDir;
  archsys::Destination dest;
  std::string error;
  if (!dest.Open(base, error)) {
    Complain("cannot create the folder " + base + ": " + error);
    return 2;
  }

  uint64_t total = 0;
  for (const ArchiveEntry& e : listing.entries) total += e.isDirectory() ? 0 : e.unpackedSize;
  Progress progress(total, o.progress);
  Extraction x(o, listing, dest);
  TestOptions to;
  to.password = password;
  to.progress = [&](uint64_t n) { progress.Add(n); };
  to.output = [&](const ArchiveEntry&, const uint8_t* data, size_t size) { x.Output(data, size); };
  to.stop = [] { return interrupted != 0; };
  ArchiveTester tester(listing, to);
  std::fill(password.begin(), password.end(), '\0');
  archsys::OnInterrupt(OnInterrupt);
  x.Run(tester);
  progress.Done();
  if (x.cancelled() || interrupted) {
    Complain("extraction cancelled");
    return 1;
  }
  const size_t errors = x.errors() + listing.problems.size();
  if (errors > 0) {
    std::string more;
    if (x.failedChecks() > 1)
      more = " (" + std::to_string(x.failedChecks()) + " entries failed their check; the first is named above)";
    Complain(std::to_string(errors) + (errors == 1 ? " error" : " errors") + " during the extraction" + more);
    return 1;
  }
  return 0;
}

}  // namespace kelpak
