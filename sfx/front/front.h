// The front end: process entry, start dialog, comment script and the
// confirmation prompts.  Every decision and text of the user interface is
// made here; the platform layer only shows and asks.
#pragma once
#include <cstdint>
#include "sfx/services/sfx_state.h"

// SfxMain, the process entry, is declared among the calls a layer makes into
// the front end (sfx/platform/platform.h).
// The start dialog, then the Setup command; returns the exit status.
int RunFrontEnd();
void RemoveTempFolder();

// Reads the command line into Switches.  -1 when the run goes on, else the
// exit status of a run that ends here (usage shown: 0, or 2 after a wrong
// switch).
int ParseSwitches();
// The folder the program was started in, and the destination the
// extraction entered (empty until then), in system form.
extern char StartFolder[kPathSize];
extern char TargetFolder[kPathSize];
// After the script (or without one): the destination of --target, and the
// extraction started by itself when the script or a switch asks for it.
void StartFromSwitches(int autoExtract);
// The input ended where an answer was needed: says so, and the run counts
// as cancelled.
void NoAnswer();

// Start dialog (the layer calls StartDialogInit and StartDialogCommand,
// declared in sfx/platform/platform.h).
// Creates path and every missing folder before it; the system's reason for
// the first folder it could not create goes into reason (size bytes), which
// is left alone when all went well.
void CreateFolderChain(const char* path, char* reason, int size);
// A folder that cannot be used: its full name, the system's reason (may be
// empty) and the switch that chooses another; a box only in the Windows
// dialog.
void ShowFolderProblem(const char* folder, const char* reason);
// A folder as the report names it: a relative one below the start folder.
void FullFolderName(const char* folder, char* full);
int BrowseForFolder(void* owner, const char* title, char* path);

// Ends the run of a damaged installer before anything was created: one
// line from format (naming installer, then volume), exit status 2, no
// Setup.
[[noreturn]] void StopDamaged(const char* format, const char* installer, const char* volume);

// Runs the archive comment as a script: Text, Title, Path, Silent,
// Overwrite, Setup, TempMode.  May run a whole extraction before it returns
// and may end the process (TempMode question answered No).
void RunCommentScript(void* window, const char* text);

// The prompts of the extraction, which it asks through its hooks
// (OverwriteHook, PasswordHook); InstallPrompts sets them.
void InstallPrompts();
// Sets answer to 'Y', 'N', 'A', 'R' (name then holds the new name) or 'C'.
void AskOverwrite(char* answer, char* name, uint32_t newSize, uint32_t newTime);
// 1 when a non-empty password was entered into password (kPasswordSize).
int AskPassword(char* password, const char* entryName);
// value with the user's digit grouping; text holds at least 20 characters.
void FormatGroupedNumber(uint64_t value, char* text);
// Puts every process-wide record of the module back to its state at process
// start (for running the module more than once in one process: the memory
// layer and the tests).  Closes and frees nothing.
void ResetModuleRecords();
