// A platform layer in memory, for the fuzz targets: files and folders live
// in a small tree in this process, every prompt is answered from a byte
// source, and the end of the process returns to the caller instead of
// ending it.  Nothing on the real file system is touched.
//
// The layer also watches the module while it runs and stops the process
// (abort) at the first thing the module must never do:
//  - write, create, delete or change anything outside the folder that the
//    extraction entered (the destination), or write anything outside an
//    extraction;
//  - truncate or delete a file that existed before the run without the
//    user's (or the script's) agreement;
//  - remove a folder that the run did not claim for TempMode;
//  - leave a file open or a memory block allocated at the ordinary end of a
//    run, or wait for ever in the fatal stop.
#pragma once
#include <cstddef>
#include <cstdint>

namespace memfs {

// Faults the layer can inject into one run.
enum Fault : uint8_t {
  kNoFault = 0,
  kDiskQuota = 1,   // writes stop after parameter * 64 bytes (a full disk)
  kFailAlloc = 2,   // allocation number parameter (from 1) fails
  kFailClose = 3,   // close number parameter (from 1) fails
  kFailRead = 4,    // read number parameter (from 1) fails
  kVanish = 5,      // volume number parameter is deleted when the first is opened
  kTruncate = 6,    // every volume after the first is cut to parameter * 16 bytes
  kNoDesktop = 7,   // the start dialog cannot be shown at all
};

struct RunConfig {
  int removableDrive;     // drive C asks for the next disk
  int programFilesKnown;  // PlatProgramFilesDir finds "C:\Program Files"
  Fault fault;
  uint32_t faultParameter;
  uint32_t cancelAtPump;  // Cancel is pressed at this pump (from 1); 0 never
  const uint8_t* answers;  // prompts and start dialog commands, in turn
  size_t answerCount;
  uint64_t freeSpace;  // what the disk reports free; 0: not known
  uint32_t processId;  // this run's process id; 0: 4242
  uint32_t runningProcesses[4];  // other processes that run (0: none)
};

constexpr const char* kModulePath = "C:\\src\\setup.exe";
constexpr const char* kStartFolder = "C:\\start";
constexpr const char* kTempPath = "C:\\TEMP\\";

// Forgets every file, folder, handle and answer, frees what the last run
// left, and puts the module's process-wide records back to zero.
void Reset(const RunConfig& config);
// Adds a file before the run (a volume, or a file the user already has);
// its folders are created.  Such files count as the user's own.
void AddFile(const char* path, const uint8_t* data, size_t size);
void AddFolder(const char* path);
// Adds a link (of the user's) that leads to target, a full path, which
// need not exist.  Folders on the way of a name are followed through it;
// opening it for reading follows it too.
void AddLink(const char* path, const char* target);

// Runs the module's process entry (SfxMain) to its end; returns the exit
// code.  Checks the invariants above at the end.
int RunModule();
// Runs body as a part of the module's process; a PlatExitProcess inside
// returns here.  Returns the exit code, or -1 when body returned.
int RunInProcess(void (*body)(void* context), void* context);

// What a run left behind.
int FileExists(const char* path);
const uint8_t* FileData(const char* path, uint32_t* size);  // null when absent
int LinesShown();
int ErrorLinesShown();  // lines that begin with "! "
int ProgressLinesShown();  // progress texts shown (each also in the log)
// The values the dialog's bar was given, in order (at most max of them);
// returns how many there were.
int ProgressBarValues(int* values, int max);
// Whole message list of the run, lines separated by '\n' (for tests).
const char* MessageLog();
int PathsOutside(const char* root);  // files and folders created outside root
// Calls fn for every file below root that the run made (not the user's
// own); returns how many there were.
using FileVisitor = void (*)(const char* path, const uint8_t* data, uint32_t size, void* context);
int ForEachNewFile(const char* root, FileVisitor fn, void* context);
uint32_t PumpsSeen();
// Shown with any violation: which case of a table or sweep was running.
void SetContext(const char* text);

}  // namespace memfs
