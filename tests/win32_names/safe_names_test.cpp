// IsPlainPath lets through exactly the paths whose every component Windows
// takes as a plain file or folder name: devices in any folder and with any
// extension, streams, trailing dots and blanks, wildcards and control
// characters are refused; drive, UNC and long-path prefixes are not names.
#include <gtest/gtest.h>

#include "lib/names/safe_names.h"

namespace {

struct Case {
  const char* path;
  int plain;
};

TEST(IsPlainPath, Table) {
  const Case cases[] = {
      // plain names, relative and absolute
      {"a.txt", 1},
      {"dir\\sub\\file.bin", 1},
      {"dir/sub/file.bin", 1},
      {"C:\\Program Files\\App\\setup.exe", 1},
      {"C:relative.txt", 1},
      {"\\\\server\\share\\file", 1},
      {"\\\\?\\C:\\long\\path.txt", 1},
      {"C:\\Temp\\\\KelSFX0", 1},       // the doubled separator of temporary names
      {".\\x", 1},
      {"..\\x", 1},                     // left to the callers
      {"console.txt", 1},               // a device name only as the whole base name
      {"COM10", 1},
      {"LPT", 1},
      {"nul_file", 1},
      {"caf\xE9.txt", 1},               // code page 1252 letters
      {"a.b.c", 1},
      {" leading blank", 1},
      // devices, in any case, folder and with any extension
      {"CON", 0},
      {"con", 0},
      {"Prn.txt", 0},
      {"aux.tar.gz", 0},
      {"dir\\NUL", 0},
      {"dir\\nul\\x.txt", 0},
      {"COM1", 0},
      {"lpt9.log", 0},
      {"COM0", 0},
      {"COM\xB9", 0},                   // superscript one
      {"COM\xC2\xB9", 0},               // the same in UTF-8
      {"lpt\xC2\xB2.txt", 0},
      {"COM\xC2\xB5", 1},               // micro sign: no device
      {"COM\xC2", 1},
      {"LPT\xB3.txt", 0},
      {"CON .txt", 0},                  // blanks before the extension are dropped
      {"CONIN$", 0},
      {"conout$.x", 0},
      {"CLOCK$", 0},
      // streams and other colons
      {"data.txt:hidden", 0},
      {"data.txt::$DATA", 0},
      {"dir\\a:b", 0},
      {"1:x", 0},
      // trailing dots and blanks
      {"trail.", 0},
      {"trail...", 0},
      {"blank ", 0},
      {"dir.\\x", 0},
      {"dir \\x", 0},
      // wildcards, reserved and control characters
      {"a*b", 0},
      {"a?b", 0},
      {"a<b", 0},
      {"a>b", 0},
      {"a|b", 0},
      {"a\"b", 0},
      {"tab\there", 0},
      // the device name space
      {"\\\\.\\COM1", 0},
      {"//./PhysicalDrive0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPlainPath(c.path), c.plain) << c.path;
}

}  // namespace
