// Files and folders of the memory layer: a flat table of nodes named by
// their full normalised path, and a few open handles into it.  Names follow
// the rules of the module's home system closely enough for the questions
// that matter here: '\' and '/' separate, letter case does not count, "."
// and ".." are resolved, trailing dots and blanks of a component are
// dropped, control characters and <>:"|?* are refused, a full path has at
// most 259 characters, and CON, NUL and the like are devices.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sfx/platform/memory/memory_internal.h"
#include "sfx/platform/platform.h"
#include "sfx/services/sfx_state.h"

// A FileRef of this layer is one of the handle records.
struct PlatformFile : memfs::Handle {};

namespace memfs {

namespace {

// FullPath refuses any result longer than this. For example, "C:\" followed by a 256-character
// name gives 259 characters and passes, while one more character makes FullPath fail and leave its
// output empty.
constexpr int kWindowsMaxPath = 259;
// The handle records. NewHandle hands out the first record whose used flag is clear. Checked
// accepts only pointers into this table, or DeviceHandle, so a closed or foreign FileRef stops the
// run with a Violation.
PlatformFile HandleTable[kMaxHandles];
// The one character device a write can reach (NUL, CON, ...).
PlatformFile DeviceHandle;

// Only ASCII a–z are folded, so letters outside ASCII compare by their exact bytes.
char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }
int IsSeparator(char c) { return c == '\\' || c == '/'; }

// Returns 1 only when both texts end at the same place with every character equal apart from ASCII
// case. For example, "c:\a" and "C:\A" match, and "C:\a" and "C:\ab" do not.
int SameText(const char* a, const char* b) {
  for (;; a++, b++) {
    if (Upper(*a) != Upper(*b)) return 0;
    if (*a == 0) return 1;
  }
}

// The base name (before the first dot, trailing blanks dropped) is one of
// the device names.
int IsDeviceComponent(const char* name, int length) {
  // Example: "con .txt" stops at the dot (base 4), loses the blank (base 3) and matches CON.
  // "COM1.log" has base 4 and matches COMn, while "COM0" does not.
  int base = 0;
  while (base < length && name[base] != '.') base++;
  while (base > 0 && name[base - 1] == ' ') base--;
  static constexpr const char* kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* device : kDevices) {
    if (base == 3 && Upper(name[0]) == device[0] && Upper(name[1]) == device[1] && Upper(name[2]) == device[2]) return 1;
  }
  if (base != 4) return 0;
  int com = Upper(name[0]) == 'C' && Upper(name[1]) == 'O' && Upper(name[2]) == 'M';
  int lpt = Upper(name[0]) == 'L' && Upper(name[1]) == 'P' && Upper(name[2]) == 'T';
  return (com || lpt) && name[3] >= '1' && name[3] <= '9';
}

// Each component that AppendComponents appends overwrites this flag, and "." and ".." leave it
// alone. Callers must read it straight after their own FullPath call, because any later call
// replaces it.
int LastPathIsDevice;  // set by FullPath for its latest result

// Replaces the full path out by what the links it names lead to; its new
// length, or -1 for a loop of links.
int FollowLinks(char* out, int length) {
  // The stored target replaces the whole path as written, without being normalised. It therefore
  // finds a further node only when it is a full path in node form. The ninth hop gives -1.
  for (int hops = 0; hops < 8; hops++) {
    int i = FindNode(out);
    if (i < 0 || !Layer.nodes[i].isLink) return length;
    strcpy(out, Layer.nodes[i].target);
    length = int(strlen(out));
  }
  return -1;
}

// Appends the components of text to out (which holds a root and maybe
// components), resolving "." and "..": rootLength characters of out are
// never removed.
int AppendComponents(char* out, int length, int rootLength, const char* text) {
  // Splits text at runs of '\' or '/'. Each component is checked, then dropped, climbed out of, or
  // appended to out.
  const char* p = text;
  while (*p != 0) {
    while (IsSeparator(*p)) p++;
    if (*p == 0) break;
    const char* start = p;
    while (*p != 0 && !IsSeparator(*p)) p++;
    int n = int(p - start);
    for (int i = 0; i < n; i++) {
      unsigned char c = static_cast<unsigned char>(start[i]);
      if (c < 32 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*') return -1;
    }
    if (n == 1 && start[0] == '.') continue;
    // Example: out "C:\a\b" (length 6) loses "b", then its separator, and becomes "C:\a". From
    // "C:\" nothing is removed, because rootLength is 3, so ".." at a root stays at the root.
    if (n == 2 && start[0] == '.' && start[1] == '.') {
      while (length > rootLength && out[length - 1] != '\\') length--;
      if (length > rootLength) length--;  // the separator before the component
      out[length] = 0;
      continue;
    }
    // Trailing dots and blanks are not part of a name there.
    while (n > 0 && (start[n - 1] == '.' || start[n - 1] == ' ')) n--;
    if (n == 0) continue;
    LastPathIsDevice = IsDeviceComponent(start, n);
    // Leaves room for the separator and the terminating zero within kMaxPath.
    if (length + 1 + n >= kMaxPath) return -1;
    // A root such as "C:\" already ends in a separator.
    if (out[length - 1] != '\\') out[length++] = '\\';
    memcpy(out + length, start, size_t(n));
    length += n;
    out[length] = 0;
    // A link on the way is followed, as the system does.
    const char* rest = p;
    while (IsSeparator(*rest)) rest++;
    // Links are followed only in the middle of a path. A link in the final component is left for
    // the caller: PlatOpenWrite and ResolvedPath follow it, while attribute and kind queries see
    // the link itself.
    if (*rest != 0) length = FollowLinks(out, length);
    if (length < 0) return -1;
  }
  return length;
}

// The first unused slot, or -1 when all kMaxNodes are in use. Every creator must handle -1.
int FreeNode() {
  for (int i = 0; i < kMaxNodes; i++)
    if (!Layer.nodes[i].used) return i;
  return -1;
}

// The full path of name with a link at its end followed too.
int ResolvedPath(const char* name, char* out) {
  if (!FullPath(name, out)) return 0;
  return FollowLinks(out, int(strlen(out))) >= 0;
}

// Only a drive root of exactly the form "X:\" counts; the network root "\\" does not.
int IsRoot(const char* path) { return path[0] != 0 && path[1] == ':' && path[2] == '\\' && path[3] == 0; }

int FolderExists(const char* path) {
  // Drive C is the only drive whose root exists, so "D:\x" fails wherever a parent folder is
  // needed.
  if (IsRoot(path)) return Upper(path[0]) == 'C';
  int i = FindNode(path);
  return i >= 0 && Layer.nodes[i].isDirectory;
}

// The folder part of a full path exists.
int ParentExists(const char* path) {
  // Example: "C:\a\b" checks "C:\a". For "C:\x" the separator sits at index 2, so the check is on
  // "C:\" with its separator kept.
  char parent[kMaxPath];
  strcpy(parent, path);
  char* last = strrchr(parent, '\\');
  if (last == nullptr) return 0;
  if (last == parent + 2) last[1] = 0;  // "C:\x" -> "C:\"
  else *last = 0;
  return FolderExists(parent);
}

// Callers use a nonzero count to refuse deleting, replacing, truncating or dropping a node while
// it is open.
int OpenCount(int node) {
  int n = 0;
  for (const PlatformFile& h : HandleTable)
    if (h.used && h.node == node) n++;
  return n;
}

// Returns nullptr once all kMaxHandles records are in use. PlatOpenRead, PlatOpenWrite and
// PlatCreateNew pass that nullptr on as a failed open.
PlatformFile* NewHandle(int node, int writable) {
  for (PlatformFile& h : HandleTable) {
    if (h.used) continue;
    h.used = 1;
    h.node = node;
    h.writable = writable;
    h.position = 0;
    return &h;
  }
  return nullptr;
}

// The shared device record is accepted without a check; any other pointer must lie inside
// HandleTable and be open.
PlatformFile* Checked(FileRef file) {
  if (file == &DeviceHandle) return file;
  if (file < HandleTable || file >= HandleTable + kMaxHandles || !file->used) Violation("use of a file that is not open", "");
  return file;
}

// Everything the module changes while it extracts lies in the folder it
// entered; outside an extraction it changes nothing but folders.
void CheckChange(const char* what, const char* path) {
  // Both checks must pass: an extraction must be under way, and the path must lie inside the
  // folder entered before it (the jail). An empty jail means nothing may be changed.
  if (!Sfx.Extracting) Violation(what, path);
  if (Layer.jail[0] == 0 || !IsInside(path, Layer.jail)) Violation(what, path);
}

// Consent to touch a user's file comes from YesToAll, from OverwriteAll (which --yes sets), or
// from the single path held in Layer.agreed.
int Agreed(const char* path) { return YesToAll || Sfx.OverwriteAll || SameText(path, Layer.agreed); }

// The new node starts zeroed, with no data and size 0. The folder bit 0x10 is the same one
// PlatGetAttributes adds for folders.
int CreateNode(const char* path, int isDirectory) {
  int i = FreeNode();
  if (i < 0) return -1;
  Node& n = Layer.nodes[i];
  memset(&n, 0, sizeof n);
  n.used = 1;
  n.isDirectory = isDirectory;
  strcpy(n.path, path);
  n.attributes = isDirectory ? 0x10 : 0x20;
  return i;
}

// Frees the node's data and makes the slot free. Open handles are not checked here, so callers
// check OpenCount first.
void DropNode(int i) {
  free(Layer.nodes[i].data);
  memset(&Layer.nodes[i], 0, sizeof Layer.nodes[i]);
}

}  // namespace

// Builds the root first. "\\srv\x" keeps "\\" as its root. "C:x" continues the current folder when
// that folder is on C, and otherwise starts at "C:\". "\x" starts at the current drive's root. A
// plain name starts at the current folder.
int FullPath(const char* name, char* out) {
  LastPathIsDevice = 0;
  out[0] = 0;
  if (name == nullptr || name[0] == 0) return 0;
  int length;
  const char* rest;
  if (IsSeparator(name[0]) && IsSeparator(name[1])) {
    // A network name: a root of its own, never inside the destination.
    strcpy(out, "\\\\");
    length = 2;
    rest = name + 2;
  } else if (name[1] == ':') {
    char drive = Upper(name[0]);
    if (drive < 'A' || drive > 'Z') return 0;
    if (!IsSeparator(name[2]) && drive == Layer.currentFolder[0]) {
      strcpy(out, Layer.currentFolder);
    } else {
      out[0] = drive, out[1] = ':', out[2] = '\\', out[3] = 0;
    }
    length = int(strlen(out));
    rest = name + 2;
  } else if (IsSeparator(name[0])) {
    out[0] = Layer.currentFolder[0], out[1] = ':', out[2] = '\\', out[3] = 0;
    length = 3;
    rest = name;
  } else {
    strcpy(out, Layer.currentFolder);
    length = int(strlen(out));
    rest = name;
  }
  // Two characters of "\\" or three of "X:\" can never be climbed out of by "..".
  int rootLength = out[0] == '\\' ? 2 : 3;
  length = AppendComponents(out, length, rootLength, rest);
  // On failure out is emptied, so callers never see a partial path.
  if (length < 0 || length > kWindowsMaxPath) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

// A linear, case-insensitive search. Because nodes are keyed by normalised full path, callers must
// pass FullPath output.
int FindNode(const char* fullPath) {
  for (int i = 0; i < kMaxNodes; i++)
    if (Layer.nodes[i].used && SameText(Layer.nodes[i].path, fullPath)) return i;
  return -1;
}

// Compares the root's characters case-insensitively, then requires that path ends there or
// continues with a separator. With root "C:\dest", "C:\dest\a" and "C:\dest" are inside and
// "C:\destx" is not. A root ending in '\', such as "C:\", contains everything after it.
int IsInside(const char* path, const char* root) {
  size_t n = strlen(root);
  for (size_t i = 0; i < n; i++)
    if (Upper(path[i]) != Upper(root[i])) return 0;
  return path[n] == 0 || path[n] == '\\' || root[n - 1] == '\\';
}

// Drops every node and frees every table handle; DeviceHandle is left as it is.
void ResetFiles() {
  for (int i = 0; i < kMaxNodes; i++) DropNode(i);
  memset(HandleTable, 0, sizeof HandleTable);
}

int OpenHandles() {
  int n = 0;
  for (const PlatformFile& h : HandleTable) n += h.used;
  return n;
}

// Seeds a file or folder of the user's own. A path FullPath refuses, or a full table, ends the
// process.
void AddFileNode(const char* path, const uint8_t* data, size_t size, int isDirectory) {
  char full[kMaxPath];
  if (!FullPath(path, full)) abort();
  // Folders on the way are added too.
  for (char* p = full + 3; *p != 0; p++) {
    if (*p != '\\') continue;
    *p = 0;
    // The scan starts after "C:\", so the root itself is never added as a node. Folders on the way
    // are marked as the user's own too.
    if (FindNode(full) < 0) Layer.nodes[CreateNode(full, 1)].isUsers = 1;
    *p = '\\';
  }
  int i = FindNode(full);
  if (i < 0) i = CreateNode(full, isDirectory);
  if (i < 0) abort();
  Node& n = Layer.nodes[i];
  n.isUsers = 1;
  if (isDirectory) return;
  free(n.data);
  // An empty file still gets a one-byte buffer, so its data pointer is never null.
  n.data = static_cast<uint8_t*>(malloc(size != 0 ? size : 1));
  if (size != 0) memcpy(n.data, data, size);
  n.size = n.capacity = uint32_t(size);
  n.dosDateTime = 0x2A212000;  // 2001-01-01 04:00
}

// The target text is stored as given and is only followed through FollowLinks, which needs it to
// be a full normalised path.
void AddLink(const char* path, const char* target) {
  char full[kMaxPath];
  if (!FullPath(path, full) || strlen(target) >= kMaxPath) abort();
  int i = FindNode(full);
  if (i < 0) i = CreateNode(full, 0);
  if (i < 0) abort();
  Layer.nodes[i].isUsers = 1;
  Layer.nodes[i].isLink = 1;
  strcpy(Layer.nodes[i].target, target);
}

// Does nothing for an unknown path or a node that is still open.
void RemoveFileNode(const char* path) {
  char full[kMaxPath];
  if (!FullPath(path, full)) return;
  int i = FindNode(full);
  if (i >= 0 && OpenCount(i) == 0) DropNode(i);
}

const Node* NodeOf(const char* path) {
  char full[kMaxPath];
  if (!FullPath(path, full)) return nullptr;
  int i = FindNode(full);
  return i < 0 ? nullptr : &Layer.nodes[i];
}

// For an empty file with no buffer, a pointer to an empty literal is returned, so null means only
// missing or a folder.
const uint8_t* FileData(const char* path, uint32_t* size) {
  const Node* n = NodeOf(path);
  if (n == nullptr || n->isDirectory) return nullptr;
  *size = n->size;
  return n->data != nullptr ? n->data : reinterpret_cast<const uint8_t*>("");
}

// Visits files the module wrote under root and returns how many. A user file the module overwrote
// counts, since PlatOpenWrite and PlatReplaceFile clear isUsers.
int ForEachNewFile(const char* root, FileVisitor fn, void* context) {
  int n = 0;
  for (const Node& node : Layer.nodes) {
    if (!node.used || node.isUsers || node.isDirectory || !IsInside(node.path, root)) continue;
    fn(node.path, node.data != nullptr ? node.data : reinterpret_cast<const uint8_t*>(""), node.size, context);
    n++;
  }
  return n;
}

// Unlike ForEachNewFile, this also counts folders the module created.
int CountOutside(const char* root) {
  int n = 0;
  for (const Node& node : Layer.nodes)
    if (node.used && !node.isUsers && !IsInside(node.path, root)) n++;
  return n;
}

}  // namespace memfs

using namespace memfs;

// Every resolved open counts toward kVanish, even one for a missing file. On the configured count,
// an existing file with no open handle is removed, and the open fails as if it had just
// disappeared.
FileRef PlatOpenRead(const char* name, int sequential) {
  (void)sequential;
  char full[kMaxPath];
  if (!ResolvedPath(name, full) || LastPathIsDevice) return nullptr;
  int i = FindNode(full);
  Layer.volumesOpened++;
  if (Layer.config.fault == kVanish && Layer.volumesOpened == int(Layer.config.faultParameter) && i >= 0 &&
      OpenCount(i) == 0) {
    DropNode(i);
    return nullptr;
  }
  if (i < 0 || Layer.nodes[i].isDirectory) return nullptr;
  return NewHandle(i, 0);
}

FileRef PlatOpenWrite(const char* name) {
  char full[kMaxPath];
  if (!FullPath(name, full)) return nullptr;
  // Device names are caught before links are followed. A device open still needs an extraction and
  // a path inside the jail. Every device open shares the one DeviceHandle record.
  if (LastPathIsDevice) {
    CheckChange("opens a device outside the destination", full);
    DeviceHandle.used = 1;
    DeviceHandle.writable = 1;
    DeviceHandle.node = -1;
    return &DeviceHandle;
  }
  // A link in the final component is followed, so the write, and the jail check, land on its
  // target.
  if (FollowLinks(full, int(strlen(full))) < 0) return nullptr;
  CheckChange("writes a file outside the destination", full);
  int i = FindNode(full);
  if (i >= 0) {
    Node& n = Layer.nodes[i];
    // Overwriting truncates by setting size to 0. The old buffer and capacity are kept, and
    // PlatWrite zeroes any gap left by a later seek.
    if (n.isDirectory || OpenCount(i) > 0) return nullptr;
    if (n.isUsers && !Agreed(full)) Violation("replaces a file without the user's agreement", full);
    n.isUsers = 0;
    n.size = 0;
  } else {
    if (!ParentExists(full)) return nullptr;
    i = CreateNode(full, 0);
    if (i < 0) return nullptr;
  }
  return NewHandle(i, 1);
}

FileRef PlatCreateNew(const char* name) {
  char full[kMaxPath];
  if (!FullPath(name, full)) return nullptr;
  // PlatOpenWrite runs FullPath again, so LastPathIsDevice is set afresh for it.
  if (LastPathIsDevice) return PlatOpenWrite(name);
  // Any existing node fails here, link or folder included, so a new file is never created through
  // a link.
  if (FindNode(full) >= 0 || IsRoot(full)) return nullptr;
  CheckChange("writes a file outside the destination", full);
  if (!ParentExists(full)) return nullptr;
  int i = CreateNode(full, 0);
  return i < 0 ? nullptr : NewHandle(i, 1);
}

int PlatClose(FileRef file) {
  PlatformFile* h = Checked(file);
  // The record is released before the kFailClose check, so a close reported as failed still frees
  // its handle.
  h->used = 0;
  Layer.closes++;
  if (Layer.config.fault == kFailClose && Layer.closes == Layer.config.faultParameter) return 1;
  return 0;
}

uint32_t PlatRead(FileRef file, void* buffer, uint32_t count) {
  PlatformFile* h = Checked(file);
  Layer.reads++;
  // On the configured read the call returns 0, as if at end of file. Example without a fault: size
  // 10, position 8, count 5 gives 2.
  if (Layer.config.fault == kFailRead && Layer.reads == Layer.config.faultParameter) return 0;
  if (h->node < 0) return 0;
  const Node& n = Layer.nodes[h->node];
  if (h->position >= n.size) return 0;
  uint32_t available = n.size - h->position;
  uint32_t k = count < available ? count : available;
  memcpy(buffer, n.data + h->position, k);
  h->position += k;
  return k;
}

uint32_t PlatWrite(FileRef file, const void* buffer, uint32_t count) {
  PlatformFile* h = Checked(file);
  if (!h->writable) return 0;
  if (h->node < 0) return count;  // a device takes everything
  uint32_t allowed = count;
  if (Layer.config.fault == kDiskQuota) {
    // The quota covers all writes together. Example: parameter 2 allows 128 bytes; with 100
    // already written, a 50-byte write returns 28.
    uint64_t quota = uint64_t(Layer.config.faultParameter) * 64;
    uint64_t left = Layer.bytesWritten >= quota ? 0 : quota - Layer.bytesWritten;
    if (allowed > left) allowed = uint32_t(left);
  }
  Node& n = Layer.nodes[h->node];
  if (h->position >= kMaxFileSize) return 0;
  if (allowed > kMaxFileSize - h->position) allowed = kMaxFileSize - h->position;
  uint32_t end = h->position + allowed;
  if (end > n.capacity) {
    // Growth starts at 4096 and doubles. Example: end 10000 grows 4096 to 8192 to 16384.
    uint32_t capacity = n.capacity < 4096 ? 4096 : n.capacity;
    while (capacity < end) capacity *= 2;
    uint8_t* grown = static_cast<uint8_t*>(realloc(n.data, capacity));
    if (grown == nullptr) abort();
    n.data = grown;
    n.capacity = capacity;
  }
  // After a seek past the end, the bytes between the old end and the write position become zeros
  // rather than leftover data.
  if (h->position > n.size) memset(n.data + n.size, 0, h->position - n.size);
  if (allowed != 0) memcpy(n.data + h->position, buffer, allowed);
  h->position = end;
  if (end > n.size) n.size = end;
  Layer.bytesWritten += allowed;
  return allowed;
}

int PlatSeek(FileRef file, int32_t offset, int origin) {
  PlatformFile* h = Checked(file);
  int64_t base = 0;
  if (origin == PLAT_SEEK_CURRENT) base = h->position;
  if (origin == PLAT_SEEK_END) base = h->node < 0 ? 0 : Layer.nodes[h->node].size;
  // Any position from 0 to 0xFFFFFFFF is accepted, past the end included. Otherwise it returns 1
  // and keeps the position: at 5, an offset of -10 from the current position fails.
  int64_t target = base + offset;
  if (target < 0 || target > 0xFFFFFFFFll) return 1;
  h->position = uint32_t(target);
  return 0;
}

uint32_t PlatTell(FileRef file) { return Checked(file)->position; }

// Only validates the handle; data is already in the node.
int PlatFlush(FileRef file) {
  Checked(file);
  return 0;
}

int PlatIsCharDevice(FileRef file) { return Checked(file)->node < 0; }

void PlatSetWriteTime(FileRef file, uint32_t dosDateTime) {
  PlatformFile* h = Checked(file);
  if (h->node < 0) return;
  CheckChange("sets the time of a file outside the destination", Layer.nodes[h->node].path);
  Layer.nodes[h->node].dosDateTime = dosDateTime;
}

uint32_t PlatGetAttributes(const char* name) {
  char full[kMaxPath];
  if (!FullPath(name, full) || LastPathIsDevice) return PLAT_NO_ATTRIBUTES;
  if (IsRoot(full)) return FolderExists(full) ? 0x10 : PLAT_NO_ATTRIBUTES;
  int i = FindNode(full);
  if (i < 0) return PLAT_NO_ATTRIBUTES;
  // FullPath leaves a final link unfollowed, so the link node's own attributes are shown with
  // 0x400 added.
  if (Layer.nodes[i].isLink) return Layer.nodes[i].attributes | 0x400;  // the link's own, as the system shows it
  return Layer.nodes[i].isDirectory ? (Layer.nodes[i].attributes | 0x10) : Layer.nodes[i].attributes;
}

void PlatSetAttributes(const char* name, uint32_t attributes) {
  char full[kMaxPath];
  if (!FullPath(name, full) || LastPathIsDevice) return;
  int i = FindNode(full);
  if (i < 0) return;
  CheckChange("changes attributes outside the destination", full);
  // A user's own file may never get new attributes, agreement or not.
  if (Layer.nodes[i].isUsers) Violation("changes the attributes of the user's own file", full);
  Layer.nodes[i].attributes = attributes;
}

int PlatCreateDirectory(const char* name) {
  char full[kMaxPath];
  if (!FullPath(name, full) || LastPathIsDevice) return PLAT_CREATE_FAILED;
  if (IsRoot(full)) return FolderExists(full) ? PLAT_ALREADY_EXISTS : PLAT_CREATE_FAILED;
  if (FindNode(full) >= 0) return PLAT_ALREADY_EXISTS;
  // The destination's folders are made before the extraction starts.
  if (Sfx.Extracting) CheckChange("creates a folder outside the destination", full);
  if (!ParentExists(full)) return PLAT_CREATE_FAILED;
  return CreateNode(full, 1) < 0 ? PLAT_CREATE_FAILED : PLAT_CREATED;
}

// The layer plays the Windows module, which takes a link entry as a file.
int PlatCreateLink(const char* target, const char* name) {
  (void)target;
  (void)name;
  // Always -1.
  return -1;
}

int PlatDeleteFile(const char* name) {
  char full[kMaxPath];
  if (!FullPath(name, full) || LastPathIsDevice) return -1;
  int i = FindNode(full);
  // Only existing files that no handle holds can be deleted; folders and open files give -1.
  if (i < 0 || Layer.nodes[i].isDirectory || OpenCount(i) > 0) return -1;
  CheckChange("deletes a file outside the destination", full);
  if (Layer.nodes[i].isUsers && !Agreed(full)) Violation("deletes the user's own file", full);
  DropNode(i);
  return 0;
}

int PlatReplaceFile(const char* from, const char* to) {
  char source[kMaxPath];
  char full[kMaxPath];
  // LastPathIsDevice here reflects only to, the later FullPath call.
  if (!FullPath(from, source) || !FullPath(to, full) || LastPathIsDevice) return -1;
  int i = FindNode(source);
  if (i < 0 || Layer.nodes[i].isDirectory || OpenCount(i) > 0) return -1;
  CheckChange("moves a file outside the destination", source);
  CheckChange("replaces a file outside the destination", full);
  int old = FindNode(full);
  if (old >= 0) {
    if (Layer.nodes[old].isDirectory || OpenCount(old) > 0) return -1;
    if (Layer.nodes[old].isUsers && !Agreed(full)) Violation("replaces a file without the user's agreement", full);
    // When to names the source itself, such as a change of letter case, the node is renamed rather
    // than dropped.
    if (old != i) DropNode(old);
  } else if (!ParentExists(full)) {
    return -1;
  }
  // Renaming keeps the node's data, time and attributes, and makes it count as the module's own.
  strcpy(Layer.nodes[i].path, full);
  Layer.nodes[i].isUsers = 0;
  return 0;
}

int PlatMoveToFreeName(const char* from, const char* to) {
  char full[kMaxPath];
  // A free name means no node of any kind exists there.
  if (!FullPath(to, full) || LastPathIsDevice || FindNode(full) >= 0) return -1;
  return PlatReplaceFile(from, to);
}

void PlatListFiles(const char* folder, void (*visit)(const char* name, void* context), void* context) {
  char full[kMaxPath];
  if (folder[0] == 0) {
    strcpy(full, Layer.currentFolder);
  } else if (!FullPath(folder, full)) {
    return;
  }
  size_t n = strlen(full);
  // A trailing separator is cut, so "C:\" becomes "C:". Then "C:\a" passes the check below: it is
  // inside, has '\' at index 2, and has no later separator.
  if (n > 0 && full[n - 1] == '\\') full[--n] = 0;
  // The names first: visit may delete what it is shown.
  static char names[kMaxNodes][kMaxPath];
  int count = 0;
  for (int i = 0; i < kMaxNodes; i++) {
    const Node& node = Layer.nodes[i];
    if (!node.used || node.isDirectory || node.isLink || strlen(node.path) <= n + 1) continue;
    if (!IsInside(node.path, full) || node.path[n] != '\\' || strchr(node.path + n + 1, '\\') != nullptr) continue;
    strcpy(names[count++], node.path + n + 1);
  }
  for (int i = 0; i < count; i++) visit(names[i], context);
}

// A configured id of 0 means the default is used.
uint32_t PlatProcessId() { return Layer.config.processId != 0 ? Layer.config.processId : 4242; }

int PlatProcessRunning(uint32_t id) {
  // Zero entries are ignored, so id 0 is never reported as running.
  for (uint32_t running : Layer.config.runningProcesses)
    if (running != 0 && running == id) return 1;
  return 0;
}

int PlatGetNameKind(const char* name) {
  char full[kMaxPath];
  if (!FullPath(name, full) || LastPathIsDevice) return PLAT_NAME_NONE;
  if (IsRoot(full)) return FolderExists(full) ? PLAT_NAME_FOLDER : PLAT_NAME_NONE;
  int i = FindNode(full);
  if (i < 0) return PLAT_NAME_NONE;
  // A link is reported as a link, even when it points at a folder.
  if (Layer.nodes[i].isLink) return PLAT_NAME_LINK;
  return Layer.nodes[i].isDirectory ? PLAT_NAME_FOLDER : PLAT_NAME_FILE;
}

int PlatResolvePath(const char* name, char* buffer, uint32_t size) {
  char full[kMaxPath];
  // The final link is followed too. The result must be an existing node or a drive root, and it
  // must fit in size with its terminating zero.
  if (!ResolvedPath(name, full) || (!IsRoot(full) && FindNode(full) < 0)) return 0;
  uint32_t n = uint32_t(strlen(full));
  if (n + 1 > size) return 0;
  memcpy(buffer, full, n + 1);
  return int(n);
}

int PlatFindFile(const char* name, PlatFileInfo* info) {
  char full[kMaxPath];
  if (!FullPath(name, full) || LastPathIsDevice) return 0;
  int i = FindNode(full);
  if (i < 0) return 0;
  // Only the low size word is filled. A link is found as its own node, not as its target.
  info->sizeLow = Layer.nodes[i].size;
  info->isDirectory = Layer.nodes[i].isDirectory;
  info->dosDateTime = Layer.nodes[i].dosDateTime;
  return 1;
}

int PlatGetCurrentDirectory(char* buffer, uint32_t size) {
  uint32_t n = uint32_t(strlen(Layer.currentFolder));
  if (n + 1 > size) return 0;
  memcpy(buffer, Layer.currentFolder, n + 1);
  return int(n);
}

int PlatSetCurrentDirectory(const char* name) {
  char full[kMaxPath];
  if (!FullPath(name, full) || !FolderExists(full)) return 0;
  strcpy(Layer.currentFolder, full);
  // The folder entered before an extraction is its destination.
  if (!Sfx.Extracting) strcpy(Layer.jail, full);
  return 1;
}

int PlatGetTempPath(char* buffer, uint32_t size) {
  uint32_t n = uint32_t(strlen(kTempPath));
  if (n + 1 > size) return 0;
  memcpy(buffer, kTempPath, n + 1);
  return int(n);
}

void PlatGetModulePath(char* buffer, uint32_t size) {
  buffer[0] = 0;
  if (strlen(kModulePath) + 1 <= size) strcpy(buffer, kModulePath);
}

// Only drive index 2 can be removable, and only when configured.
int PlatIsRemovableDrive(int index) { return Layer.config.removableDrive && index == 2; }

int PlatFreeSpace(const char* folder, uint64_t* bytes) {
  (void)strlen(folder);
  // A configured free space of 0 is reported as unknown (0) rather than as no space.
  if (Layer.config.freeSpace == 0) return 0;
  *bytes = Layer.config.freeSpace;
  return 1;
}

void PlatLastErrorText(char* buffer, int size) {
  snprintf(buffer, size_t(size), "%s", "Access is denied");
}

int PlatProgramFilesDir(char* buffer, uint32_t size) {
  const char* folder = "C:\\Program Files";
  if (!Layer.config.programFilesKnown || strlen(folder) + 1 > size) return 0;
  strcpy(buffer, folder);
  return 1;
}

// Returns 1 for a newly created and recorded folder, 0 when the name is taken, and -1 when it is
// invalid or cannot be created. The records are what PlatRemoveTree checks against.
int PlatClaimTempFolder(const char* candidate) {
  char full[kMaxPath];
  if (!FullPath(candidate, full)) return -1;
  if (FindNode(full) >= 0) return 0;
  // Past the claims the layer can remember, folders cannot be created.
  if (Layer.claimedCount == kMaxClaims || !ParentExists(full) || CreateNode(full, 1) < 0) return -1;
  strcpy(Layer.claimed[Layer.claimedCount++], full);
  return 1;
}

void PlatRemoveTree(const char* path) {
  char full[kMaxPath];
  if (!FullPath(path, full)) return;
  int allowed = 0;
  // Only an exact, case-insensitive match with a claimed path permits removal; a subfolder of a
  // claim does not.
  for (int i = 0; i < Layer.claimedCount; i++) allowed |= SameText(Layer.claimed[i], full);
  if (!allowed) Violation("removes a folder it did not claim", full);
  // Removes the folder and everything below it, except nodes that still have open handles.
  for (int i = 0; i < kMaxNodes; i++)
    if (Layer.nodes[i].used && IsInside(Layer.nodes[i].path, full) && OpenCount(i) == 0) DropNode(i);
}
