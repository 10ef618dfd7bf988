// PlatLoadString over the string table generated from resources/strings.txt.
#include "sfx/platform/platform.h"

namespace {

struct StringEntry {
  int id;
  const char* text;
};

constexpr StringEntry kStrings[] = {
#include "strings_table.inc"
};

}  // namespace

// Searches the table in order, and the first entry with a matching id wins. An unknown id returns
// 0 with buffer left untouched, as does a size of 0 or less.
int PlatLoadString(int id, char* buffer, int size) {
  if (size <= 0) return 0;
  for (const StringEntry& e : kStrings) {
    if (e.id != id) continue;
    int n = 0;
    while (e.text[n] != 0 && n < size - 1) {
      buffer[n] = e.text[n];
      n++;
    }
    buffer[n] = 0;
    return n;
  }
  return 0;
}
