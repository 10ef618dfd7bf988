// Texts, the message list and the fatal stop.  The message list itself is
// the platform's (PlatListClear/PlatListAdd); every text and decision is
// made here.
#include "sfx/services/services.h"

#include <cstdarg>

#include "lib/common/text.h"

namespace {

// LoadText hands out one of eight buffers in turn, so a caller may hold up
// to eight texts at once (a format and its arguments) without copying.
struct TextRingRecord {
  char buffers[8][kTextSize];
  int index;
};
TextRingRecord TextRing;

constexpr int kExtractButton = 1;

}  // namespace

const char* LoadText(int id) {
  TextRing.index = (TextRing.index + 1) & 7;
  char* buffer = TextRing.buffers[TextRing.index];
  buffer[0] = 0;  // an id without a text yields an empty text
  PlatLoadString(id, buffer, kTextSize);
  return buffer;
}

namespace {

// The open log and its name, for the line that reports a failed write.
struct LogRecord {
  FileRef file;
  char path[kPathSize];
};
LogRecord Log;

void WriteLog(const char* line) {
  if (Log.file == nullptr || LogPaused) return;
  const char* end = HostLineEnd();
  uint32_t length = uint32_t(TextLength(line));
  uint32_t endLength = uint32_t(TextLength(end));
  if (FileWrite(Log.file, line, length) == length && FileWrite(Log.file, end, endLength) == endLength) return;
  char reason[kLineSize / 2];
  PlatLastErrorText(reason, sizeof reason);
  FileClose(Log.file);
  Log.file = nullptr;
  ShowError(LoadText(kTextCannotWriteLog), Log.path, reason);
}

void ShowFormatted(const char* format, va_list args) {
  char text[kLineSize];
  FormatText(text, kLineSize, format, args);
  // Names come from archives: a control character in one must neither
  // steer the terminal nor start a line of its own.
  char line[kLineSize];
  EscapeControls(line, kLineSize, text);
  // The first line after the help texts replaces them.
  if (ListStarted == 0) {
    PlatListClear();
    ListStarted = 1;
  }
  PlatListAdd(line);
  WriteLog(line);
}

void ShowPlain(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ShowFormatted(format, args);
  va_end(args);
}

}  // namespace

void ShowLine(const char* format, ...) {
  if (Switches.Mode == ModePrecheck) return;
  va_list args;
  va_start(args, format);
  ShowFormatted(format, args);
  va_end(args);
}

void ShowError(const char* format, ...) {
  if (Sfx.MuteErrors) {
    Sfx.ErrorCount++;
    return;
  }
  char text[kLineSize];
  va_list args;
  va_start(args, format);
  FormatText(text, kLineSize, format, args);
  va_end(args);
  ShowPlain("! %s", text);
  // An unattended run with dialogs has no one at its window: the errors
  // also go to the error stream it may have been given.
  if (HostHasDialogs() && Switches.Yes) PlatWriteStandardError(text);
  Sfx.ErrorCount++;
}

// Names are shown as the system writes them, with its own separator.
const char* ShownName(const char* name) { return name; }

int ShowFileAction(const char* name, int skipping) {
  // A checking run decodes without writing: its lines say so.
  int id = Switches.Mode == ModeCheck ? kTextChecking : skipping ? kTextSkipping : kTextExtracting;
  if (!Switches.Quiet) ShowLine(LoadText(id), ShownName(name));
  PumpMessages();
  return Sfx.StopState == 0 ? 1 : 0;
}

void PumpMessages() { PlatPumpOneMessage(); }

void ReleaseResources(int flags) {
  // The check before an extraction hands its password on to the
  // extraction, which then asks nothing again.
  if (Switches.Mode != ModePrecheck || (flags & ReleaseFiles)) MemFill(ArchivePassword, 0, sizeof ArchivePassword);
  if (flags & ReleaseFiles) {
    // Failures are ignored: this runs on the way out of a failed run.
    if (ArchiveFile != nullptr) FileClose(ArchiveFile);
    ArchiveFile = nullptr;
    if (OutputFile != nullptr) FileClose(OutputFile);
    OutputFile = nullptr;
    if (OutputName[0] != 0) PlatDeleteFile(OutputName);
    OutputName[0] = 0;
  }
  if (flags & ReleaseFree) {
    MemFree(UnpackWindow);
    UnpackWindow = nullptr;
    MemFree(TempBuffer);
    TempBuffer = nullptr;
  }
}

void NoteRunEnd(int kind) {
  if (RunEnd == RunOk) RunEnd = kind;
}

int RunExitStatus() {
  if (RunEnd != RunOk) return RunEnd;
  return Sfx.ErrorCount > 0 ? 1 : 0;
}

void FatalStop(FatalKind kind) {
  // A stop the user asked for while data moved is a cancel, not a failure.
  NoteRunEnd(Sfx.StopState != 0 ? RunCancelled : RunFatal);
  int id = kind == WriteFailed   ? kTextWriteErrorDiskFull
           : kind == CloseFailed ? kTextFileCloseError
           : kind == NoMemory    ? kTextNotEnoughMemory
                                 : 0;
  if (id != 0) ShowError("%s", LoadText(id));
  ReleaseResources(ReleaseFree | ReleaseFiles);
  Sfx.Fatal = 1;
  Sfx.Extracting = 0;
  PlatSetItemText(kExtractButton, LoadText(kTextClose));
  // Shown also when the stop comes while the dialog is still initialising.
  PlatShowMainWindow();
  // The user reads the lines and presses Close, which asks for the exit;
  // an unattended run has nobody to wait for.
  while (Sfx.StopState != 2 && !Switches.Yes) PumpMessages();
  if (RunEnd == RunCancelled && !HostHasDialogs()) ShowLine("%s", LoadText(kTextCancelled));
  EndRun(RunExitStatus());
}

int32_t LogPaused;

namespace {

struct ProgressRecord {
  const char* name;   // the entry's name, valid while it moves
  uint32_t total;     // 0: nothing is moving
  uint32_t started;   // the clock at the start
  uint32_t shownAt;   // the clock when the line was last shown
  int32_t shown;
};
ProgressRecord Progress;

constexpr uint32_t kProgressAfter = 1000;  // ms before the first line
constexpr uint32_t kProgressEvery = 250;   // ms between two lines

}  // namespace

void StartProgress(const char* name, uint32_t total) {
  EndProgress();
  Progress.name = name;
  Progress.total = total;
  Progress.started = PlatMilliseconds();
}

void NoteProgress(uint32_t done) {
  if (Progress.total == 0 || Switches.Quiet) return;
  uint32_t now = PlatMilliseconds();
  if (now - Progress.started < kProgressAfter || (Progress.shown && now - Progress.shownAt < kProgressEvery)) return;
  // Percent in 32 bits: a 32-bit processor divides 64-bit numbers only
  // through a library routine.
  uint32_t hundredth = Progress.total / 100;
  uint32_t percent = hundredth == 0 ? 100 : done / hundredth;
  if (percent > 100) percent = 100;
  char text[kLineSize];
  FormatTextTo(text, sizeof text, "%s  %u%%  (%u of %u bytes)", ShownName(Progress.name), percent, done,
               Progress.total);
  PlatSetProgress(text);
  Progress.shown = 1;
  Progress.shownAt = now;
}

void EndProgress() {
  if (Progress.shown) PlatSetProgress("");
  Progress.shown = 0;
  Progress.total = 0;
}

int OpenLog(const char* path) {
  TextCopyBounded(Log.path, path, kPathSize);
  Log.path[kPathSize - 1] = 0;
  Log.file = FileOpen(path, "w+b");
  return Log.file != nullptr;
}

void EndRun(int status) {
  if (Log.file != nullptr) {
    char line[32];
    FormatTextTo(line, sizeof line, LoadText(kTextExitStatus), status);
    LogPaused = 0;
    WriteLog(line);
    if (Log.file != nullptr) FileClose(Log.file);
    Log.file = nullptr;
  }
  PlatExitProcess(status);
}
