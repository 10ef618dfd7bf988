// a: files and folders into a new or an existing archive, or into a
// self-extracting program.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "kelpak/cli/commands.h"
#include "kelpak/cli/modules.h"
#include "kelpak/cli/password.h"
#include "kelpak/cli/progress.h"
#include "kelpak/cli/publisher.h"
#include "kelpak/cli/scan.h"
#include "kelpak/cli/script_check.h"
#include "kelpak/write/archive_builder.h"
#include "kelpak/read/archive_reader.h"
#include "kelpak/names/charset.h"
#include "kelpak/names/dostime.h"
#include "kelpak/pe/pe_image.h"
#include "kelpak/names/volume_names.h"
#include "kelpak/write/writer.h"
#include "lib/names/safe_names.h"

namespace kelpak {

namespace {

class FileSource : public EntrySource {
 public:
  long Read(uint8_t* buffer, size_t size) override { return file.Read(buffer, size, error_); }
  bool Rewind() override { return file.Rewind(); }
  std::string error() const override { return error_; }

  archsys::InputFile file;

 private:
  std::string error_;
};

// The data of a link entry: its target.
class TextSource : public EntrySource {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  long Read(uint8_t* buffer, size_t size) override {
    size_t n = std::min(size, text_.size() - at_);
    memcpy(buffer, text_.data() + at_, n);
    at_ += n;
    return long(n);
  }
  bool Rewind() override {
    at_ = 0;
    return true;
  }
  std::string error() const override { return ""; }

 private:
  std::string text_;
  size_t at_ = 0;
};

// The Unix file type bits, above the permission bits in an entry made on
// Unix.
constexpr uint32_t kUnixDirectory = 0040000, kUnixFile = 0100000, kUnixLink = 0120000;

// Letter case does not tell names apart on the systems the archives go to.
std::string FoldCase(const std::string& oem) {
  std::string s = oem;
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

// The archive's path as written: a file name without an extension gets the
// one the extractor needs to find its first volume (".kel"); a Windows
// self-extractor is a ".exe", a Linux one without an extension ".run".
std::string ArchivePath(const Options& o, const Module* module) {
  const std::string& path = o.archive;
  size_t start = path.find_last_of('/');
  start = start == std::string::npos ? 0 : start + 1;
  if (path.find('.', start) != std::string::npos) return path;
  if (module) return path + (module->linux ? ".run" : ".exe");
  return path + ".kel";
}

struct Existing {
  ArchiveListing listing;
  std::vector<uint8_t> prefix;
  std::vector<uint8_t> commentBlock;
  // The installer's module is a Linux program (it starts as one does),
  // whatever permission bits the file has on this system.
  bool LinuxModule() const {
    static const uint8_t kElf[4] = {0x7F, 'E', 'L', 'F'};
    return prefix.size() >= 4 && std::equal(kElf, kElf + 4, prefix.begin());
  }
};

bool ReadBytes(const std::string& path, int64_t from, int64_t to, std::vector<uint8_t>& out) {
  FILE* in = archsys::OpenFile(path, "rb");
  if (!in) return false;
  out.resize(size_t(to - from));
  const bool ok = fseek(in, long(from), SEEK_SET) == 0 && fread(out.data(), 1, out.size(), in) == out.size();
  fclose(in);
  return ok;
}

// What the switches ask for, read and checked before anything is scanned.
struct Request {
  std::optional<Module> module;  // what goes before the archive (--sfx)
  std::string archive;           // the path written
  std::optional<std::string> comment;  // code page 437
  std::string script;  // the comment file as given (UTF-8), for the script's warnings and facts
  std::string password;
};

// The archive added to, or the installer replaced, at the archive's path.
struct Target {
  archsys::FileInfo st;
  bool replacing = false;  // an installer made anew in place of the file there
  std::optional<Existing> existing;
};

// The entries to add, named for the archive, and what could not be taken.
struct Sources {
  std::vector<InputEntry> entries;
  std::vector<InputProblem> problems;
  bool linuxTarget = false;
  bool windowsTarget = false;
};

// Reads --comment-file into r.comment (code page 437) and r.script; false
// after saying why it cannot be read or converted.
bool ReadCommentFile(const Options& o, Request& r) {
  if (o.commentFile.empty()) return true;
  std::vector<uint8_t> bytes;
  std::string error;
  if (!archsys::ReadWholeFile(o.commentFile, bytes, error)) {
    Complain("cannot read the comment file " + o.commentFile + ": " + error);
    return false;
  }
  std::string text(bytes.begin(), bytes.end());
  r.script = text;
  Converted oem = CommentToOem(text);
  if (!oem.ok()) {
    Complain(o.commentFile + ": " + oem.error);
    return false;
  }
  r.comment = oem.bytes;
  return true;
}

// Puts the publisher's icon, version information and execution level into
// the Windows module's resources; false after saying why they cannot go in.
bool EditModule(const Options& o, Request& r) {
  if (o.publisher.any() && (!r.module || r.module->linux)) {
    Complain("--icon, the version switches and --execution-level need a Windows installer (--sfx)");
    return false;
  }
  if (!r.module || r.module->linux) return true;
  ScriptFacts facts = ReadScriptFacts(r.script);
  if (!o.publisher.any() && DefaultExecutionLevel(facts) == "asInvoker") return true;
  const std::string& archive = r.archive;
  std::string name = archive.substr(archive.find_last_of('/') == std::string::npos ? 0 : archive.find_last_of('/') + 1);
  PublishResult result = ApplyPublisherOptions(r.module->bytes, o.publisher, facts, name, kMaxModuleSize);
  if (!result.error.empty()) {
    Complain(result.error);
    return false;
  }
  for (const std::string& note : result.notes) Complain(note);
  return true;
}

// Warns when the installer's name says one system and its module is for
// the other: a Linux user runs setup.run (or a name without an extension)
// and gets "Permission denied" from a Windows program, and Windows starts
// programs by their ".exe" only.
void WarnAboutInstallerName(const Options& o, const Request& r) {
  const std::string& path = r.archive;
  const size_t slash = path.find_last_of('/');
  const std::string leaf = path.substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = leaf.find_last_of('.');
  std::string extension = dot == std::string::npos ? "" : leaf.substr(dot);
  for (char& c : extension) c = char(tolower(uint8_t(c)));
  const bool named = path == o.archive;  // not given an extension by kelpak
  if (!r.module->linux && (extension == ".run" || !named))
    Complain("warning: " + (named ? path : o.archive + " has no extension: " + path) +
             " will be a Windows installer (bare --sfx takes the Windows module), which Linux does not run; "
             "--sfx=linux makes a Linux installer");
  else if (r.module->linux && extension == ".exe")
    Complain("warning: " + path + " will be a Linux installer, which Windows does not run; bare --sfx makes a "
             "Windows installer");
}

// The switches' consequences: the module, the archive's path, the comment,
// the module's edits and the password; false after saying why not.
bool ReadRequest(const Options& o, Request& r) {
  // A reproducible build that sets a broken epoch must not get an archive
  // whose times quietly depend on the machine and the day.
  if (std::string problem = SourceDateEpochProblem(); !problem.empty()) {
    Complain(problem + "; nothing was written");
    return false;
  }
  if (o.sfx) {
    r.module = FindModule(*o.sfx);
    if (!r.module->error.empty()) {
      Complain(r.module->error);
      return false;
    }
  }
  r.archive = ArchivePath(o, r.module ? &*r.module : nullptr);
  if (r.module) WarnAboutInstallerName(o, r);
  if (!ReadCommentFile(o, r) || !EditModule(o, r)) return false;
  if (o.askPassword || !o.passwordFile.empty()) {
    PasswordResult p = o.passwordFile.empty() ? AskPasswordOnTerminal("Password: ", true) : ReadPasswordFile(o.passwordFile);
    if (!p.password) {
      Complain(p.error);
      return false;
    }
    r.password = *p.password;
  }
  return true;
}

// Whether the encrypted entries of listing open with password; false after
// saying they do not (the extractor asks for one password per run).
bool PasswordOpensEntries(const std::string& archive, const ArchiveListing& listing, const std::string& password) {
  TestOptions to;
  to.password = password;
  ArchiveTester tester(listing, to);
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const ArchiveEntry& e = listing.entries[i];
    if (!listing.solid && !(e.isEncrypted() && !e.isDirectory())) continue;
    EntryResult r = tester.TestEntry(i);
    if (e.isEncrypted() && !e.isDirectory()) {
      if (!r.ok) {
        Complain(archive + ": its encrypted entries need another password (" + r.problem +
                 "); the extractor asks for one password only");
        return false;
      }
      break;
    }
  }
  return true;
}

// What stands at the archive's path.  Adding to an archive that exists: its
// blocks are carried over.  An installer is rebuilt rather than added to (a
// file renamed since would be in it twice): --sfx onto an existing archive
// or installer makes a fresh one in its place, and adding to an installer
// takes --append.  A file that is neither is never written over.  False
// after saying why the file there cannot be added to or replaced.
bool ReadTarget(const Options& o, const Request& r, Target& t) {
  const std::string& archive = r.archive;
  std::string lookError;
  const bool exists = archsys::Look(archive, true, t.st, lookError);
  if (!exists) return true;
  // Whatever is made there, an archive or an installer, replaces the file
  // or adds to it: a file that is neither (the arguments swapped, a typo)
  // is someone's own and stays as it is.
  Existing ex;
  ex.listing = ReadArchive(archive);
  if (!ex.listing.found) {
    Complain(archive + " exists and is not an archive: choose another name or remove it");
    return false;
  }
  t.replacing = r.module && !o.append;
  if (t.replacing) return true;
  if (ex.listing.volumes.front().archiveStart > 0 && !o.append) {
    Complain(archive + " is an installer: it is added to only with --append (or made anew with --sfx)");
    return false;
  }
  if (!ex.listing.problems.empty()) {
    for (const std::string& p : ex.listing.problems) Complain(p);
    Complain(archive + " is damaged; nothing is added to it");
    return false;
  }
  if (ex.listing.volumes.size() > 1 || o.volumeSize) {
    Complain(archive + " exists: adding to an archive is only possible without volumes");
    return false;
  }
  const VolumeInfo& v = ex.listing.volumes.front();
  if (!ReadBytes(archive, 0, v.archiveStart, ex.prefix)) {
    Complain("cannot read " + archive);
    return false;
  }
  if (ex.listing.comment.present && !ReadBytes(archive, v.archiveStart + 7 + 13, v.firstBlock, ex.commentBlock)) {
    Complain("cannot read " + archive);
    return false;
  }
  if (!r.password.empty() && !PasswordOpensEntries(archive, ex.listing, r.password)) return false;
  t.existing = std::move(ex);
  return true;
}

// The inputs scanned and each named for the archive.  A Linux installer
// holds names as the file system has them and links as links; a Windows
// installer names in code page 437 and follows links; a plain archive made
// here takes code page 437 where a name has a place in it, else stores it
// as made on Unix, and keeps links.
Sources ScanSources(const Options& o, const Request& r, const Target& t) {
  Sources s;
  const std::optional<Existing>& existing = t.existing;
  s.linuxTarget = r.module ? r.module->linux : existing && existing->LinuxModule();
  s.windowsTarget = r.module ? !r.module->linux : existing && !existing->prefix.empty() && !s.linuxTarget;
  const NameRule rule = s.linuxTarget ? NameRule::Unix : s.windowsTarget ? NameRule::Oem : NameRule::OemOrUnix;
  ScanOptions so;
  so.keepLinks = !s.windowsTarget;
  std::vector<std::string> skip = {r.archive};
  // The shell of Linux has expanded wildcards already; on Windows kelpak does.
  std::vector<std::string> inputs;
  for (const std::string& arg : o.inputs)
    for (std::string& path : archsys::ExpandWildcards(arg)) inputs.push_back(std::move(path));
  ScanResult scan = ScanInputs(inputs, skip, so);
  s.problems = scan.problems;
  for (const InputProblem& n : scan.notes) Complain("note: " + ShowHostName(n.path) + ": " + n.reason);
  // Names that differ only in letter case are one file on Windows, two on
  // Linux: a Linux installer keeps both.
  std::map<std::string, std::string> seen;  // (folded) name -> host path
  for (InputEntry& e : scan.entries) {
    ChosenName chosen = ChooseName(e, rule);
    if (chosen.name.empty()) {
      s.problems.push_back({e.hostPath, e.oemProblem});
      continue;
    }
    // What Windows cannot hold would fail in the Windows module, and its
    // Setup with it: a device name (aux.c, con, COM1.log), a character it
    // does not allow, a trailing dot or blank, and any ':' (the module
    // takes "a:" before a name for a drive and drops it).
    if (s.windowsTarget && (!IsPlainPath(chosen.name.c_str()) || chosen.name.find(':') != std::string::npos)) {
      s.problems.push_back({e.hostPath, "Windows cannot create a file of this name (a device name, a character it "
                                        "does not allow, ':', or a dot or blank at the end)"});
      continue;
    }
    if (!chosen.madeOnUnix && chosen.name.size() > kMaxNameBytes) {
      s.problems.push_back({e.hostPath, "name longer than " + std::to_string(kMaxNameBytes) + " bytes in the archive"});
      continue;
    }
    if (chosen.madeOnUnix && rule == NameRule::OemOrUnix && !e.isLink)
      Complain("note: " + e.shown + ": stored in UTF-8 as made on Unix (" +
               (e.oemProblem.empty() ? "longer than " + std::to_string(kMaxNameBytes) + " bytes" : e.oemProblem) + ")");
    e.name = chosen.name;
    e.madeOnUnix = chosen.madeOnUnix;
    auto [it, fresh] = seen.emplace(s.linuxTarget ? e.name : FoldCase(e.name), e.hostPath);
    if (!fresh) {
      if (it->second != e.hostPath)
        s.problems.push_back(
            {e.hostPath, "same name in the archive as " + ShowHostName(it->second) + " (letter case does not count)"});
      continue;
    }
    s.entries.push_back(std::move(e));
  }
  return s;
}

// False after saying so when an input is one of the volumes this archive is
// about to write: it would be replaced by a part of the archive that holds
// it.
bool InputsAreNotVolumes(const Options& o, const std::string& archive, const std::vector<InputEntry>& entries) {
  if (!o.volumeSize) return true;
  uint64_t bytes = 0;
  for (const InputEntry& e : entries) bytes += e.size;
  const uint64_t names = std::min<uint64_t>(1000000, std::max<uint64_t>(2000, bytes / o.volumeSize * 2 + 16));
  std::set<std::pair<uint64_t, uint64_t>> volumeFiles;
  std::string name = FirstVolumeName(archive);
  std::string lookError;
  for (uint64_t i = 0; i < names; ++i) {
    name = NextVolumeName(name);
    if (name.empty()) break;
    archsys::FileInfo vst;
    if (archsys::Look(name, true, vst, lookError)) volumeFiles.insert({vst.id.device, vst.id.index});
  }
  for (const InputEntry& e : entries)
    if (!e.isDirectory && volumeFiles.count({e.device, e.inode})) {
      Complain(ShowHostName(e.hostPath) + " is an input and has the name of a volume of " + archive + "; nothing was written");
      return false;
    }
  return true;
}

// Warns about what a self-extractor's script names that the module would
// not find or could not run, reading it as the module will.
void WarnAboutScript(const Options& o, const Request& r, const std::vector<InputEntry>& entries) {
  if (!r.module || !r.comment) return;
  std::vector<std::string> names, executables;
  for (const InputEntry& e : entries) {
    names.push_back(e.name);
    if (!e.isDirectory && !e.isLink && (e.mode & 0111)) executables.push_back(e.name);
  }
  for (const std::string& w : CheckScript(r.script, names, executables, r.module->linux))
    Complain("warning: " + o.commentFile + " " + w);
}

// What is carried over of the archive added to: the byte ranges of its
// blocks, and the entries they hold, for the new archive's seal.
struct Kept {
  std::vector<std::pair<int64_t, int64_t>> ranges;
  uint64_t entries = 0;
  uint64_t unpacked = 0;
  bool encrypted = false;
};

// An input that was not added: its path shown as l, t and x show names
// (control characters in caret notation), then why.
void ComplainAbout(const InputProblem& p) { Complain(ShowHostName(p.path) + ": " + p.reason); }

// The blocks of the existing archive carried over: all its blocks but its
// seal (the new archive has its own) and the entries that new ones
// replace.  Folders already in it are dropped from entries.  False after
// saying why an entry cannot be replaced.
bool KeptBlocks(const std::string& archive, const Existing& existing, std::vector<InputEntry>& entries, Kept& kept) {
  const VolumeInfo& v = existing.listing.volumes.front();
  std::set<std::string> fresh;
  for (const InputEntry& e : entries) fresh.insert(FoldCase(e.name));
  auto& keep = kept.ranges;
  int64_t from = v.blocksStart();
  for (const ArchiveEntry& e : existing.listing.entries) {
    const bool replaced = !e.isDirectory() && fresh.count(FoldCase(e.name));
    if (!replaced) {
      ++kept.entries;
      if (!e.isDirectory()) kept.unpacked += e.unpackedSize;
      kept.encrypted = kept.encrypted || (e.isEncrypted() && !e.isDirectory());
      continue;
    }
    if (existing.listing.solid) {
      Complain(archive + " is solid: its entry " + ShowEntryName(e.name, e.hostSystem) + " cannot be replaced");
      return false;
    }
    const EntryPart& p = e.parts.front();
    keep.push_back({from, p.blockStart});
    from = p.dataStart + p.packedSize;
  }
  keep.push_back({from, v.walkEnd});
  // A folder already in the archive needs no second entry.
  std::set<std::string> oldFolders;
  for (const ArchiveEntry& e : existing.listing.entries)
    if (e.isDirectory()) oldFolders.insert(FoldCase(e.name));
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const InputEntry& e) { return e.isDirectory && oldFolders.count(FoldCase(e.name)); }),
                entries.end());
  return true;
}

// How the builder writes this archive: the switches, the module or the
// existing archive's prefix, comment, solidity and permission bits.
BuilderOptions ChooseBuilderOptions(const Options& o, const Request& r, const Target& t) {
  const std::optional<Module>& module = r.module;
  const std::optional<Existing>& existing = t.existing;
  BuilderOptions bo;
  bo.firstVolume = r.archive;
  bo.volumeSize = o.volumeSize;
  const bool solid = o.solid.value_or(existing ? existing->listing.solid : module.has_value());
  bo.solid = solid && o.level > 0;
  bo.level = o.level;
  bo.audio = o.audio;
  bo.password = r.password;
  bo.comment = r.comment;
  bo.verify = o.verify;
  bo.threads = o.threads > 0 ? o.threads : int(std::max(1u, std::thread::hardware_concurrency()));
  bo.replaceVolumes = o.overwrite == Overwrite::Always;
  if (module) {
    bo.prefix = module->bytes;
    bo.executable = module->linux;
    bo.alignEnd = !module->linux;
  }
  if (t.replacing) {
    // The new installer takes the old file's permission bits, as an
    // archive added to does.
    bo.mode = t.st.mode;
    if (bo.executable) *bo.mode |= (*bo.mode & 0444) >> 2;
  }
  if (existing) {
    if (!module) {
      bo.prefix = existing->prefix;
      // A signed installer added to is no longer signed: its signature
      // stays behind, and its module must read the whole new archive.
      if (!bo.prefix.empty()) ClearCertificateEntry(bo.prefix.data(), bo.prefix.size());
      // A Linux self-extractor stays one.
      bo.executable = existing->LinuxModule();
      bo.alignEnd = !bo.executable && !bo.prefix.empty();
    }
    // The new archive replaces the old one by a rename: it takes the old
    // one's permission bits, so a private archive stays private and an
    // installer stays a program.
    bo.mode = t.st.mode;
    // A Linux module put in front makes it a program for whoever may read it.
    if (bo.executable) *bo.mode |= (*bo.mode & 0444) >> 2;
    if (!r.comment) bo.keptCommentBlock = existing->commentBlock;
    bo.keepSolid = existing->listing.solid;
  }
  return bo;
}

// The entry for e.  A Linux installer's entries are marked as made on Unix,
// with their file type and permission bits above the MS-DOS ones: the Linux
// module restores them (so install.sh and bin/tool stay programs, links
// stay links).  Other archives keep plain MS-DOS attributes, which the
// Windows module reads as they are (it takes Unix entries as plain files
// and loses their read-only bit), but for the names and links that only
// Unix has.
EntryPlan PlanEntry(const InputEntry& e) {
  EntryPlan plan;
  plan.name = e.name;
  plan.shown = e.shown;
  plan.isDirectory = e.isDirectory;
  plan.dosTime = e.dosTime;
  plan.attributes = e.attributes;
  if (e.madeOnUnix) {
    plan.hostSystem = HOST_UNIX;
    uint32_t type = e.isLink ? kUnixLink : e.isDirectory ? kUnixDirectory : kUnixFile;
    plan.attributes |= (type | e.mode) << 16;
  }
  return plan;
}

// What the build added.
struct Added {
  size_t count = 0;
  uint64_t inSize = 0;
  // Files that had more bytes than when they were opened: stored at the
  // size they had then (the header was written with it), but not as they
  // are now.
  std::vector<std::string> changed;
};

// Adds every entry to builder; an entry whose source cannot be read goes to
// problems.  False after saying why the archive cannot be written.
bool AddEntries(ArchiveBuilder& builder, const std::vector<InputEntry>& entries,
                std::vector<InputProblem>& problems, Added& added) {
  for (const InputEntry& e : entries) {
    EntryPlan plan = PlanEntry(e);
    std::unique_ptr<EntrySource> source;
    if (e.isLink) {
      plan.size = e.linkTarget.size();
      source = std::make_unique<TextSource>(e.linkTarget);
    } else if (!e.isDirectory) {
      std::string problem;
      auto file = std::make_unique<FileSource>();
      if (!OpenScannedFile(e, file->file, problem)) {
        problems.push_back({e.hostPath, problem});
        continue;
      }
      if (file->file.Size() > 0xFFFFFFFFull) {
        problems.push_back({e.hostPath, "larger than 4 GiB - 1, the most an entry holds"});
        continue;
      }
      plan.size = file->file.Size();
      source = std::move(file);
    }
    ArchiveBuilder::Result r = builder.AddEntry(plan, source.get());
    if (r == ArchiveBuilder::Result::Failed) {
      Complain(builder.error());
      return false;
    }
    if (r == ArchiveBuilder::Result::SourceFailed) {
      problems.push_back({e.hostPath, builder.error()});
      continue;
    }
    if (builder.lastSourceGrew())
      added.changed.push_back(ShowHostName(e.hostPath) + ": changed while it was read; stored with the " +
                              std::to_string(plan.size) + " bytes it had when opened");
    ++added.count;
    added.inSize += plan.size;
  }
  return true;
}

// Writes the archive and puts it in place: the blocks kept of the archive
// there, then the new entries; stamps an installer's PE checksum when asked.
// False after saying why there is no new archive.
bool Build(const std::string& archive, const Target& t, const Kept& kept, bool stampChecksum, Sources& sources,
           ArchiveBuilder& builder, Progress& progress, Added& added) {
  if (!builder.Begin()) {
    Complain(builder.error());
    return false;
  }
  for (auto [from, to] : kept.ranges)
    if (to > from && !builder.CopyBlocks(archive, from, to)) {
      Complain(builder.error());
      return false;
    }
  builder.CountKeptEntries(kept.entries, kept.unpacked, kept.encrypted);
  if (!AddEntries(builder, sources.entries, sources.problems, added)) return false;
  if (added.count == 0) {
    // Nothing new: no archive is written, and one that exists stays as it is.
    progress.Done();
    for (const InputProblem& p : sources.problems) ComplainAbout(p);
    Complain("nothing was added: " + archive + (t.existing ? " is left as it was" : " is not written"));
    return false;
  }
  if (!builder.Finish()) {
    Complain(builder.error());
    return false;
  }
  // The PE checksum covers the whole first volume, archive included.
  if (stampChecksum && !StampInstallerChecksum(builder.volumePaths().front()))
    Complain(builder.volumePaths().front() + ": its PE checksum could not be written");
  progress.Done();
  return true;
}

// The summary line on stdout, then the failures together at the end where
// they are not lost among the progress output; returns the exit status.
int Report(const std::string& archive, const Target& t, const ArchiveBuilder& builder, const Added& added,
           const std::vector<InputProblem>& problems) {
  const uint64_t inSize = added.inSize, outSize = builder.packedTotal();
  std::vector<std::string> volumes = builder.volumePaths();
  printf("%s: %zu %s added, %s packed to %s", archive.c_str(), added.count, added.count == 1 ? "entry" : "entries",
         HumanSize(inSize).c_str(), HumanSize(outSize).c_str());
  if (inSize) printf(" (%d%%)", int((outSize * 100 + inSize / 2) / inSize));
  if (volumes.size() > 1) printf(", %zu volumes: %s ... %s", volumes.size(), volumes.front().c_str(), volumes.back().c_str());
  printf("\n");
  if (t.replacing) printf("%s existed and was replaced by the new installer (--append adds to one)\n", archive.c_str());
  fflush(stdout);
  for (const std::string& c : added.changed) Complain("warning: " + c);
  for (const InputProblem& p : problems) ComplainAbout(p);
  if (!problems.empty()) {
    Complain(std::to_string(problems.size()) + (problems.size() == 1 ? " file or folder was" : " files or folders were") +
             " not added");
    return 1;
  }
  return added.changed.empty() ? 0 : 1;
}

}  // namespace

int RunAdd(const Options& o) {
  Request request;
  if (!ReadRequest(o, request)) return 2;
  const std::string& archive = request.archive;
  Target target;
  if (!ReadTarget(o, request, target)) return 2;
  Sources sources = ScanSources(o, request, target);
  std::vector<InputEntry>& entries = sources.entries;
  if (!InputsAreNotVolumes(o, archive, entries)) return 2;
  WarnAboutScript(o, request, entries);
  Kept kept;
  if (target.existing && !KeptBlocks(archive, *target.existing, entries, kept)) return 2;

  const BuilderOptions bo = ChooseBuilderOptions(o, request, target);
  std::fill(request.password.begin(), request.password.end(), '\0');
  // The cipher has no salt, a fast key set-up, the same starting key for
  // every entry and no check beyond the CRC: say so, since a publisher may
  // take "encrypted" for more than that.
  if (!bo.password.empty())
    Complain("note: the archive's encryption keeps casual readers out, not a determined attacker "
             "(no salt, no authentication); for secrets, encrypt the contents with a modern tool");

  uint64_t total = 0;
  for (const InputEntry& e : entries) total += e.size;
  Progress progress(total, o.progress);
  RemoveTemporaryVolumesOnSignals();
  ArchiveBuilder builder(bo);
  builder.SetProgress([&](uint64_t n) { progress.Add(n); });
  Added added;
  if (!Build(archive, target, kept, bo.alignEnd, sources, builder, progress, added)) return 2;
  return Report(archive, target, builder, added, sources.problems);
}

}  // namespace kelpak
