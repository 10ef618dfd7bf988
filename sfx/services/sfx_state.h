// Process-wide front-end record, values and resource slots.  Every field is
// zero when the process starts.  Declared here, and only here.
#pragma once
#include <cstdint>
#include "sfx/platform/platform.h"

// kPathSize (platform.h): paths and names, the longest the system takes.
constexpr int kPasswordSize = 128;
constexpr int kTextSize = 256;       // one string-table text
// One formatted line of the message list: room for a whole path and its text.
constexpr int kLineSize = kPathSize < 1024 ? 1024 : kPathSize + 256;

struct SfxState {
  void* Instance;
  void* MainWindow;
  int32_t StopState;     // 0 running, 1 stop requested, 2 exit requested
  int32_t OverwriteAll;
  int32_t SkipAll;
  int32_t ErrorCount;    // lines shown through ShowError; never reset
  int32_t ErrorsShown;
  int32_t Extracting;
  int32_t Fatal;
  int32_t MuteErrors;    // errors are counted but not shown (a check past its first damage)
};

extern SfxState Sfx;
extern int32_t ListStarted;
extern char ModulePath[kPathSize];
extern void* DialogIcon;
extern char SetupCommand[kPathSize];
extern int32_t TempModeActive;
extern int32_t YesToAll;

// What the command line asked for (all clear without switches).  The front
// end parses the switches; the services and the driver read the few that
// change their work.
// ModePrecheck is the walk over every header before an extraction: a
// listing that shows nothing but the errors that stop the run.
enum RunModeKind { ModeExtract = 0, ModeCheck = 1, ModeList = 2, ModePrecheck = 3 };
struct SwitchState {
  int32_t Mode;       // RunModeKind
  int32_t Quiet;      // no per-file lines; errors are still shown
  int32_t Yes;        // unattended: no question is asked
  int32_t NoExec;     // the Setup command is not run
  int32_t SetupArgs;  // index of the first argument handed to Setup, 0 for none
  char Target[kPathSize];  // the destination given, empty for none
};
extern SwitchState Switches;

// How a run ended, for the exit status; the first cause is kept.
enum RunEndKind { RunOk = 0, RunFatal = 2, RunCancelled = 3 };
extern int32_t RunEnd;
// Files written whole and their bytes, for the last line of the report.
extern int32_t FilesDone;
extern uint64_t BytesDone;

// Resource slots: null or empty when free.  Each is filled and emptied by
// the code that uses it; ReleaseResources empties them all on a fatal stop.
extern char ArchivePassword[kPasswordSize];
extern FileRef ArchiveFile;
extern FileRef OutputFile;
extern char OutputName[kPathSize];
extern uint8_t* UnpackWindow;
extern uint8_t* TempBuffer;
