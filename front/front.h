// The front end: process entry, start dialog, comment script and the
// confirmation prompts.  Every decision and text of the user interface is
// made here; the platform layer only shows and asks.
#pragma once
#include <cstdint>

// SfxMain, the process entry, is declared among the calls a layer makes into
// the front end (platform/platform.h).
void RunFrontEnd();
void RemoveTempFolder();

// Start dialog (the layer calls StartDialogInit and StartDialogCommand,
// declared in platform/platform.h).
void CreateFolderChain(const char* path);
int BrowseForFolder(void* owner, const char* title, char* path);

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
void FormatGroupedNumber(uint32_t value, char* text);
