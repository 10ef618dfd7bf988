// Files for the tests: a private folder that is removed afterwards, and
// whole-file reads and writes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sfx/platform/platform.h"

namespace kt {

using Bytes = std::vector<uint8_t>;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFileBytes(const std::string& path, const Bytes& bytes);
Bytes ReadFileBytes(const std::string& path);  // empty when the file is missing
bool FileExists(const std::string& path);
Bytes BytesOf(const std::string& text);
Bytes RandomBytes(size_t count, uint32_t seed);

// A system name written with '\\' between folders, in the system's own
// form (on Linux '/' separates folders).
inline std::string Sys(const char* windowsForm) {
  std::string s = windowsForm;
  for (char& c : s)
    if (c == '\\') c = PathSeparator();
  return s;
}

}  // namespace kt
