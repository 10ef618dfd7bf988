#include "lib/format/script.h"

namespace {

// The keywords in the order of ScriptKeyword from SCRIPT_TEXT on, one after
// the other: one string, neither a table of pointers (a relocation each in
// the Windows module) nor an array the compiler aligns to 32 bytes.
#define KEL_SCRIPT_KEYWORDS "Text\0Title\0Path\0Silent\0Overwrite\0Setup\0TempMode"

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// Whole-string comparison that ignores the case of ASCII letters, as the
// keywords are plain ASCII.
bool EqualNoCase(const char* a, const char* b) {
  for (;; a++, b++) {
    if (UpperAscii(*a) != UpperAscii(*b)) return false;
    if (*a == 0) return true;
  }
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

ScriptKeyword ScriptKeywordOf(const char* name) {
  const char* p = KEL_SCRIPT_KEYWORDS;
  for (int k = SCRIPT_TEXT; k <= SCRIPT_TEMPMODE; k++) {
    if (EqualNoCase(name, p)) return ScriptKeyword(k);
    while (*p++ != 0) {
    }
  }
  return SCRIPT_UNKNOWN;
}

int NextScriptLine(ScriptCursor& cursor, char* buffer, int lineSize, ScriptLine* line) {
  const char* p = cursor.next;
  // Blank lines are skipped but counted: a CR LF pair ends one line.  A
  // line read on from the one before (longer than the line size) passes no
  // line end and keeps its number.
  while (*p == '\r' || *p == '\n') {
    if (*p == '\r' && p[1] == '\n') p++;
    p++;
    cursor.linesEnded++;
  }
  cursor.next = p;
  if (*p == 0) return 0;
  int n = 0;
  int equals = -1;
  while (n < lineSize && *p != 0 && *p != '\r' && *p != '\n') {
    if (*p == '=') equals = n;
    buffer[n++] = *p++;
  }
  buffer[n] = 0;
  const char* value = buffer + n;
  if (equals >= 0) {
    buffer[equals] = 0;
    value = buffer + equals + 1;
  }
  line->continued = p == cursor.next + lineSize && *p != 0 && *p != '\r' && *p != '\n';
  cursor.next = p;
  line->keyword = buffer;
  line->value = value;
  line->known = ScriptKeywordOf(buffer);
  line->number = cursor.linesEnded + 1;
  return 1;
}

ScriptPathPlace ScriptPathPlaceOf(const char* value) {
  if (value[0] == '.' && IsSeparator(value[1])) return SCRIPT_PATH_BELOW_START;
  if (IsSeparator(value[0]) || (value[0] != 0 && value[1] == ':')) return SCRIPT_PATH_AS_WRITTEN;
  return SCRIPT_PATH_BELOW_PROGRAM_FILES;
}

const char* ScriptPathRest(const char* value) {
  return ScriptPathPlaceOf(value) == SCRIPT_PATH_BELOW_START ? value + 2 : value;
}
