// Process-wide front-end record, values and resource slots.  Every field is
// zero when the process starts.  Declared here, and only here.
#pragma once
#include <cstdint>
#include "platform/platform.h"

constexpr int kPathSize = 260;       // paths and names: 259 characters and the terminator
constexpr int kPasswordSize = 128;
constexpr int kTextSize = 256;       // one string-table text
constexpr int kLineSize = 1024;      // one formatted line of the message list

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
};

extern SfxState Sfx;
extern int32_t ListStarted;
extern char ModulePath[kPathSize];
extern void* DialogIcon;
extern char SetupCommand[kPathSize];
extern int32_t TempModeActive;
extern int32_t YesToAll;

// Resource slots: null or empty when free.  Each is filled and emptied by
// the code that uses it; ReleaseResources empties them all on a fatal stop.
extern char ArchivePassword[kPasswordSize];
extern FileRef ArchiveFile;
extern FileRef OutputFile;
extern char OutputName[kPathSize];
extern uint8_t* UnpackWindow;
extern uint8_t* TempBuffer;
