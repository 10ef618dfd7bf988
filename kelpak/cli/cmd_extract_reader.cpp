// x through the archiver's own reader: kelpak.exe's extraction.  The Linux
// kelpak extracts through the self-extractor's driver and its posix layer
// (cmd_extract.cpp); kelpak.exe has no such layer of its own and decodes
// with the reader that t uses, writing what it checks.
//
// Every name is taken apart at '\' and each component checked before it
// reaches the file system: no "." or "..", no drive, no device or stream
// name, nothing Windows would turn into another name.  A file whose data
// fails its check is removed again.  Links stored by Linux are left out,
// with a note: kelpak.exe follows links when packing and makes none.
#include <algorithm>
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

// Thrown from the output callback to stop decoding an entry at once.
struct Stop {};

constexpr uint32_t kUnixTypeMask = 0170000, kUnixLink = 0120000;

bool MadeOnUnix(const ArchiveEntry& e) { return e.hostSystem > 2; }

// The entry's name as a relative host path ('/' between folders), or empty
// with the reason in problem.
std::string HostPath(const ArchiveEntry& e, std::string& problem) {
  const std::string text = MadeOnUnix(e) ? e.name : Cp437ToUtf8(e.name);
  std::string path;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(text.find('\\', start), text.size());
    const std::string part = text.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.find_first_of(":/") != std::string::npos ||
        !IsPlainPath(part.c_str())) {
      problem = "the name cannot be a file name here";
      return "";
    }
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

// Creates the folders of path below base (the parents of its last
// component when file is set).
bool MakeFolders(const std::string& base, const std::string& path, bool file) {
  size_t at = 0;
  for (;;) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) {
      if (file) return true;
      slash = path.size();
    }
    const std::string folder = path.substr(0, slash);
    if (slash > at && !archsys::MakeFolder(base.empty() ? folder : base + "/" + folder)) return false;
    if (slash == path.size()) return true;
    at = slash + 1;
  }
}

enum class Answer { Yes, No, All, None, Cancel };

// Asks whether to replace an existing file; end of input answers Cancel.
Answer AskReplace(const std::string& shown) {
  for (;;) {
    ClearProgress();
    fflush(stdout);
    fprintf(stderr, "\n\"%s\" exists.\nReplace it with the entry?\n[y]es, [n]o, [a]ll, none [l]eft, [c]ancel: ", shown.c_str());
    fflush(stderr);
    char buf[256];
    if (!fgets(buf, sizeof buf, stdin)) return Answer::Cancel;
    switch (buf[0] | 0x20) {
      case 'y': return Answer::Yes;
      case 'n': return Answer::No;
      case 'a': return Answer::All;
      case 'l': return Answer::None;
      case 'c': return Answer::Cancel;
      default: break;
    }
  }
}

}  // namespace

int RunExtract(const Options& o) {
  ArchiveListing listing = ReadArchive(o.archive);
  if (!listing.found) {
    for (const std::string& p : listing.problems) Complain(p);
    return 2;
  }
  for (const std::string& p : listing.problems) Complain(p);
  std::string password;
  if (!ReadingPassword(o, listing, password)) return 2;
  const std::string base = o.outputDir.empty() ? "." : o.outputDir;
  if (!MakeFolders("", base, false)) {
    Complain("cannot create the folder " + base + ": " + archsys::LastError());
    return 2;
  }

  uint64_t total = 0;
  for (const ArchiveEntry& e : listing.entries) total += e.isDirectory() ? 0 : e.unpackedSize;
  Progress progress(total, o.progress);
  Overwrite overwrite = o.overwrite;
  const bool interactive = archsys::IsTerminal(archsys::Stream::In) && archsys::IsTerminal(archsys::Stream::Err);
  if (overwrite == Overwrite::Ask && !interactive) overwrite = Overwrite::Never;

  FILE* out = nullptr;
  bool writeFailed = false;
  TestOptions to;
  to.password = password;
  to.progress = [&](uint64_t n) { progress.Add(n); };
  to.output = [&](const ArchiveEntry&, const uint8_t* data, size_t size) {
    if (interrupted) throw Stop();
    if (out && !writeFailed && fwrite(data, 1, size, out) != size) writeFailed = true;
  };
  ArchiveTester tester(listing, to);
  std::fill(password.begin(), password.end(), '\0');
  archsys::OnInterrupt(OnInterrupt);

  size_t errors = 0;
  bool cancelled = false;
  for (size_t i = 0; i < listing.entries.size() && !cancelled; ++i) {
    const ArchiveEntry& e = listing.entries[i];
    const std::string shown = ShowEntryName(e.name, e.hostSystem);
    std::string problem;
    const std::string path = HostPath(e, problem);
    const bool link = MadeOnUnix(e) && ((e.attributes >> 16) & kUnixTypeMask) == kUnixLink;
    bool write = !path.empty() && !link;
    const std::string target = base + "/" + path;
    if (path.empty()) {
      Complain(shown + ": " + problem + "; left out");
      ++errors;
    } else if (link) {
      Complain("note: " + shown + ": a symbolic link, left out");
    } else if (e.isDirectory()) {
      write = false;
      if (!MakeFolders(base, path, false)) {
        Complain("cannot create the folder " + target + ": " + archsys::LastError());
        ++errors;
      }
    } else {
      archsys::FileInfo existing;
      std::string error;
      if (archsys::Look(target, true, existing, error)) {
        if (existing.kind == archsys::Kind::Directory) {
          Complain(target + " is a folder; the entry is left out");
          ++errors;
          write = false;
        } else if (overwrite == Overwrite::Ask) {
          switch (AskReplace(target)) {
            case Answer::Yes: break;
            case Answer::No: write = false; break;
            case Answer::All: overwrite = Overwrite::Always; break;
            case Answer::None: overwrite = Overwrite::Never; write = false; break;
            case Answer::Cancel: write = false; cancelled = true; break;
          }
        } else if (overwrite == Overwrite::Never) {
          write = false;
        }
        if (!write && !cancelled && existing.kind != archsys::Kind::Directory) {
          ClearProgress();
          printf("Skipped     %s (exists)\n", shown.c_str());
        }
        if (write) archsys::RemoveFile(target);  // a read-only one too
      }
      if (write) {
        out = MakeFolders(base, path, true) ? archsys::OpenFile(target, "wb") : nullptr;
        if (!out) {
          Complain("cannot write " + target + ": " + archsys::LastError());
          ++errors;
          write = false;
        }
      }
    }
    if (cancelled) break;
    // Every entry is decoded, written or not: a solid entry needs the ones
    // before it.
    EntryResult r;
    writeFailed = false;
    try {
      r = tester.TestEntry(i);
    } catch (const Stop&) {
      r.ok = false;
      cancelled = true;
    }
    if (out) {
      if (fclose(out) != 0) writeFailed = true;
      out = nullptr;
      if (!r.ok || writeFailed) {
        archsys::RemoveFile(target);
        if (!cancelled) Complain(writeFailed ? "cannot write " + target : r.problem);
        ++errors;
        continue;
      }
      archsys::SetFileTime(target, int64_t(TimeFromDos(e.dosTime)));
      const uint32_t attributes = MadeOnUnix(e) ? archsys::AttributesFromMode((e.attributes >> 16) & 0777, false) : e.attributes;
      archsys::SetAttributes(target, attributes, (e.attributes >> 16) & 0777);
      ClearProgress();
      printf("Extracting  %s\n", shown.c_str());
      fflush(stdout);
    } else if (!r.ok && !cancelled && write) {
      Complain(r.problem);
      ++errors;
    }
  }
  progress.Done();
  if (cancelled) {
    Complain("extraction cancelled");
    return 1;
  }
  if (errors > 0) {
    Complain(std::to_string(errors) + (errors == 1 ? " error" : " errors") + " during the extraction");
    return 1;
  }
  return 0;
}

}  // namespace kelpak
