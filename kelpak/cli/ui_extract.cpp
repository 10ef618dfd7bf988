// The user-interface operations of the extractor, for kelpak x.  The
// extraction itself is the self-extractor's own driver; instead of its
// windows, this layer prints the message list on stdout and answers the
// dialogs from the command line's switches (or asks on the terminal).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/format/format.h"
#include "kelpak/sys/archsys.h"
#include "sfx/walk/archive_walk.h"
#include "sfx/front/dialogs.h"
#include "kelpak/cli/password.h"
#include "kelpak/cli/ui_state.h"
#include "sfx/platform/platform.h"
#include "sfx/platform/posix/host_text.h"
#include "sfx/platform/posix/paths.h"
#include "sfx/services/sfx_state.h"
#include "sfx/walk/datastream.h"

namespace kelpak {

ExtractUi& Ui() {
  static ExtractUi ui;
  return ui;
}

namespace {

volatile std::sig_atomic_t interruptRequested = 0;

void OnInterrupt() { interruptRequested = 1; }

// The extractor's text as the terminal shows it (bytes that are not UTF-8
// as "\\xNN").
std::string Utf8(const char* text) {
  std::string out(strlen(text) * 4 + 1, '\0');
  out.resize(size_t(ShowableText(text, out.data(), int(out.size()))));
  return out;
}

std::string HostName(const char* systemName) { return Utf8(systemName); }

// One answer line from stdin (the terminal); false at the end of input.
bool AskLine(const std::string& prompt, std::string& answer) {
  ClearProgress();
  fflush(stdout);
  fputs(prompt.c_str(), stderr);
  fflush(stderr);
  char buf[kHostPathSize];
  if (!fgets(buf, sizeof buf, stdin)) return false;
  answer = buf;
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  return true;
}

// The progress bar follows the entry being read through the transfer
// record: the bytes still expected tell how far it is.
void UpdateProgress() {
  ExtractUi& ui = Ui();
  if (!ui.progress) return;
  if (Archive.blockStart != ui.currentBlock && !(Archive.fileHeader.flags() & FILE_FROM_PREVIOUS)) {
    ui.doneBefore += ui.currentSize;
    ui.currentBlock = Archive.blockStart;
    ui.currentSize = Archive.fileHeader.unpackedSize();
  }
  int64_t left = DataStream.UnpackedLeft < 0 ? 0 : DataStream.UnpackedLeft;
  uint64_t inEntry = ui.currentSize > uint64_t(left) ? ui.currentSize - uint64_t(left) : 0;
  uint64_t now = ui.doneBefore + inEntry;
  if (now > ui.reported) {
    ui.progress->Add(now - ui.reported);
    ui.reported = now;
  }
}

}  // namespace

// Ctrl-C, a termination and a hang-up stop the extraction as Cancel does:
// the file being written is deleted; a prompt waiting for its answer
// returns too.
void InstallInterruptHandler() { archsys::OnInterrupt(OnInterrupt); }

}  // namespace kelpak

using kelpak::Ui;

// ---------------------------------------------------------------- the message list

void PlatListClear() {}

// kelpak shows its own progress of the whole archive.
void PlatSetProgress(const char* text) { (void)text; }
void PlatSetProgressBar(int percent) { (void)percent; }

uint32_t PlatMilliseconds() { return 0; }

void PlatListAdd(const char* line) {
  kelpak::ClearProgress();
  // Names in the lines are the archive's, with '\\' between folders; here
  // they read as the host writes paths.
  std::string text = kelpak::Utf8(line);
  for (char& c : text)
    if (c == '\\') c = '/';
  fprintf(stdout, "%s\n", text.c_str());
  fflush(stdout);
}

void PlatPumpOneMessage() {
  if (Sfx.Fatal) {
    // The extractor stopped for good: its reason is on the list, the
    // unfinished file is gone.  There is no window to wait on.
    kelpak::ClearProgress();
    fflush(stdout);
    fprintf(stderr, "kelpak: extraction stopped\n");
    std::_Exit(2);
  }
  if (kelpak::interruptRequested) {
    kelpak::interruptRequested = 0;
    Ui().interrupted = true;
    // As the Cancel button: the driver stops at its next check.
    Sfx.StopState = 1;
  }
  kelpak::UpdateProgress();
}

// ---------------------------------------------------------------- the start dialog (not shown)

void PlatSetItemText(int, const char*) {}
void PlatGetItemText(int, char* buffer, int size) {
  if (size > 0) buffer[0] = 0;
}
void PlatEnableItem(int, int) {}
void PlatSetCaption(const char*) {}
void PlatShowMainWindow() {}
void PlatEndStartDialog(int) {}
void PlatSendCommand(int) {}
int PlatRunStartDialog() { return 1; }
int PlatBrowseForFolder(const char*, char*) { return 0; }

int PlatMessageBox(const char* text, const char* caption, int style) {
  kelpak::ClearProgress();
  fprintf(stderr, "kelpak: %s%s%s\n", kelpak::Utf8(caption).c_str(), caption[0] ? ": " : "", kelpak::Utf8(text).c_str());
  // Questions and the disk prompt are answered with their Cancel/No.
  if (style == PLAT_BOX_OKCANCEL_INFO) return PLAT_IDCANCEL;
  if (style == PLAT_BOX_YESNO_QUESTION) return PLAT_IDNO;
  return PLAT_IDOK;
}

// ---------------------------------------------------------------- the prompts

int PlatRunReplaceDialog(const ReplaceView& view) {
  kelpak::ExtractUi& ui = Ui();
  if (ui.overwrite == kelpak::Overwrite::Always) return IDC_REPLACE_YES_ALL;
  if (ui.overwrite == kelpak::Overwrite::Never || !ui.interactive) return IDC_REPLACE_NO_ALL;
  std::string prompt = "\n\"" + kelpak::HostName(view.name) + "\" exists";
  if (view.existingSize[0] || view.existingTime[0])
    prompt += " (" + kelpak::Utf8(view.existingSize) + ", " + kelpak::Utf8(view.existingTime) + ")";
  prompt += ".\nReplace it with the entry";
  if (view.newSize[0] || view.newTime[0])
    prompt += " (" + kelpak::Utf8(view.newSize) + ", " + kelpak::Utf8(view.newTime) + ")";
  prompt += "?\n[y]es, [n]o, [a]ll, none [l]eft, [r]ename, [c]ancel: ";
  for (;;) {
    std::string answer;
    if (!kelpak::AskLine(prompt, answer)) return IDC_CANCEL;  // the dialog's Esc: No
    char c = answer.empty() ? 0 : char(tolower(uint8_t(answer[0])));
    switch (c) {
      case 'y': return IDC_REPLACE_YES;
      case 'n': return IDC_REPLACE_NO;
      case 'a': return IDC_REPLACE_YES_ALL;
      case 'l': return IDC_REPLACE_NO_ALL;
      case 'r': return IDC_REPLACE_RENAME;
      case 'c': return IDC_REPLACE_CANCEL;
      default: break;
    }
  }
}

int PlatRunRenameDialog(const char* name, char* newName, int size) {
  std::string answer;
  if (!kelpak::AskLine("New name for \"" + kelpak::HostName(name) + "\": ", answer)) return 0;
  if (answer.empty()) return 0;
  char system[kPathSize];
  if (FromHostPath(answer.c_str(), system, sizeof system) < 0) return 0;
  snprintf(newName, size_t(size), "%s", system);
  return 1;
}

int PlatRunPasswordDialog(const char* entryName, char* password, int size) {
  kelpak::ExtractUi& ui = Ui();
  kelpak::PasswordResult r;
  if (ui.havePasswordFile) {
    r.password = ui.filePassword;
  } else if (ui.askPassword || (ui.interactive && kelpak::HaveTerminal())) {
    r = kelpak::AskPasswordOnTerminal("Password for " + kelpak::HostName(entryName) + ": ", false);
  } else {
    r.error = kelpak::HostName(entryName) + " is encrypted: give the password with -p or --password-file FILE";
  }
  if (!r.password) {
    ui.passwordMissing = true;
    ui.passwordProblem = r.error;
    return 0;
  }
  snprintf(password, size_t(size), "%s", r.password->c_str());
  std::fill(r.password->begin(), r.password->end(), '\0');
  return 1;
}
