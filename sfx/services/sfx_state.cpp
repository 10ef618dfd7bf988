// The process-wide front-end record, values and resource slots.  All are
// zero (null, empty) when the process starts; nothing here has a
// constructor.
#include "sfx/services/sfx_state.h"

SfxState Sfx;
int32_t ListStarted;
char ModulePath[kPathSize];
void* DialogIcon;
char SetupCommand[kPathSize];
int32_t TempModeActive;
int32_t YesToAll;
SwitchState Switches;
int32_t RunEnd;
int32_t FilesDone;
uint64_t BytesDone;

char ArchivePassword[kPasswordSize];
FileRef ArchiveFile;
FileRef OutputFile;
char OutputName[kPathSize];
uint8_t* UnpackWindow;
uint8_t* TempBuffer;
