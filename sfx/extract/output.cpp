// Output files and folders.
#include "sfx/extract/output.h"

#include "lib/common/crc32.h"
#include "lib/common/text.h"
#include "sfx/services/names.h"
#include "sfx/services/services.h"

namespace {

// CreateDirectory's outcome of the latest CreateFolder: the caller of a
// failed CreateFolder asks why it failed.
int LastFolderResult = PLAT_CREATED;

int IsSeparator(char c) { return IsPathSeparator(c); }

}  // namespace

void (*OverwriteHook)(char* answer, char* name, uint32_t newSize, uint32_t newTime);
char WrittenName[kPathSize];
int32_t WrittenReplaces;

char* StripNamePrefix(char* dst, const char* src, int drives) {
  const char* p = src;
  if (drives && p[0] != 0 && p[1] == ':') p += 2;
  if (p[0] == '.' && p[1] == PathSeparator()) p += 1;
  if (p[0] == '.' && p[1] == '.' && p[2] == PathSeparator()) p += 2;
  if (p[0] == PathSeparator()) p += 1;
  char copy[kPathSize];
  TextCopyBounded(copy, p, kPathSize);
  copy[kPathSize - 1] = 0;
  return TextCopy(dst, copy);
}

// The prefixes above are removed once each, so "..\..\x" keeps a ".." and
// "\\x" stays absolute.  Such a name must never reach the disk, whatever
// the archive says, and neither must one with a control character, which
// would forge what lists of the folder show.  A component of two or more
// dots (with blanks) counts as "..", since some file systems drop trailing
// dots and blanks.
int IsUnsafeName(const char* name) {
  for (const char* p = name; *p != 0; p++)
    if (IsControlChar(uint8_t(*p))) return 1;
  if (IsSeparator(name[0])) return 1;
  // Without drives "5:30.txt" is a name like any other.
  if (HostHasDriveLetters() && name[0] != 0 && name[1] == ':') return 1;
  const char* component = name;
  for (const char* p = name;; p++) {
    if (*p != 0 && !IsSeparator(*p)) continue;
    int dots = 0;
    int other = 0;
    for (const char* q = component; q < p; q++) {
      if (*q == '.') dots++;
      else if (*q != ' ') other++;
    }
    if (dots >= 2 && other == 0) return 1;
    if (*p == 0) return 0;
    component = p + 1;
  }
}

namespace {

// path is base, or lies below it.
int IsBelow(const char* path, const char* base, int baseLength) {
  for (int i = 0; i < baseLength; i++)
    if (path[i] != base[i]) return 0;
  return path[baseLength] == 0 || IsSeparator(path[baseLength]) || IsSeparator(base[baseLength - 1]);
}

}  // namespace

namespace {

// The folder part (with its last separator) of the latest name whose
// folders were all found to be real folders; empty for none.  Entries come
// folder by folder, so the next name usually lies in the same folder, and
// its components need no new look: the extraction makes no links, and a
// folder it checked stays a folder while it runs.
char VerifiedFolder[kPathSize];
int VerifiedLength = 0;

}  // namespace

void ForgetVerifiedFolder() {
  VerifiedLength = 0;
  VerifiedFolder[0] = 0;
}

int StaysInDestination(const char* name) {
  char path[kPathSize];
  TextCopyBounded(path, name, kPathSize);
  path[kPathSize - 1] = 0;
  int folderLength = int(NamePart(path) - path);
  if (folderLength > 0 && folderLength == VerifiedLength) {
    int same = 1;
    for (int i = 0; i < folderLength && same; i++) same = path[i] == VerifiedFolder[i];
    if (same) return 1;
  }
  char base[kPathSize];
  int baseLength = 0;
  int allFolders = 1;  // every component so far is a real folder
  for (char* p = path; *p != 0; p++) {
    if (!IsSeparator(*p)) continue;
    char separator = *p;
    *p = 0;
    int kind = PlatGetNameKind(path);
    int inside = 1;
    if (kind == PLAT_NAME_LINK) {
      // Both sides resolved the same way, so that they compare as texts.
      if (baseLength == 0) baseLength = PlatResolvePath(".", base, kPathSize);
      char target[kPathSize];
      int n = PlatResolvePath(path, target, kPathSize);
      inside = baseLength > 0 && n >= baseLength && IsBelow(target, base, baseLength);
    }
    *p = separator;
    if (!inside) return 0;
    // From the first folder that does not exist on, every one is created.
    if (kind == PLAT_NAME_NONE) return 1;
    if (kind != PLAT_NAME_FOLDER) allFolders = 0;
  }
  if (allFolders && folderLength > 0) {
    for (int i = 0; i < folderLength; i++) VerifiedFolder[i] = path[i];
    VerifiedFolder[folderLength] = 0;
    VerifiedLength = folderLength;
  }
  return 1;
}

namespace {

// The temporary names of files being written: "~kel", the process's id,
// '-', a number, ".tmp", in the file's own folder.  One pattern, so that a
// later run can tell the leftovers of a run that was killed.
int FormatTempName(char* tail, int size, uint32_t process, int number) {
  return FormatTextTo(tail, size, "~kel%u-%d.tmp", process, number);
}

// The process id in a leftover's name, 0 when the name is not one.
uint32_t LeftoverProcess(const char* name) {
  if (!TextEqualBounded(name, "~kel", 4)) return 0;
  const char* p = name + 4;
  uint32_t process = 0;
  while (*p >= '0' && *p <= '9') process = process * 10 + uint32_t(*p++ - '0');
  if (*p++ != '-' || *p < '0' || *p > '9') return 0;
  while (*p >= '0' && *p <= '9') p++;
  return TextEqualBounded(p, ".tmp", 5) ? process : 0;
}

// The folders whose leftovers were removed in this run, by the CRC of
// their names; when the table is full, no further folder is looked at.
struct CleanedRecord {
  uint32_t folders[1024];
  int count;
};
CleanedRecord Cleaned;

struct LeftoverVisit {
  char path[kPathSize];
  int folderLength;
};

// This process's id, asked once.
uint32_t OwnProcess() {
  static uint32_t id = 0;
  if (id == 0) id = PlatProcessId();
  return id;
}

void RemoveIfLeftover(const char* leaf, void* context) {
  LeftoverVisit& visit = *static_cast<LeftoverVisit*>(context);
  uint32_t process = LeftoverProcess(leaf);
  // Only another run's, and only one that no longer runs: a run into the
  // same folder at the same time keeps its own.
  if (process == 0 || process == OwnProcess() || PlatProcessRunning(process)) return;
  if (visit.folderLength + TextLength(leaf) >= kPathSize) return;
  visit.path[visit.folderLength] = 0;
  TextAppend(visit.path, leaf);
  RemoveFile(visit.path);
}

// Removes what a killed earlier run left in the folder of name: the first
// time this run writes there.
void RemoveLeftovers(const char* name) {
  int folder = int(NamePart(name) - name);
  uint32_t key = CRC32Update(0xFFFFFFFFu, name, uint32_t(folder));
  for (int i = 0; i < Cleaned.count; i++)
    if (Cleaned.folders[i] == key) return;
  if (Cleaned.count == int(sizeof Cleaned.folders / sizeof Cleaned.folders[0])) return;
  Cleaned.folders[Cleaned.count++] = key;
  static LeftoverVisit visit;
  for (int i = 0; i < folder; i++) visit.path[i] = name[i];
  visit.path[folder] = 0;
  visit.folderLength = folder;
  PlatListFiles(visit.path, RemoveIfLeftover, &visit);
}

// Opens a new file under a free temporary name in the folder of name;
// WrittenName gets that name.
FileRef CreateTemporary(const char* name) {
  int folder = int(NamePart(name) - name);
  RemoveLeftovers(name);
  for (int i = 0; i < 100; i++) {
    char tail[32];
    FormatTempName(tail, sizeof tail, OwnProcess(), i);
    if (folder + TextLength(tail) >= kPathSize) return nullptr;
    for (int k = 0; k < folder; k++) WrittenName[k] = name[k];
    WrittenName[folder] = 0;
    TextAppend(WrittenName, tail);
    FileRef f = FileOpen(WrittenName, "wx");
    if (f != nullptr) return f;
    // Only a name taken is worth another try.
    if (PlatGetNameKind(WrittenName) == PLAT_NAME_NONE) return nullptr;
  }
  return nullptr;
}

}  // namespace

void ForgetCleanedFolders() { Cleaned.count = 0; }

FileRef CreateOutput(char* name, uint32_t unpackedSize, uint32_t dosDateTime, int* result) {
  *result = OutputFailed;
  // Most files are new.  Every file is written under a temporary name in
  // its folder and takes its own name only once it has passed its check
  // (FinishOutput): a run that is killed, or a file that fails, leaves
  // nothing under the name.
  int replacing = 0;
  // Anything of that name counts, a link too (even one that leads nowhere).
  while (PlatGetNameKind(name) != PLAT_NAME_NONE) {
    replacing = 1;
    if (YesToAll) break;
    char copy[kPathSize];
    TextCopy(copy, name);
    char answer = 'N';
    if (OverwriteHook != nullptr) {
      answer = 0;
      OverwriteHook(&answer, copy, unpackedSize, dosDateTime);
    }
    if (answer == 'Y') break;
    if (answer == 'N') {
      *result = OutputDeclined;
      return nullptr;
    }
    if (answer == 'A') {
      YesToAll = 1;
      break;
    }
    if (answer == 'C') {
      *result = OutputCancelled;
      return nullptr;
    }
    if (answer == 'R') {
      TextCopy(name, copy);
      replacing = 0;
    }
    // Any other answer asks again.
  }
  if (name[0] == 0) return nullptr;
  // A new file takes its name where nothing is (FinishOutput), so that no
  // link of that name can lead it elsewhere.  One that replaces another
  // takes the old one's place.
  TextCopy(WrittenName, name);
  WrittenReplaces = replacing;
  if (replacing) {
    int kind = PlatGetNameKind(name);
    if (kind == PLAT_NAME_FOLDER) return nullptr;
    // Where devices are opened as files (Windows) a device is opened as it
    // stands and never replaced: the driver stops at a character device
    // before it writes.  Elsewhere (Linux) nothing but a regular file is
    // ever opened for writing: a device is neither written nor replaced
    // (the entry cannot be created), and a FIFO (which would wait for a
    // reader, or hand it the data) or a socket is replaced like a file,
    // through the temporary name.
    if (kind == PLAT_NAME_DEVICE) return HostOpensDevicesAsFiles() ? FileOpen(name, "w+b") : nullptr;
    return CreateTemporary(name);
  }
  FileRef f = CreateTemporary(name);
  if (f != nullptr) return f;
  char path[kPathSize];
  TextCopy(path, name);
  CreateParentFolders(path);
  return CreateTemporary(name);
}

void CreateParentFolders(char* path) {
  for (char* p = path; *p != 0; p++) {
    if (!IsSeparator(*p)) continue;
    char separator = *p;
    *p = 0;
    CreateFolder(path, 0);
    *p = separator;
  }
}

int CreateFolder(const char* name, uint32_t attributes) {
  LastFolderResult = PlatCreateDirectory(name);
  if (LastFolderResult != PLAT_CREATED) return -1;
  PlatSetAttributes(name, attributes);
  return 0;
}

void CreateEntryFolder(const char* name, uint32_t attributes, const char* entryName) {
  if (CreateFolder(name, attributes) == 0 || LastFolderResult == PLAT_ALREADY_EXISTS) return;
  char path[kPathSize];
  TextCopy(path, name);
  CreateParentFolders(path);
  if (CreateFolder(name, attributes) == 0 || LastFolderResult == PLAT_ALREADY_EXISTS) return;
  ShowError(LoadText(kTextCannotCreateFolder), entryName);
}

void SetOutputTime(FileRef file, uint32_t dosDateTime) {
  FileFlush(file);
  PlatSetWriteTime(file, dosDateTime);
}

void SetOutputAttributes(const char* name, uint32_t attributes) { PlatSetAttributes(name, attributes); }

int RemoveFile(const char* name) { return PlatDeleteFile(name); }

namespace {

// Puts what was written under WrittenName in name's place: over the file
// it replaces, or where nothing is for a new one (something that came
// there meanwhile is not replaced).  1 when it stands there.
int PutInPlace(const char* name) {
  int moved = WrittenReplaces ? PlatReplaceFile(WrittenName, name) : PlatMoveToFreeName(WrittenName, name);
  if (moved == 0) return 1;
  RemoveFile(WrittenName);
  ShowError(LoadText(kTextCannotCreate), ShownName(name));
  return 0;
}

}  // namespace

int FinishLink(const char* name, const char* target, int bad) {
  RemoveFile(WrittenName);
  if (bad) return 0;
  // A link changes what the folders on the way lead to: the next names are
  // looked at afresh.
  ForgetVerifiedFolder();
  if (PlatCreateLink(target, WrittenName) != 0) {
    ShowError(LoadText(kTextCannotCreate), ShownName(name));
    return 0;
  }
  return TextEqualBounded(WrittenName, name, kPathSize) != 0 || PutInPlace(name);
}

int FinishOutput(const char* name, uint32_t attributes, int bad) {
  if (TextEqualBounded(WrittenName, name, kPathSize) == 0) {
    // Only a good file takes the name; a bad one never touched it.
    if (bad) {
      RemoveFile(WrittenName);
      return 0;
    }
    if (!PutInPlace(name)) return 0;
  }
  SetOutputAttributes(name, attributes);
  if (bad) RemoveFile(name);
  return !bad;
}
