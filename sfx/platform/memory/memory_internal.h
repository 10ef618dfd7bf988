// Records shared by the parts of the memory layer.
#pragma once
#include <cstdint>

#include "sfx/platform/memory/memory_layer.h"

namespace memfs {

constexpr int kMaxPath = 300;     // a full normalised path; longer names fail
constexpr int kMaxNodes = 512;
constexpr int kMaxHandles = 16;
constexpr int kMaxBlocks = 64;
constexpr uint32_t kMaxFileSize = 16u << 20;  // beyond this a write is short
constexpr int kLogSize = 1 << 16;
constexpr int kMaxClaims = 32;

struct Node {
  int used;
  int isDirectory;
  int isUsers;      // existed before the run: needs agreement to replace
  int isDevice;     // named like a character device
  int isLink;       // a symbolic link or junction to target
  char target[kMaxPath];
  char path[kMaxPath];
  uint32_t attributes;
  uint32_t dosDateTime;
  uint8_t* data;
  uint32_t size;
  uint32_t capacity;
};

struct Handle {
  int used;
  int node;
  int writable;
  uint32_t position;
};

struct LayerState {
  uint32_t clock;          // PlatMilliseconds
  int progressLines;       // texts shown by PlatSetProgress
  int barValues[128];      // the values given to PlatSetProgressBar, in order
  int barCount;            // all of them, also those past the record's end
  RunConfig config;
  Node nodes[kMaxNodes];
  void* blocks[kMaxBlocks];
  char currentFolder[kMaxPath];
  // The folder the extraction entered: everything written while the
  // driver runs must lie inside it.
  char jail[kMaxPath];
  // The last file the user agreed to replace in the replace prompt.
  char agreed[kMaxPath];
  // TempMode folders this run claimed: the only ones it may remove.
  char claimed[kMaxClaims][kMaxPath];
  int claimedCount;
  size_t answerPos;
  uint64_t bytesWritten;
  uint32_t allocations, closes, reads, pumps;
  int dialogEnded;
  int extractEnabled, browseEnabled;
  char destination[kMaxPath];
  char extractText[64];
  int lines, errorLines;
  char log[kLogSize];
  int logLength;
  int volumesOpened;
};
extern LayerState Layer;

// Normalises name against the current folder into out: '\' separators,
// no "." or ".." components, no doubled separators.  0 when it does not
// fit or is not a name at all.
int FullPath(const char* name, char* out);
int FindNode(const char* fullPath);  // index or -1
int IsInside(const char* path, const char* root);  // path is root or below it
// Stops the process with a description of what the module did wrong.
[[noreturn]] void Violation(const char* what, const char* path);
// The next answer byte, or -1 when the answers are used up.
int NextAnswer();
void FreeAllBlocks();

}  // namespace memfs
