/*
 * Converts between the host's UTF-8 and the archive's code page 437, with code page 1252 as a
 * second check for names and as the target for passwords. NextUtf8 and AppendUtf8 carry every
 * conversion. The Show functions build text for the terminal: control characters appear in caret
 * notation, and undecodable bytes appear as \xNN. The To converters refuse the whole input at its
 * first bad character and return empty bytes with the reason.
 */
#include "kelpak/names/charset.h"

#include <algorithm>
#include <array>
#include <cstdio>

// The code page 437 table is the one the Linux layer converts with, so the
// archiver and the module can never disagree on a name.
#include "lib/format/format.h"
#include "lib/names/codepages.h"

namespace kelpak {
namespace {

// Code page 1252, 0x80..0x9F (0 where the code page has no character);
// 0xA0..0xFF are Unicode's own values.
constexpr std::array<char16_t, 32> kCp1252Middle = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98
};

// A visible character is shown with its code, so 0x41 gives "'A' (U+0041)". A control character
// gets the code alone, so 0x0A gives "U+000A".
std::string Describe(char32_t u) {
  char buf[32];
  std::string shown;
  if (u >= 0x20 && u != 0x7F) AppendUtf8(shown, u);
  snprintf(buf, sizeof buf, "U+%04X", unsigned(u));
  return shown.empty() ? std::string(buf) : "'" + shown + "' (" + buf + ")";
}

}  // namespace

// Bytes below 0x80, controls included, map to themselves. The upper half comes from the table,
// indexed by c - 0x80.
char32_t Cp437ToUnicode(uint8_t c) { return c < 0x80 ? char32_t(c) : char32_t(kCp437High[c - 0x80]); }

std::optional<uint8_t> UnicodeToCp437(char32_t u) {
  if (u < 0x80) return uint8_t(u);
  // This is a linear search, and the first matching entry gives the byte.
  for (size_t i = 0; i < std::size(kCp437High); ++i)
    if (kCp437High[i] == u) return uint8_t(0x80 + i);
  return std::nullopt;
}

std::optional<uint8_t> UnicodeToCp1252(char32_t u) {
  // Code page 1252 matches Unicode on 0x00..0x7F and 0xA0..0xFF. Only the 0x80..0x9F block needs
  // the table, where zero entries mark its holes.
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return uint8_t(u);
  for (size_t i = 0; i < kCp1252Middle.size(); ++i)
    if (kCp1252Middle[i] != 0 && kCp1252Middle[i] == u) return uint8_t(0x80 + i);
  return std::nullopt;
}

std::optional<char32_t> NextUtf8(const std::string& text, size_t& pos) {
  const auto byte = [&](size_t i) { return uint8_t(text[i]); };
  // Callers keep pos below text.size(). A lead byte outside the three ranges below (a stray
  // continuation byte, 0xC0, 0xC1, or 0xF5 and up) is refused with pos just past it.
  uint8_t c = byte(pos++);
  if (c < 0x80) return c;
  int extra;
  char32_t u;
  // Leaving out 0xC0 and 0xC1 rules out overlong two-byte forms, so the later overlong test needs
  // no two-byte case. For example, E2 82 AC builds u = 0x2, then 0x82, then 0x20AC.
  if (c >= 0xC2 && c <= 0xDF) { extra = 1; u = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { extra = 2; u = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { extra = 3; u = c & 0x07; }
  else return std::nullopt;
  for (int i = 0; i < extra; ++i) {
    // On a bad continuation byte, pos is left on that byte.
    if (pos >= text.size() || (byte(pos) & 0xC0) != 0x80) return std::nullopt;
    u = u << 6 | (byte(pos++) & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode's end are malformed.
  if ((extra == 2 && u < 0x800) || (extra == 3 && u < 0x10000)) return std::nullopt;
  // A lead byte of F4 followed by 90 or higher decodes past 0x10FFFF and lands here.
  if ((u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) return std::nullopt;
  return u;
}

// The value is encoded as given, with no range check. For example, 0xE9 becomes C3 A9, and 0x20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += char(u);
  } else if (u < 0x800) {
    out += char(0xC0 | u >> 6);
    out += char(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += char(0xE0 | u >> 12);
    out += char(0x80 | (u >> 6 & 0x3F));
    out += char(0x80 | (u & 0x3F));
  } else {
    out += char(0xF0 | u >> 18);
    out += char(0x80 | (u >> 12 & 0x3F));
    out += char(0x80 | (u >> 6 & 0x3F));
    out += char(0x80 | (u & 0x3F));
  }
}

std::string Cp437ToUtf8(const std::string& oem) {
  std::string out;
  for (char c : oem) AppendUtf8(out, Cp437ToUnicode(uint8_t(c)));
  return out;
}

std::string ShowName(const std::string& oem) {
  std::string out;
  for (char c : oem) {
    char32_t u = c == '\\' ? char32_t('/') : Cp437ToUnicode(uint8_t(c));
    // A control character would steer the terminal or start a line of its
    // own: shown in caret notation, as the extractor shows it.
    if (u < 0x20 || u == 0x7F) {
      out += '^';
      // Flipping bit 0x40 gives the caret letter. 0x1B becomes '[', 0x01 becomes 'A', and 0x7F
      // becomes '?'.
      u ^= 0x40;
    }
    AppendUtf8(out, u);
  }
  return out;
}

std::string ShowHostName(const std::string& bytes) {
  std::string out;
  for (size_t pos = 0; pos < bytes.size();) {
    size_t at = pos;
    auto u = NextUtf8(bytes, pos);
    // Only the byte at the start of the bad sequence is shown, and decoding resumes at the next
    // byte. A valid sequence right after it is still decoded.
    if (!u) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", unsigned(uint8_t(bytes[at])));
      out += hex;
      pos = at + 1;
      continue;
    }
    char32_t c = *u;
    if (c < 0x20 || c == 0x7F) {
      out += '^';
      c ^= 0x40;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string ShowEntryName(const std::string& name, uint8_t hostSystem) {
  if (!MadeOnUnix(hostSystem)) return ShowName(name);
  // '\\' separates the archive's folders, whichever system made it.
  std::string slashed = name;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return ShowHostName(slashed);
}

Converted NameComponentToOem(const std::string& utf8) {
  Converted r;
  for (size_t pos = 0; pos < utf8.size();) {
    auto u = NextUtf8(utf8, pos);
    if (!u) return {"", "the name is not valid UTF-8"};
    if (*u < 0x20 || *u == 0x7F) return {"", "the name holds a control character"};
    // The checks run in order, so the reason names the first test that fails. A character missing
    // from code page 437 is reported as such even if it is also missing from 1252.
    if (*u == '\\') return {"", "the name holds a '\\', the archive's folder separator"};
    auto oem = UnicodeToCp437(*u);
    if (!oem) return {"", "character " + Describe(*u) + " has no place in code page 437"};
    // The extractor shows and creates names in code page 1252; a character
    // without a counterpart there would come back under another name.
    if (!UnicodeToCp1252(*u))
      return {"", "character " + Describe(*u) + " would not keep its name when extracted (not in code page 1252)"};
    r.bytes += char(*oem);
  }
  return r;
}

Converted CommentToOem(const std::string& utf8) {
  Converted r;
  int line = 1;
  for (size_t pos = 0; pos < utf8.size();) {
    auto u = NextUtf8(utf8, pos);
    if (!u) return {"", "line " + std::to_string(line) + " is not valid UTF-8"};
    if (*u == '\n') ++line;
    // Carriage returns and tabs pass and map to themselves through code page 437. The line count
    // rises on the newline itself, so a bad character reports the line it sits on.
    bool control = (*u < 0x20 && *u != '\n' && *u != '\r' && *u != '\t') || *u == 0x7F;
    if (control) return {"", "line " + std::to_string(line) + " holds a control character"};
    auto oem = UnicodeToCp437(*u);
    if (!oem)
      return {"", "line " + std::to_string(line) + ": character " + Describe(*u) + " has no place in code page 437"};
    r.bytes += char(*oem);
  }
  return r;
}

Converted PasswordToAnsi(const std::string& utf8) {
  Converted r;
  for (size_t pos = 0; pos < utf8.size();) {
    auto u = NextUtf8(utf8, pos);
    if (!u) return {"", "the password is not valid UTF-8"};
    // Unlike names, a password is checked against code page 1252 only, not code page 437.
    if (*u < 0x20 || *u == 0x7F) return {"", "the password holds a control character"};
    auto ansi = UnicodeToCp1252(*u);
    if (!ansi) return {"", "the password holds a character outside code page 1252"};
    r.bytes += char(*ansi);
  }
  return r;
}

}  // namespace kelpak
