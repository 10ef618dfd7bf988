// x: the archive's entries into a folder, through the self-extractor's own
// extraction driver, so that kelpak extracts exactly as the module does.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kelpak/sys/archsys.h"
#include "sfx/extract/driver.h"
#include "sfx/front/front.h"
#include "kelpak/cli/commands.h"
#include "kelpak/cli/password.h"
#include "kelpak/cli/ui_state.h"
#include "kelpak/read/archive_reader.h"
#include "sfx/platform/posix/paths.h"
#include "sfx/services/sfx_state.h"

namespace kelpak {

namespace {

// Creates dir and its parents.
bool MakeFolders(const std::string& dir) {
  std::string path;
  size_t i = 0;
  while (i <= dir.size()) {
    size_t slash = dir.find('/', i);
    if (slash == std::string::npos) slash = dir.size();
    path = dir.substr(0, slash);
    if (!path.empty() && !archsys::MakeFolder(path) && slash == dir.size()) return false;
    i = slash + 1;
  }
  return true;
}

}  // namespace

int RunExtract(const Options& o) {
  // The driver opens the archive after entering the destination: it needs
  // the archive's full path, in the extractor's own form.
  const std::string resolvedPath = archsys::RealPath(o.archive);
  if (resolvedPath.empty()) {
    Complain(o.archive + ": " + archsys::LastError());
    return 2;
  }
  const char* resolved = resolvedPath.c_str();
  const char* base = strrchr(resolved, '/');
  if (!strchr(base ? base + 1 : resolved, '.')) {
    // The extractor takes a first volume without an extension for the name
    // of a ".kel" file, as it does with its own name.
    Complain(o.archive + ": the extractor would look for " + resolved + ".kel: give the archive a name with an extension");
    return 2;
  }
  char system[kPathSize];
  if (FromHostPath(resolved, system, sizeof system) < 0) {
    Complain(std::string(resolved) + ": the path is longer than the system takes");
    return 2;
  }
  ArchiveListing listing = ReadArchive(resolved);
  if (!listing.found) {
    for (const std::string& p : listing.problems) Complain(p);
    return 2;
  }
  uint64_t total = 0;
  for (const ArchiveEntry& e : listing.entries) total += e.isDirectory() ? 0 : e.unpackedSize;

  ExtractUi& ui = Ui();
  ui.overwrite = o.overwrite;
  ui.interactive = archsys::IsTerminal(archsys::Stream::In) && archsys::IsTerminal(archsys::Stream::Err);
  if (!o.passwordFile.empty()) {
    // Read now: a relative name means the folder kelpak was started in.
    PasswordResult r = ReadPasswordFile(o.passwordFile);
    if (!r.password) {
      Complain(r.error);
      return 2;
    }
    ui.filePassword = *r.password;
    ui.havePasswordFile = true;
  }
  ui.askPassword = o.askPassword;
  const std::string dir = o.outputDir.empty() ? "." : o.outputDir;
  if (!MakeFolders(dir)) {
    Complain("cannot create the folder " + dir + ": " + archsys::LastError());
    return 2;
  }
  if (!archsys::EnterFolder(dir)) {
    Complain("cannot enter the folder " + dir + ": " + archsys::LastError());
    return 2;
  }

  Progress progress(total, o.progress);
  ui.progress = &progress;
  InstallInterruptHandler();

  Sfx.Extracting = 1;
  InstallPrompts();  // the module's own, over the dialogs of ui_extract.cpp
  ExtractArchive(system);
  Sfx.Extracting = 0;
  progress.Done();
  ui.progress = nullptr;

  if (ui.passwordMissing) {
    Complain(ui.passwordProblem);
    return Sfx.ErrorCount > 0 ? 1 : 2;
  }
  if (ui.interrupted || Sfx.StopState != 0) {
    Complain("extraction cancelled");
    return 1;
  }
  if (Sfx.ErrorCount > 0) {
    Complain(std::to_string(Sfx.ErrorCount) + (Sfx.ErrorCount == 1 ? " error" : " errors") + " during the extraction");
    return 1;
  }
  return 0;
}

}  // namespace kelpak
