// Character sets at the archiver's edges.  Archives hold names and the
// comment in code page 437; the host speaks UTF-8.  Extraction turns an
// archive name into code page 1252 (the self-extractor's own text) before it
// reaches the file system, so a name is only accepted when every character
// survives both steps.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace kelpak {

// Unicode value of a code page 437 byte (0x00..0x1F and 0x7F as the C0
// controls).
char32_t Cp437ToUnicode(uint8_t c);
// Code page 437 byte of a Unicode value, or nothing.
std::optional<uint8_t> UnicodeToCp437(char32_t u);
// Code page 1252 byte of a Unicode value, or nothing.
std::optional<uint8_t> UnicodeToCp1252(char32_t u);

// Decodes one UTF-8 sequence at text[pos]; advances pos.  Nothing for a
// malformed, overlong or surrogate sequence (pos then points past the bad
// byte).
std::optional<char32_t> NextUtf8(const std::string& text, size_t& pos);
void AppendUtf8(std::string& out, char32_t u);

// An entry's name as the user sees it: names of entries made on Unix
// (hostSystem 3 and above) are the bytes the file system had, shown as
// UTF-8 with other bytes as "\\xNN"; others as ShowName.  '/' separates
// folders, control characters in caret notation.
std::string ShowEntryName(const std::string& name, uint8_t hostSystem);
// A name or path as the host has it (its bytes, UTF-8 as a rule), as the
// terminal is shown it: UTF-8 as it is, other bytes as "\\xNN", control
// characters in caret notation, so that a file name cannot steer the
// terminal or start a line of its own.
std::string ShowHostName(const std::string& bytes);

// Code page 437 bytes to UTF-8, for listings and messages.
std::string Cp437ToUtf8(const std::string& oem);
// An archive name as the user sees it: UTF-8 with '/' separators, control
// characters in caret notation ("^[").
std::string ShowName(const std::string& oem);

// The result of a conversion: the bytes, or the reason it was refused.
struct Converted {
  std::string bytes;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// One component of a host file name (UTF-8) to an archive name component.
// Refuses malformed UTF-8, control characters, '\' (the archive's separator)
// and characters that code page 437 cannot hold or that would not come back
// under the same name when extracted.
Converted NameComponentToOem(const std::string& utf8);

// The comment script (UTF-8 text) to code page 437.  Line breaks and tabs
// pass; other control characters and characters outside code page 437 are
// refused, naming the line.
Converted CommentToOem(const std::string& utf8);

// A password typed or read from a file (UTF-8) as the bytes the
// self-extractor's password prompt produces: code page 1252.
Converted PasswordToAnsi(const std::string& utf8);

}  // namespace kelpak
