// Reporting, the file layer and the fatal stop: the services every part of
// the module uses.
#pragma once
#include <cstdint>
#include "sfx/services/sfx_state.h"
// kTextClose and the other ids of the string table, each named after what
// its text says; generated from sfx/resources/strings.txt.
#include "text_ids.h"

// ---------------------------------------------------------------- texts and the message list
// Text of the string table by its id (a kText constant); held in a ring of
// eight buffers, so it stays valid until eight further calls.  An id
// without a text gives "".
const char* LoadText(int id);
void ShowLine(const char* format, ...);
void ShowError(const char* format, ...);  // "! " + text, counted in ErrorCount
int ShowFileAction(const char* name, int skipping);  // 1 go on, 0 stop
void PumpMessages();
// An entry name as the report shows it: with '/' between its parts on a
// host that writes them so, as it stands elsewhere.  The text stays valid
// until the next call.
const char* ShownName(const char* name);

// ---------------------------------------------------------------- how the run ends
// Records why the run ended (RunFatal or RunCancelled); the first cause
// stays.
void NoteRunEnd(int kind);
// 0 every entry extracted, 1 some entries failed, 2 a fatal stop, 3
// cancelled or left without an answer.
int RunExitStatus();
// Ends the process with status, after the log's last line.
[[noreturn]] void EndRun(int status);

// ---------------------------------------------------------------- progress
// An entry of total bytes starts moving; NoteProgress is told the bytes
// moved so far.  An entry that takes more than about a second shows a
// progress line (not with --quiet), refreshed a few times a second, until
// EndProgress.
void StartProgress(const char* name, uint32_t total);
void NoteProgress(uint32_t done);
void EndProgress();

// ---------------------------------------------------------------- the log
// --log FILE: every line of the message list, then the exit status, written
// as the run goes.  OpenLog creates or empties path (a full path) and
// returns 1, or 0 when it cannot be written (the system's reason is then
// the latest).  A write that fails later is an error line of its own, and
// the log is closed.
int OpenLog(const char* path);
// Lines shown while paused (the help text, which is for a person at the
// window) are not logged.
extern int32_t LogPaused;

// ---------------------------------------------------------------- fatal stop
enum FatalKind { NoMessage = 0, WriteFailed = 1, CloseFailed = 2, NoMemory = 3 };
enum ReleaseFlags { ReleaseFree = 1, ReleaseFiles = 2 };
void ReleaseResources(int flags);
[[noreturn]] void FatalStop(FatalKind kind);

// ---------------------------------------------------------------- file layer
FileRef FileOpen(const char* name, const char* mode);  // "rb", "w+b" or "wx"
FileRef FileOpenSequential(const char* name);
FileRef OpenArchiveReported(const char* name);  // "Cannot open %s" on failure
FileRef OpenArchiveOrStop(const char* name);    // and then the fatal stop
int FileClose(FileRef file);                    // 0 success, 1 failure
void CloseChecked(FileRef file);                // null ignored; failure is fatal
uint32_t FileRead(FileRef file, void* buffer, uint32_t count);
uint32_t FileWrite(FileRef file, const void* buffer, uint32_t count);
uint32_t WriteChecked(FileRef file, const void* buffer, uint32_t count);  // short is fatal
int FileSeek(FileRef file, int32_t offset, int origin);  // 0 success, 1 failure
uint32_t FileTell(FileRef file);
uint32_t FileLength(FileRef file);
int FileFlush(FileRef file);  // 0 success, -1 failure
int IsCharDevice(FileRef file);
void* MemAlloc(uint32_t size);
void MemFree(void* block);
