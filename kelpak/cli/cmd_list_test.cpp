// l and t: what the archive holds, and whether every entry comes out whole.
#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/format/format.h"
#include "kelpak/sys/archsys.h"
#include "kelpak/cli/commands.h"
#include "kelpak/cli/module_kind.h"
#include "kelpak/cli/password.h"
#include "kelpak/cli/progress.h"
#include "kelpak/read/archive_reader.h"
#include "kelpak/names/charset.h"
#include "kelpak/names/dostime.h"

namespace kelpak {

void Complain(const std::string& text) {
  ClearProgress();
  fflush(stdout);
  fprintf(stderr, "kelpak: %s\n", text.c_str());
}

namespace {

std::string Attributes(const ArchiveEntry& e) {
  // Made on Unix: a folder, a symbolic link ('L') or a file.
  if (MadeOnUnix(e.hostSystem)) return e.isDirectory() ? "D...." : ((e.attributes >> 16) & 0170000) == 0120000 ? "L...." : ".A...";
  std::string s = ".....";
  if (e.attributes & 0x10 || e.isDirectory()) s[0] = 'D';
  if (e.attributes & 0x20) s[1] = 'A';
  if (e.attributes & 0x01) s[2] = 'R';
  if (e.attributes & 0x02) s[3] = 'H';
  if (e.attributes & 0x04) s[4] = 'S';
  return s;
}

// S solid, E encrypted, V split over volumes, D directory.
std::string Flags(const ArchiveEntry& e) {
  std::string s = "....";
  if (e.isSolid()) s[0] = 'S';
  if (e.isEncrypted()) s[1] = 'E';
  if (e.isSplit()) s[2] = 'V';
  if (e.isDirectory()) s[3] = 'D';
  return s;
}

std::string Ratio(uint64_t packed, uint64_t size) {
  if (size == 0) return "   -";
  char buf[16];
  snprintf(buf, sizeof buf, "%3d%%", int(std::min<uint64_t>(999, (packed * 100 + size / 2) / size)));
  return buf;
}

// Reads the archive and reports what stands in the way of reading it at all.
bool Open(const Options& o, ArchiveListing& listing) {
  listing = ReadArchive(o.archive);
  if (listing.found) return true;
  for (const std::string& p : listing.problems) Complain(p);
  return false;
}

// The module before the archive (at most the largest module the marker
// search allows), read for its program header and its version.
std::vector<uint8_t> ReadModule(const VolumeInfo& volume) {
  std::vector<uint8_t> module(size_t(std::min<int64_t>(volume.archiveStart, 0x20000)));
  FILE* f = archsys::OpenFile(volume.path, "rb");
  if (f == nullptr) return {};
  module.resize(fread(module.data(), 1, module.size(), f));
  fclose(f);
  return module;
}

// Whether everything printed reached stdout; says why not when it did not
// (a full disk, a closed pipe's reader gone): a listing cut short must not
// pass for a whole one.
bool OutputWritten() {
  errno = 0;
  const bool flushed = fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !ferror(stdout)) return true;
  Complain(std::string("cannot write the output: ") + (error ? strerror(error) : "write error"));
  return false;
}

// The problems met reading the archive, the seals' first; from: how many
// were said already.
void ReportProblems(const ArchiveListing& listing, size_t from = 0) {
  for (size_t i = from; i < listing.problems.size(); ++i) Complain(listing.problems[i]);
}

}  // namespace

int RunList(const Options& o) {
  ArchiveListing listing;
  if (!Open(o, listing)) return 2;
  // A damaged archive is said before its listing, which shows what could
  // be read of it.
  const size_t said = listing.damaged.empty() ? 0 : 1;
  if (said) Complain(listing.damaged);
  const VolumeInfo& first = listing.volumes.front();
  std::string about = std::to_string(listing.volumes.size()) + (listing.volumes.size() == 1 ? " volume" : " volumes");
  if (first.archiveStart > 0) about += ", self-extracting (module of " + std::to_string(first.archiveStart) + " bytes)";
  if (listing.solid) about += ", solid";
  if (listing.sealed && listing.damaged.empty()) about += ", sealed";
  if (listing.comment.present)
    about += ", comment of " + std::to_string(listing.comment.text.size()) + " bytes" +
             (listing.comment.method == '0' ? "" : " (packed)");
  printf("Archive %s: %s\n", o.archive.c_str(), about.c_str());
  if (first.archiveStart > 0) {
    const std::vector<uint8_t> module = ReadModule(first);
    const std::string version = ModuleVersion(module.data(), module.size());
    printf("Module: %s\n", DescribeModule(module.data(), module.size()).c_str());
    printf("Module version: %s\n", version.empty() ? "unknown (made before modules carried one)" : version.c_str());
  }
  printf("\n");
  if (listing.comment.present && !listing.comment.text.empty()) {
    printf("Comment:\n");
    std::string text = Cp437ToUtf8(listing.comment.text);
    printf("%s%s\n", text.c_str(), text.empty() || text.back() == '\n' ? "" : "\n");
  }
  printf("%12s %12s %5s %-19s %-5s %-8s %-5s %-5s %s\n", "Size", "Packed", "Ratio", "Modified", "Attr", "CRC32",
         "Flags", "Meth", "Name");
  uint64_t size = 0, packed = 0;
  int files = 0, folders = 0;
  for (const ArchiveEntry& e : listing.entries) {
    char when[20];
    FormatDos(e.dosTime, when);
    const bool dir = e.isDirectory();
    printf("%12llu %12llu %5s %-19s %-5s %08X %-5s %-5s %s\n", static_cast<unsigned long long>(e.unpackedSize),
           static_cast<unsigned long long>(e.packedSize), Ratio(e.packedSize, e.unpackedSize).c_str(), when,
           Attributes(e).c_str(), dir ? 0u : e.dataCrc, Flags(e).c_str(), dir ? "" : MethodName(e.method).c_str(),
           ShowEntryName(e.name, e.hostSystem).c_str());
    if (dir) {
      ++folders;
    } else {
      ++files;
      size += e.unpackedSize;
      packed += e.packedSize;
    }
  }
  printf("%12llu %12llu %5s %d %s, %d %s\n", static_cast<unsigned long long>(size),
         static_cast<unsigned long long>(packed), Ratio(packed, size).c_str(), files, files == 1 ? "file" : "files",
         folders, folders == 1 ? "folder" : "folders");
  if (!OutputWritten()) return 2;
  ReportProblems(listing, said);
  return listing.problems.empty() ? 0 : 1;
}

// The password for reading encrypted entries, when the archive has any.
bool ReadingPassword(const Options& o, const ArchiveListing& listing, std::string& password) {
  const ArchiveEntry* encrypted = nullptr;
  for (const ArchiveEntry& e : listing.entries)
    if (e.isEncrypted() && !e.isDirectory()) {
      encrypted = &e;
      break;
    }
  if (!encrypted) return true;
  PasswordResult r;
  if (!o.passwordFile.empty()) {
    r = ReadPasswordFile(o.passwordFile);
  } else if (o.askPassword || (archsys::IsTerminal(archsys::Stream::In) && HaveTerminal())) {
    r = AskPasswordOnTerminal("Password for " + ShowEntryName(encrypted->name, encrypted->hostSystem) + ": ", false);
  } else {
    r.error = ShowEntryName(encrypted->name, encrypted->hostSystem) + " is encrypted: give the password with -p or --password-file FILE";
  }
  if (!r.password) {
    Complain(r.error);
    return false;
  }
  password = *r.password;
  return true;
}

int RunTest(const Options& o) {
  ArchiveListing listing;
  if (!Open(o, listing)) return 2;
  ReportProblems(listing);
  std::string password;
  if (!ReadingPassword(o, listing, password)) return 2;
  uint64_t total = 0;
  for (const ArchiveEntry& e : listing.entries) total += e.isDirectory() ? 0 : e.unpackedSize;
  Progress progress(total, o.progress);
  TestOptions to;
  to.password = password;
  to.progress = [&](uint64_t n) { progress.Add(n); };
  ArchiveTester tester(listing, to);
  // The first entry that fails is named; the ones after it are counted
  // (the entries after a damaged one of a solid archive mostly fail too).
  size_t failed = 0;
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    EntryResult r = tester.TestEntry(i);
    ClearProgress();
    if (r.ok) {
      printf("OK      %s\n", ShowEntryName(listing.entries[i].name, listing.entries[i].hostSystem).c_str());
    } else if (++failed == 1) {
      printf("FAILED  %s\n", r.problem.c_str());
    }
    fflush(stdout);
  }
  progress.Done();
  std::fill(password.begin(), password.end(), '\0');
  const size_t count = listing.entries.size(), problems = listing.problems.size();
  if (failed == 0 && problems == 0) {
    if (count == 1) printf("1 entry OK\n");
    else printf("All %zu entries OK\n", count);
    return OutputWritten() ? 0 : 2;
  }
  printf("%zu of %zu %s failed", failed, count, count == 1 ? "entry" : "entries");
  if (failed > 1) printf(" (the first is named above)");
  if (problems) printf("; %zu %s in the archive's structure", problems, problems == 1 ? "problem" : "problems");
  if (!listing.damaged.empty()) printf("; the archive is damaged: download it again");
  printf("\n");
  return OutputWritten() ? 1 : 2;
}

}  // namespace kelpak
