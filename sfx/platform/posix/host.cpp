// The Linux host's answers to the portable code's questions about its ways
// (sfx/platform/platform.h): a terminal, '/' between folders, no drives,
// names compared as the bytes they are, and entries made on Unix kept with
// their names, permission bits and links.
#include "sfx/platform/platform.h"

int HostHasDialogs() { return 0; }
char PathSeparator() { return '/'; }
int HostHasDriveLetters() { return 0; }
const char* HostLineEnd() { return "\n"; }
// PATH_MAX less the terminator: a name in UTF-8 takes up to four bytes a
// character.
int HostLongestName() { return kPathSize - 1; }
int HostNamesIgnoreCase() { return 0; }
int HostKeepsUnixNames() { return 1; }
int HostHasUnixModes() { return 1; }
int HostOpensDevicesAsFiles() { return 0; }
int HostTakesSlashSwitches() { return 0; }
int HostChecksBeforeWriting() { return 1; }
// Setup comes only after an extraction without any error.
int HostRunsSetupAfterErrors() { return 0; }
int HostJoinsTempWithSeparator() { return 0; }
