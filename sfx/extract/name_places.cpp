// The places of the names a check run has met.
#include "sfx/extract/name_places.h"

#include "sfx/platform/platform.h"
#include "sfx/services/services.h"

namespace {

// Open addressing over keys that are never 0: the hash of a name with its
// lowest bit saying file (1) or folder (0).
struct NamePlaceTable {
  uint64_t* keys;
  uint32_t capacity;  // a power of two, or 0 before the first name
  uint32_t used;
  int full;           // the table could not grow: names are no longer compared
};
NamePlaceTable Places;

constexpr int kLongestComponent = 255;  // what Linux and Windows file systems hold

// Names compare as the system compares them: without case where it
// ignores case, with either separator where '/' is one too.
uint64_t HashName(const char* name, int length) {
  uint64_t hash = 14695981039346656037ull;
  for (int i = 0; i < length; i++) {
    char c = name[i];
    if (IsPathSeparator(c)) c = '/';
    if (HostNamesIgnoreCase()) c = PlatCharUpper(c);
    hash = (hash ^ uint8_t(c)) * 1099511628211ull;
  }
  return hash;
}

uint64_t KeyOf(const char* name, int length, int file) {
  uint64_t key = (HashName(name, length) & ~uint64_t(1)) | uint64_t(file);
  return key == 0 ? 2 : key;
}

// The slot of key: where it is, or the free one where it would go.
uint32_t SlotOf(uint64_t key) {
  uint32_t mask = Places.capacity - 1;
  uint32_t i = uint32_t(key >> 20) & mask;
  while (Places.keys[i] != 0 && Places.keys[i] != key) i = (i + 1) & mask;
  return i;
}

int Grow() {
  uint32_t capacity = Places.capacity == 0 ? 1024 : Places.capacity * 2;
  if (capacity > (1u << 21)) return 0;  // 16 MiB: a million names
  uint64_t* keys = static_cast<uint64_t*>(MemAlloc(capacity * uint32_t(sizeof(uint64_t))));
  if (keys == nullptr) return 0;
  for (uint32_t i = 0; i < capacity; i++) keys[i] = 0;
  uint64_t* old = Places.keys;
  uint32_t oldCapacity = Places.capacity;
  Places.keys = keys;
  Places.capacity = capacity;
  for (uint32_t i = 0; i < oldCapacity; i++)
    if (old[i] != 0) Places.keys[SlotOf(old[i])] = old[i];
  MemFree(old);
  return 1;
}

int Has(uint64_t key) { return Places.capacity != 0 && Places.keys[SlotOf(key)] == key; }

void Add(uint64_t key) {
  if (Places.full) return;
  if ((Places.used + 1) * 2 > Places.capacity && !Grow()) {
    Places.full = 1;
    return;
  }
  uint32_t slot = SlotOf(key);
  if (Places.keys[slot] == key) return;
  Places.keys[slot] = key;
  Places.used++;
}

}  // namespace

void ForgetNamePlaces() {
  MemFree(Places.keys);
  Places.keys = nullptr;
  Places.capacity = 0;
  Places.used = 0;
  Places.full = 0;
}

int TakeNamePlace(const char* name, int folder) {
  int clash = 0;
  int length = 0;
  for (; name[length] != 0; length++) {
    if (!IsPathSeparator(name[length]) || length == 0) continue;
    // A folder on the way must not be an earlier file.
    if (Has(KeyOf(name, length, 1))) clash = 1;
    Add(KeyOf(name, length, 0));
  }
  while (length > 0 && IsPathSeparator(name[length - 1])) length--;
  if (length == 0) return !clash;
  if (folder) {
    // A folder entry where a file is counts as there: the extraction
    // leaves it at that (what would go below it fails in turn).
    if (!Has(KeyOf(name, length, 1))) Add(KeyOf(name, length, 0));
  } else {
    if (Has(KeyOf(name, length, 0))) clash = 1;
    Add(KeyOf(name, length, 1));
  }
  return !clash;
}

int NameFitsBelow(const char* name, int baseLength) {
  int length = 0;
  int component = 0;
  for (; name[length] != 0; length++) {
    component = IsPathSeparator(name[length]) ? 0 : component + 1;
    if (component > kLongestComponent) return 0;
  }
  return baseLength + length < kPathSize;
}
