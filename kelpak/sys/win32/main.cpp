// The Windows entry of kelpak.exe: the arguments come in UTF-16 and go on
// in UTF-8, with '\' between folders turned into '/' as the portable code
// writes paths (a drive letter stays: "C:/out").  Output goes out as bytes:
// UTF-8 text, "\n" line ends, the same as on Linux; the console is told to
// show UTF-8.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "kelpak/sys/archsys.h"
#include "kelpak/sys/win32/text.h"

int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(archsys::Narrow(argv[i], i > 0));
  return archsys::ArchiverMain(std::move(args));
}
