#include "kelpak/cli/script_check.h"

#include <algorithm>
#include <cctype>

#include "lib/format/script.h"

namespace kelpak {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsKeyword(const std::string& name) { return ScriptKeywordOf(name.c_str()) != SCRIPT_UNKNOWN; }

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// The words of a Setup line as the module splits them: blanks separate,
// double quotes group.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// An archive name for a word of the command: '/' as '\', a leading ".\"
// dropped, letter case folded.
std::string AsEntry(std::string word) {
  std::replace(word.begin(), word.end(), '/', '\\');
  if (word.rfind(".\\", 0) == 0) word = word.substr(2);
  return Upper(word);
}

bool IsInterpreter(const std::string& word) {
  static const char* const kShells[] = {"sh", "bash", "dash", "python3", "python", "perl"};
  std::string base = word.substr(word.find_last_of("/\\") == std::string::npos ? 0 : word.find_last_of("/\\") + 1);
  return std::find(std::begin(kShells), std::end(kShells), base) != std::end(kShells);
}

}  // namespace

std::vector<std::string> CheckScript(const std::string& text, const std::vector<std::string>& names,
                                     const std::vector<std::string>& executables, bool linux) {
  std::vector<std::string> warnings;
  std::vector<std::string> entries, programs;
  for (const std::string& n : names) entries.push_back(Upper(n));
  for (const std::string& n : executables) programs.push_back(Upper(n));
  auto inArchive = [&](const std::string& word) {
    return std::find(entries.begin(), entries.end(), AsEntry(word)) != entries.end();
  };
  // The lines as the module will read them (the Linux module's path buffer
  // is 4096 bytes, the Windows module's 1024).
  const int lineSize = ScriptLineSize(linux ? 4096 : 1024);
  std::vector<char> buffer(size_t(lineSize) + 1);
  ScriptCursor cursor = StartScript(text.c_str());
  ScriptLine line;
  bool continuation = false;  // the piece read next goes on with a line cut at the line size
  while (NextScriptLine(cursor, buffer.data(), lineSize, &line)) {
    const int number = line.number;
    auto warn = [&](const std::string& what) { warnings.push_back("line " + std::to_string(number) + ": " + what); };
    const bool piece = continuation;
    continuation = line.continued;
    if (piece) continue;
    if (line.continued)
      warn("longer than " + std::to_string(lineSize) + " bytes: the module reads the rest as a line of its own");
    const std::string name = line.keyword;
    const std::string value = line.value;
    if (line.known != SCRIPT_UNKNOWN) {
      if ((line.known == SCRIPT_SILENT || line.known == SCRIPT_OVERWRITE) && ScriptSwitchOn(line.value)) {
        std::string v = Upper(Trim(value));
        if (v == "NO" || v == "FALSE" || v == "OFF" || v == "N" || (!v.empty() && v[0] == '0'))
          warn(name + "=" + value + " switches " + name + " on: only a value starting with 0 switches it off");
      }
      if (line.known == SCRIPT_SETUP) {
        std::vector<std::string> words = Words(value);
        if (words.empty()) continue;
        size_t program = IsInterpreter(words[0]) && words.size() > 1 ? 1 : 0;
        // The modules look a bare program name up along PATH only (on
        // Windows after the system folder): a program of the archive needs
        // its folder in the name.
        const bool bare = words[0].find_first_of("/\\:") == std::string::npos;
        if (bare && (inArchive(words[0]) || (!linux && inArchive(words[0] + ".exe")))) {
          warn("the Setup program " + words[0] + " is looked up " +
               (linux ? std::string("along PATH") : std::string("in the system folder and along PATH")) +
               ", not in the archive: write Setup=" + (linux ? "./" : ".\\") + words[0] +
               (words.size() > 1 ? " ..." : ""));
          continue;
        }
        if (!inArchive(words[program])) {
          // A program found along PATH is fine; one named as a file here is not.
          bool looksLocal = words[program].find_first_of("/\\.") != std::string::npos || program == 1;
          if (looksLocal) warn("the Setup program " + words[program] + " is not in the archive");
        } else if (linux && program == 0 &&
                   std::find(programs.begin(), programs.end(), AsEntry(words[0])) == programs.end()) {
          warn("the Setup program " + words[0] + " has no execute bit in the archive: run it through its interpreter (Setup=sh " +
               words[0] + ")");
        }
      }
      continue;
    }
    // The reader split the line at its last '=': what stands before the
    // first one is what its author probably meant as the keyword.
    const size_t first = name.find('=');
    const std::string firstName = name.substr(0, first);
    if (IsKeyword(Trim(firstName)) && Trim(firstName) != firstName) {
      warn("blanks around \"" + Trim(firstName) + "\": the line is ignored");
    } else if (first != std::string::npos && IsKeyword(firstName)) {
      warn("the value of " + firstName + " holds '=': the module takes the text before the last '=' as the keyword and ignores the line");
    } else {
      warn("unknown keyword \"" + name + "\": the line is ignored");
    }
  }
  return warnings;
}

}  // namespace kelpak
