// The process side of the memory layer: memory blocks (counted, so that the
// end of a run can find what was not given back), the process end as a
// jump back to the caller, child processes that are only noted, a fixed
// locale, and the reset of everything between runs.
#include <setjmp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sfx/walk/archive_walk.h"
#include "lib/crypt/cipher20.h"
#include "sfx/extract/driver.h"
#include "sfx/extract/output.h"
#include "sfx/front/dialogs.h"
#include "sfx/front/front.h"
#include "sfx/platform/memory/memory_internal.h"
#include "sfx/platform/platform.h"
#include "sfx/services/services.h"
#include "sfx/walk/datastream.h"
#include "lib/decode/decoder20_state.h"

namespace memfs {

LayerState Layer;

void ResetFiles();
int OpenHandles();
void AddFileNode(const char* path, const uint8_t* data, size_t size, int isDirectory);
struct Node;
const Node* NodeOf(const char* path);
int CountOutside(const char* root);

namespace {

jmp_buf ExitJump;
int InProcess;
char Context[256];


int LiveBlocks() {
  int n = 0;
  for (void* b : Layer.blocks) n += b != nullptr;
  return n;
}

}  // namespace

void FreeAllBlocks() {
  for (void*& b : Layer.blocks) {
    free(b);
    b = nullptr;
  }
}

void Violation(const char* what, const char* path) {
  fprintf(stderr, "memory layer: the module %s: \"%s\"\n%s%smessage list:\n%s\n", what, path, Context,
          Context[0] != 0 ? "\n" : "", Layer.log);
  abort();
}

void Reset(const RunConfig& config) {
  FreeAllBlocks();
  ResetFiles();
  memset(&Layer, 0, sizeof Layer);
  Layer.config = config;
  strcpy(Layer.currentFolder, kStartFolder);
  ResetModuleRecords();
  AddFileNode(kStartFolder, nullptr, 0, 1);
  AddFileNode("C:\\TEMP", nullptr, 0, 1);
  if (config.programFilesKnown) AddFileNode("C:\\Program Files", nullptr, 0, 1);
}

void AddFile(const char* path, const uint8_t* data, size_t size) { AddFileNode(path, data, size, 0); }
void AddFolder(const char* path) { AddFileNode(path, nullptr, 0, 1); }

int RunInProcess(void (*body)(void* context), void* context) {
  InProcess = 1;
  int code = setjmp(ExitJump);
  if (code == 0) {
    body(context);
    InProcess = 0;
    return -1;
  }
  InProcess = 0;
  return code - 1;
}

namespace {

void RunMain(void*) { SfxMain(); }

}  // namespace

int RunModule() {
  int code = RunInProcess(RunMain, nullptr);
  // 0 done, 1 entries failed, 2 a fatal stop, 3 cancelled; the Setup
  // command, which could add its own, is not run here.
  if (code < 0 || code > 3) Violation("ends with an exit code other than 0 to 3", "");
  // Every file is closed when the process ends, whichever way it ends.
  if (OpenHandles() != 0) Violation("ends with a file still open", "");
  // After an ordinary end (the start dialog closed, no fatal stop) every
  // buffer has been given back; a process that ends otherwise leaves the
  // rest to the system.
  if (Layer.dialogEnded && !Sfx.Fatal && LiveBlocks() != 0) Violation("ends with memory still allocated", "");
  FreeAllBlocks();
  return code;
}

int FileExists(const char* path) { return NodeOf(path) != nullptr; }

int LinesShown() { return Layer.lines; }
int ErrorLinesShown() { return Layer.errorLines; }
int ProgressLinesShown() { return Layer.progressLines; }
int ProgressBarValues(int* values, int max) {
  for (int i = 0; i < Layer.barCount && i < max && i < 128; i++) values[i] = Layer.barValues[i];
  return Layer.barCount;
}
const char* MessageLog() { return Layer.log; }
int PathsOutside(const char* root) { return CountOutside(root); }
uint32_t PumpsSeen() { return Layer.pumps; }

void SetContext(const char* text) {
  size_t n = strlen(text);
  if (n >= sizeof Context) n = sizeof Context - 1;
  memcpy(Context, text, n);
  Context[n] = 0;
}

}  // namespace memfs

using namespace memfs;

void PlatExitProcess(int code) {
  if (!InProcess) abort();
  longjmp(ExitJump, code + 1);
}

int PlatStartProcess(const char* command, int wait, int extraArgs) {
  (void)strlen(command);
  (void)wait;
  (void)extraArgs;
  return 0;
}

// The module in memory runs without arguments, on a host like Windows: it
// gives every answer the Windows module gives (its files keep no permission
// bits and it makes no links, so the answers of Unix could not be played).
int HostHasDialogs() { return 1; }
char PathSeparator() { return '\\'; }
int HostHasDriveLetters() { return 1; }
const char* HostLineEnd() { return "\r\n"; }
int HostLongestName() { return 259; }
int HostNamesIgnoreCase() { return 1; }
int HostKeepsUnixNames() { return 0; }
int HostHasUnixModes() { return 0; }
int HostOpensDevicesAsFiles() { return 1; }
int HostTakesSlashSwitches() { return 1; }
int HostChecksBeforeWriting() { return 0; }
int HostRunsSetupAfterErrors() { return 1; }
int HostJoinsTempWithSeparator() { return 1; }
// The layer plays the Windows module: code page 1252, one byte for one.
int PlatOemToSystem(char* text, uint32_t length, uint32_t size) {
  if (length >= size) length = size - 1;
  PlatOemToAnsi(text, length);
  text[length] = 0;
  return int(length);
}
int PlatArgumentCount() { return 0; }
int PlatGetArgument(int index, char* buffer, int size, int path) {
  (void)index;
  (void)path;
  if (size > 0) buffer[0] = 0;
  return -1;
}
void PlatSetEnvironmentPath(const char* name, const char* value) {
  (void)strlen(name);
  (void)strlen(value);
}
int PlatHomeFolder(char* buffer, int size) {
  if (size > 0) buffer[0] = 0;
  return 0;
}
void PlatSetPermissions(const char* name, uint32_t mode) {
  (void)strlen(name);
  (void)mode;
}
void PlatShowNote(const char* text, int error) {
  (void)strlen(text);
  (void)error;
}

void PlatWriteStandardError(const char* line) { (void)strlen(line); }

void* PlatAlloc(uint32_t size) {
  Layer.allocations++;
  if (Layer.config.fault == kFailAlloc && Layer.allocations == Layer.config.faultParameter) return nullptr;
  for (void*& b : Layer.blocks) {
    if (b != nullptr) continue;
    b = malloc(size != 0 ? size : 1);
    return b;
  }
  Violation("holds too many memory blocks at once", "");
}

void PlatFree(void* block) {
  if (block == nullptr) return;
  for (void*& b : Layer.blocks) {
    if (b != block) continue;
    free(b);
    b = nullptr;
    return;
  }
  Violation("frees a block it does not hold", "");
}

// A fixed locale: ISO dates, 24-hour times, ',' between digit groups.
void PlatFormatDateTime(uint32_t dosDateTime, char* date, char* time, int size) {
  uint32_t d = dosDateTime >> 16;
  uint32_t t = dosDateTime & 0xFFFF;
  snprintf(date, size_t(size), "%04u-%02u-%02u", 1980 + (d >> 9), (d >> 5) & 15, d & 31);
  snprintf(time, size_t(size), "%02u:%02u", t >> 11, (t >> 5) & 63);
}

char PlatThousandsSeparator() { return ','; }

void PlatFormatNumber(const char* digits, char separator, char* out, int size) {
  int length = int(strlen(digits));
  int n = 0;
  for (int i = 0; i < length && n < size - 1; i++) {
    if (separator != 0 && i > 0 && (length - i) % 3 == 0) {
      out[n++] = separator;
      if (n >= size - 1) break;
    }
    out[n++] = digits[i];
  }
  if (size > 0) out[n] = 0;
}
