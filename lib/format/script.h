// The comment script: lines of the form Name=value that set up a
// self-extractor.  This is the one reader of its lines: the module obeys
// what it reads here, and kelpak checks a script and takes its publisher
// defaults from the same lines, so that both act on exactly the same text.
//
// The rules:
// - a line ends at CR or LF; blank lines are skipped;
// - a line longer than the line size is read as several lines;
// - the keyword is everything before the last '=' of the line, the value
//   everything after it (no '=': the whole line is the keyword, the value
//   empty);
// - keywords compare without the case of ASCII letters and exactly
//   otherwise: a blank around a keyword makes it unknown, and the line is
//   ignored.
#pragma once
#include <cstdint>

enum ScriptKeyword {
  SCRIPT_UNKNOWN = 0,
  SCRIPT_TEXT,
  SCRIPT_TITLE,
  SCRIPT_PATH,
  SCRIPT_SILENT,
  SCRIPT_OVERWRITE,
  SCRIPT_SETUP,
  SCRIPT_TEMPMODE,
};

// The longest line the module reads as one (longer ones are read as more
// lines): a value too long for a path or a command is then ignored whole
// rather than cut at the line's end.  pathSize is the module's path buffer.
constexpr int ScriptLineSize(int pathSize) { return 2 * pathSize > 4096 ? 2 * pathSize : 4096; }

struct ScriptCursor {
  const char* next;  // the first byte not read yet
  int linesEnded;    // line ends passed, blank lines' too
};

inline ScriptCursor StartScript(const char* text) { return ScriptCursor{text, 0}; }

// One line as read: line holds the keyword, terminated, and value points
// behind it into the same buffer.
struct ScriptLine {
  const char* keyword;
  const char* value;
  ScriptKeyword known;
  int number;      // its line number in the text, from 1
  bool continued;  // the line goes on: its next bytes are read as the next line
};

// Reads the next line into buffer (lineSize + 1 bytes); 0 at the end.
int NextScriptLine(ScriptCursor& cursor, char* buffer, int lineSize, ScriptLine* line);

// The keyword a name stands for; SCRIPT_UNKNOWN for any other text.
ScriptKeyword ScriptKeywordOf(const char* name);

// Silent and Overwrite: any value but one that starts with '0' switches
// them on (an empty value too).
inline bool ScriptSwitchOn(const char* value) { return value[0] != '0'; }

// Where a Path value puts the destination.  The script writes folders apart
// with '\' whatever the system; '/' also separates them.
enum ScriptPathPlace {
  SCRIPT_PATH_BELOW_START,          // ".\x": below the folder the installer started in
  SCRIPT_PATH_AS_WRITTEN,           // "\x" and "D:x"
  SCRIPT_PATH_BELOW_PROGRAM_FILES,  // anything else
};
ScriptPathPlace ScriptPathPlaceOf(const char* value);
// The part of the value that follows the place: ".\x" gives "x", every
// other value itself.
const char* ScriptPathRest(const char* value);
