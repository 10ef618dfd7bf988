// kelsetup: the Setup program that test archives carry.
//
//   kelsetup.exe MARKERS [ARGUMENTS...]
//
// Writes MARKERS\started.txt with its current folder, the names in it, the
// arguments after MARKERS and the installer's variables KELSFX_ARCHIVE,
// KELSFX_START_DIR and KELSFX_TARGET, then waits until MARKERS\go exists
// (at most two minutes), then writes MARKERS\done.txt and ends, with the
// exit status written in MARKERS\status.txt (0 without it).  The test decides when it may end, so it can
// look at the module while this program runs: still waiting for it in
// temporary-folder mode, already gone otherwise.
#include <windows.h>
#include <string>

namespace {

// Written beside its name and renamed, so the test never reads half a file.
void WriteText(const std::string& path, const std::string& text) {
  std::string partial = path + ".part";
  HANDLE file = CreateFileA(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD done;
  WriteFile(file, text.data(), DWORD(text.size()), &done, nullptr);
  CloseHandle(file);
  MoveFileA(partial.c_str(), path.c_str());
}

std::string Argument() {
  // The command line is "program markers"; the program may be quoted.
  const char* p = GetCommandLineA();
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  return p;
}

}  // namespace

std::string Variable(const char* name) {
  char value[MAX_PATH] = "";
  DWORD n = GetEnvironmentVariableA(name, value, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(value) : std::string("(none)");
}

int StatusIn(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  char text[16] = "";
  DWORD got = 0;
  ReadFile(file, text, sizeof text - 1, &got, nullptr);
  CloseHandle(file);
  text[got] = 0;
  int status = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; p++) status = status * 10 + (*p - '0');
  return status;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::string line = Argument();
  std::string markers = line.substr(0, line.find(' '));
  std::string extra = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
  char folder[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, folder);
  std::string report = std::string("folder=") + folder + "\n";
  report += "args=" + extra + "\n";
  report += "archive=" + Variable("KELSFX_ARCHIVE") + "\n";
  report += "start=" + Variable("KELSFX_START_DIR") + "\n";
  report += "target=" + Variable("KELSFX_TARGET") + "\n";
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA("*", &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      if (name != "." && name != "..") report += "file=" + name + "\n";
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  WriteText(markers + "\\started.txt", report);
  std::string go = markers + "\\go";
  for (int i = 0; i < 2400 && GetFileAttributesA(go.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  WriteText(markers + "\\done.txt", "done\n");
  return StatusIn(markers + "\\status.txt");
}
