// UTF-8 and the wide text of the Windows calls, at the Windows side's edge.
#pragma once
#include <string>

namespace archsys {

// UTF-8 to UTF-16 with '\' between folders (the wide calls take both, but
// a path given back and forth keeps one form).  slashes: whether '/' turns
// into '\'.
std::wstring Widen(const std::string& utf8, bool slashes = true);
// UTF-16 to UTF-8 with '/' between folders, as the portable code writes
// paths.  slashes: whether '\' turns into '/'.
std::string Narrow(const std::wstring& wide, bool slashes = true);

}  // namespace archsys
