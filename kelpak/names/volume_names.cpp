#include "kelpak/names/volume_names.h"

#include <cctype>

namespace kelpak {

namespace {
size_t FileNameStart(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::string FirstVolumeName(const std::string& path) {
  if (path.find('.', FileNameStart(path)) == std::string::npos) return path + ".kel";
  return path;
}

std::string NextVolumeName(const std::string& path) {
  std::string name = path;
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot < FileNameStart(name)) {
    name += ".kel";
    dot = name.size() - 4;
  } else {
    std::string ext = name.substr(dot + 1);
    bool exe = ext.size() == 3 && tolower(uint8_t(ext[0])) == 'e' && tolower(uint8_t(ext[1])) == 'x' &&
               tolower(uint8_t(ext[2])) == 'e';
    if (ext.empty() || exe) name = name.substr(0, dot + 1) + "kel";
  }
  const size_t first = dot + 1;
  if (name.size() >= first + 3 && IsDigit(name[first + 1]) && IsDigit(name[first + 2])) {
    // Count up like a decimal number whose first character runs on past
    // '9' by its character code: k99 -> l00, 999 -> A00.  Past z99 (or
    // Z99) the code would give '{', '|', '[', '\\': characters that are
    // no letter, some not allowed in a Windows name at all, so the names
    // end there.
    size_t at = first + 2;
    ++name[at];
    while (name[at] == ':') {
      if (at == first) {
        name[at] = 'A';
        break;
      }
      name[at] = '0';
      ++name[--at];
    }
    if (at == first && !isalnum(uint8_t(name[first]))) return "";
    return name;
  }
  name.resize(first + 1);
  return name + "00";
}

}  // namespace kelpak
