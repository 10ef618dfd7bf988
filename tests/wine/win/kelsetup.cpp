// kelsetup: the Setup program that test archives carry.
//
//   kelsetup.exe MARKERS
//
// Writes MARKERS\started.txt with its current folder and the names in it,
// then waits until MARKERS\go exists (at most two minutes), then writes
// MARKERS\done.txt and ends.  The test decides when it may end, so it can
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

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  std::string markers = Argument();
  char folder[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, folder);
  std::string report = std::string("folder=") + folder + "\n";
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
  return 0;
}
