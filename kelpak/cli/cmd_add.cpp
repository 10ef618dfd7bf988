// a: files and folders into a new or an existing archive, or into a
// self-extracting program.
#include <algorithm>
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

}  // namespace

int RunAdd(const Options& o) {
  // A reproducible build that sets a broken epoch must not get an archive
  // whose times quietly depend on the machine and the day.
  if (std::string problem = SourceDateEpochProblem(); !problem.empty()) {
    Complain(problem + "; nothing was written");
    return 2;
  }
  // What goes before the archive.
  std::optional<Module> module;
  if (o.sfx) {
    module = FindModule(*o.sfx);
    if (!module->error.empty()) {
      Complain(module->error);
      return 2;
    }
  }
  const std::string archive = ArchivePath(o, module ? &*module : nullptr);

  std::optional<std::string> comment;
  std::string script;  // the comment file as given (UTF-8), for the script's warnings and facts
  if (!o.commentFile.empty()) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!archsys::ReadWholeFile(o.commentFile, bytes, error)) {
      Complain("cannot read the comment file " + o.commentFile + ": " + error);
      return 2;
    }
    std::string text(bytes.begin(), bytes.end());
    script = text;
    Converted oem = CommentToOem(text);
    if (!oem.ok()) {
      Complain(o.commentFile + ": " + oem.error);
      return 2;
    }
    comment = oem.bytes;
  }

  // The publisher's icon, version information and execution level go into
  // the Windows module's resources.
  if (o.publisher.any() && (!module || module->linux)) {
    Complain("--icon, the version switches and --execution-level need a Windows installer (--sfx)");
    return 2;
  }
  if (module && !module->linux) {
    ScriptFacts facts = ReadScriptFacts(script);
    if (o.publisher.any() || DefaultExecutionLevel(facts) != "asInvoker") {
      std::string name = archive.substr(archive.find_last_of('/') == std::string::npos ? 0 : archive.find_last_of('/') + 1);
      PublishResult r = ApplyPublisherOptions(module->bytes, o.publisher, facts, name, kMaxModuleSize);
      if (!r.error.empty()) {
        Complain(r.error);
        return 2;
      }
      for (const std::string& note : r.notes) Complain(note);
    }
  }

  std::string password;
  if (o.askPassword || !o.passwordFile.empty()) {
    PasswordResult r = o.passwordFile.empty() ? AskPasswordOnTerminal("Password: ", true) : ReadPasswordFile(o.passwordFile);
    if (!r.password) {
      Complain(r.error);
      return 2;
    }
    password = *r.password;
  }

  // Adding to an archive that exists: its blocks are carried over.  An
  // installer is rebuilt rather than added to (a file renamed since would
  // be in it twice): --sfx onto an existing file makes a fresh one in its
  // place, and adding to an installer takes --append.
  std::optional<Existing> existing;
  archsys::FileInfo st;
  std::string lookError;
  const bool exists = archsys::Look(archive, true, st, lookError);
  const bool replacing = exists && module && !o.append;
  if (exists && !replacing) {
    Existing ex;
    ex.listing = ReadArchive(archive);
    if (!ex.listing.found) {
      Complain(archive + " exists and is not a Kel archive; it is left as it is");
      return 2;
    }
    if (ex.listing.volumes.front().archiveStart > 0 && !o.append) {
      Complain(archive + " is an installer: it is added to only with --append (or made anew with --sfx)");
      return 2;
    }
    if (!ex.listing.problems.empty()) {
      for (const std::string& p : ex.listing.problems) Complain(p);
      Complain(archive + " is damaged; nothing is added to it");
      return 2;
    }
    if (ex.listing.volumes.size() > 1 || o.volumeSize) {
      Complain(archive + " exists: adding to an archive is only possible without volumes");
      return 2;
    }
    const VolumeInfo& v = ex.listing.volumes.front();
    if (!ReadBytes(archive, 0, v.archiveStart, ex.prefix)) {
      Complain("cannot read " + archive);
      return 2;
    }
    if (ex.listing.comment.present && !ReadBytes(archive, v.archiveStart + 7 + 13, v.firstBlock, ex.commentBlock)) {
      Complain("cannot read " + archive);
      return 2;
    }
    if (!password.empty()) {
      // The extractor asks for one password per run: the entries already
      // encrypted must open with this one.
      TestOptions to;
      to.password = password;
      ArchiveTester tester(ex.listing, to);
      for (size_t i = 0; i < ex.listing.entries.size(); ++i) {
        const ArchiveEntry& e = ex.listing.entries[i];
        if (!ex.listing.solid && !(e.isEncrypted() && !e.isDirectory())) continue;
        EntryResult r = tester.TestEntry(i);
        if (e.isEncrypted() && !e.isDirectory()) {
          if (!r.ok) {
            Complain(archive + ": its encrypted entries need another password (" + r.problem +
                     "); the extractor asks for one password only");
            return 2;
          }
          break;
        }
      }
    }
    existing = std::move(ex);
  }

  // The inputs.  A Linux installer holds names as the file system has them
  // and links as links; a Windows installer names in code page 437 and
  // follows links; a plain archive made here takes code page 437 where a
  // name has a place in it, else stores it as made on Unix, and keeps links.
  const bool linuxTarget = module ? module->linux : existing && existing->LinuxModule();
  const bool windowsTarget = module ? !module->linux : existing && !existing->prefix.empty() && !linuxTarget;
  const NameRule rule = linuxTarget ? NameRule::Unix : windowsTarget ? NameRule::Oem : NameRule::OemOrUnix;
  ScanOptions so;
  so.keepLinks = !windowsTarget;
  std::vector<std::string> skip = {archive};
  // The shell of Linux has expanded wildcards already; on Windows kelpak does.
  std::vector<std::string> inputs;
  for (const std::string& arg : o.inputs)
    for (std::string& path : archsys::ExpandWildcards(arg)) inputs.push_back(std::move(path));
  ScanResult scan = ScanInputs(inputs, skip, so);
  std::vector<InputProblem> problems = scan.problems;
  for (const InputProblem& n : scan.notes) Complain("note: " + n.path + ": " + n.reason);
  std::vector<InputEntry> entries;
  {
    // Names that differ only in letter case are one file on Windows, two on
    // Linux: a Linux installer keeps both.
    std::map<std::string, std::string> seen;  // (folded) name -> host path
    for (InputEntry& e : scan.entries) {
      ChosenName chosen = ChooseName(e, rule);
      if (chosen.name.empty()) {
        problems.push_back({e.hostPath, e.oemProblem});
        continue;
      }
      // What Windows cannot hold would fail in the Windows module, and its
      // Setup with it: a device name (aux.c, con, COM1.log), a character it
      // does not allow, a trailing dot or blank, and any ':' (the module
      // takes "a:" before a name for a drive and drops it).
      if (windowsTarget && (!IsPlainPath(chosen.name.c_str()) || chosen.name.find(':') != std::string::npos)) {
        problems.push_back({e.hostPath, "Windows cannot create a file of this name (a device name, a character it "
                                        "does not allow, ':', or a dot or blank at the end)"});
        continue;
      }
      if (!chosen.madeOnUnix && chosen.name.size() > kMaxNameBytes) {
        problems.push_back({e.hostPath, "name longer than " + std::to_string(kMaxNameBytes) + " bytes in the archive"});
        continue;
      }
      if (chosen.madeOnUnix && rule == NameRule::OemOrUnix && !e.isLink)
        Complain("note: " + e.shown + ": stored in UTF-8 as made on Unix (" +
                 (e.oemProblem.empty() ? "longer than " + std::to_string(kMaxNameBytes) + " bytes" : e.oemProblem) + ")");
      e.name = chosen.name;
      e.madeOnUnix = chosen.madeOnUnix;
      auto [it, fresh] = seen.emplace(linuxTarget ? e.name : FoldCase(e.name), e.hostPath);
      if (!fresh) {
        if (it->second != e.hostPath)
          problems.push_back({e.hostPath, "same name in the archive as " + it->second + " (letter case does not count)"});
        continue;
      }
      entries.push_back(std::move(e));
    }
  }

  // An input must not be one of the volumes this archive is about to write:
  // it would be replaced by a part of the archive that holds it.
  if (o.volumeSize) {
    uint64_t bytes = 0;
    for (const InputEntry& e : entries) bytes += e.size;
    const uint64_t names = std::min<uint64_t>(1000000, std::max<uint64_t>(2000, bytes / o.volumeSize * 2 + 16));
    std::set<std::pair<uint64_t, uint64_t>> volumeFiles;
    std::string name = FirstVolumeName(archive);
    for (uint64_t i = 0; i < names; ++i) {
      name = NextVolumeName(name);
      if (name.empty()) break;
      archsys::FileInfo vst;
      if (archsys::Look(name, true, vst, lookError)) volumeFiles.insert({vst.id.device, vst.id.index});
    }
    for (const InputEntry& e : entries)
      if (!e.isDirectory && volumeFiles.count({e.device, e.inode})) {
        Complain(e.hostPath + " is an input and has the name of a volume of " + archive + "; nothing was written");
        return 2;
      }
  }

  // A self-extractor's script, read as the module will read it.
  if (module && comment) {
    std::vector<std::string> names, executables;
    for (const InputEntry& e : entries) {
      names.push_back(e.name);
      if (!e.isDirectory && !e.isLink && (e.mode & 0111)) executables.push_back(e.name);
    }
    for (const std::string& w : CheckScript(script, names, executables, module->linux))
      Complain("warning: " + o.commentFile + " " + w);
  }

  // Entries of the old archive that new ones replace.
  std::vector<std::pair<int64_t, int64_t>> keep;
  if (existing) {
    const VolumeInfo& v = existing->listing.volumes.front();
    std::set<std::string> fresh;
    for (const InputEntry& e : entries) fresh.insert(FoldCase(e.name));
    int64_t from = v.firstBlock;
    for (const ArchiveEntry& e : existing->listing.entries) {
      const bool replaced = !e.isDirectory() && fresh.count(FoldCase(e.name));
      if (!replaced) continue;
      if (existing->listing.solid) {
        Complain(archive + " is solid: its entry " + ShowEntryName(e.name, e.hostSystem) + " cannot be replaced");
        return 2;
      }
      const EntryPart& p = e.parts.front();
      keep.push_back({from, p.blockStart});
      from = p.dataStart + p.packedSize;
    }
    keep.push_back({from, v.walkEnd});
    // A folder already in the archive needs no second entry.
    std::set<std::string> oldFolders;
    for (const ArchiveEntry& e : existing->listing.entries)
      if (e.isDirectory()) oldFolders.insert(FoldCase(e.name));
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const InputEntry& e) { return e.isDirectory && oldFolders.count(FoldCase(e.name)); }),
                  entries.end());
  }

  BuilderOptions bo;
  bo.firstVolume = archive;
  bo.volumeSize = o.volumeSize;
  const bool solid = o.solid.value_or(existing ? existing->listing.solid : module.has_value());
  bo.solid = solid && o.level > 0;
  bo.level = o.level;
  bo.audio = o.audio;
  bo.password = password;
  bo.comment = comment;
  bo.verify = o.verify;
  bo.threads = o.threads > 0 ? o.threads : int(std::max(1u, std::thread::hardware_concurrency()));
  bo.replaceVolumes = o.overwrite == Overwrite::Always;
  if (module) {
    bo.prefix = module->bytes;
    bo.executable = module->linux;
    bo.alignEnd = !module->linux;
  }
  if (replacing) {
    // The new installer takes the old file's permission bits, as an
    // archive added to does.
    bo.mode = st.mode;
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
    bo.mode = st.mode;
    // A Linux module put in front makes it a program for whoever may read it.
    if (bo.executable) *bo.mode |= (*bo.mode & 0444) >> 2;
    if (!comment) bo.keptCommentBlock = existing->commentBlock;
    bo.keepSolid = existing->listing.solid;
  }
  std::fill(password.begin(), password.end(), '\0');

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
  if (!builder.Begin()) {
    Complain(builder.error());
    return 2;
  }
  if (existing)
    for (auto [from, to] : keep)
      if (to > from && !builder.CopyBlocks(archive, from, to)) {
        Complain(builder.error());
        return 2;
      }

  uint64_t inSize = 0, outSize = 0;
  size_t added = 0;
  // Files that had more bytes than when they were opened: stored at the
  // size they had then (the header was written with it), but not as they
  // are now.
  std::vector<std::string> changed;
  for (const InputEntry& e : entries) {
    EntryPlan plan;
    plan.name = e.name;
    plan.shown = e.shown;
    plan.isDirectory = e.isDirectory;
    plan.dosTime = e.dosTime;
    plan.attributes = e.attributes;
    // A Linux installer's entries are marked as made on Unix, with their
    // file type and permission bits above the MS-DOS ones: the Linux module
    // restores them (so install.sh and bin/tool stay programs, links stay
    // links).  Other archives keep plain MS-DOS attributes, which the
    // Windows module reads as they are (it takes Unix entries as plain
    // files and loses their read-only bit), but for the names and links
    // that only Unix has.
    if (e.madeOnUnix) {
      plan.hostSystem = HOST_UNIX;
      uint32_t type = e.isLink ? kUnixLink : e.isDirectory ? kUnixDirectory : kUnixFile;
      plan.attributes |= (type | e.mode) << 16;
    }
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
      return 2;
    }
    if (r == ArchiveBuilder::Result::SourceFailed) {
      problems.push_back({e.hostPath, builder.error()});
      continue;
    }
    if (builder.lastSourceGrew())
      changed.push_back(e.hostPath + ": changed while it was read; stored with the " + std::to_string(plan.size) +
                        " bytes it had when opened");
    ++added;
    inSize += plan.size;
  }
  if (added == 0) {
    // Nothing new: no archive is written, and one that exists stays as it is.
    progress.Done();
    for (const InputProblem& p : problems) Complain(p.path + ": " + p.reason);
    Complain("nothing was added: " + archive + (existing ? " is left as it was" : " is not written"));
    return 2;
  }
  if (!builder.Finish()) {
    Complain(builder.error());
    return 2;
  }
  outSize = builder.packedTotal();
  // The PE checksum covers the whole first volume, archive included.
  if (bo.alignEnd && !StampInstallerChecksum(builder.volumePaths().front()))
    Complain(builder.volumePaths().front() + ": its PE checksum could not be written");
  progress.Done();
  std::vector<std::string> volumes = builder.volumePaths();
  printf("%s: %zu entries added, %s packed to %s", archive.c_str(), added, HumanSize(inSize).c_str(),
         HumanSize(outSize).c_str());
  if (inSize) printf(" (%d%%)", int((outSize * 100 + inSize / 2) / inSize));
  if (volumes.size() > 1) printf(", %zu volumes: %s ... %s", volumes.size(), volumes.front().c_str(), volumes.back().c_str());
  printf("\n");
  if (replacing) printf("%s existed and was replaced by the new installer (--append adds to one)\n", archive.c_str());
  fflush(stdout);
  // The failures, together at the end where they are not lost among the
  // progress output.
  for (const std::string& c : changed) Complain("warning: " + c);
  for (const InputProblem& p : problems) Complain(p.path + ": " + p.reason);
  if (!problems.empty()) {
    Complain(std::to_string(problems.size()) + (problems.size() == 1 ? " file or folder was" : " files or folders were") +
             " not added");
    return 1;
  }
  return changed.empty() ? 0 : 1;
}

}  // namespace kelpak
