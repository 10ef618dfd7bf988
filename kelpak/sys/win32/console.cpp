// The Windows side of the archiver's program, console and interrupts.
#include <windows.h>

#include <algorithm>
#include <ctime>

#include "kelpak/sys/archsys.h"
#include "kelpak/sys/win32/text.h"

namespace archsys {

// The buffer holds 32768 wide characters, the longest path Windows takes. n counts the characters
// without the terminator and is 0 on failure, which gives an empty string.
std::string ProgramPath() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
  buf.resize(n);
  return Narrow(buf);
}

// cmd.exe hands wildcards over as they are: kelpak expands those in the
// last component of a path (not in folders above it).
std::vector<std::string> ExpandWildcards(const std::string& arg) {
  const size_t slash = arg.find_last_of("/\\");
  // base is where the last component starts: after the last slash or backslash, or after a drive
  // letter as in "C:*.txt", where it is 2. Wildcards before base are left alone.
  const size_t base = slash == std::string::npos ? (arg.size() > 1 && arg[1] == ':' ? 2 : 0) : slash + 1;
  if (arg.find_first_of("*?", base) == std::string::npos) return {arg};
  std::vector<std::string> found;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(Widen(arg).c_str(), &fd);
  // With no match, the argument stays as it was written, as a shell leaves a pattern that matches
  // nothing.
  if (h == INVALID_HANDLE_VALUE) return {arg};
  do {
    const std::wstring name = fd.cFileName;
    // "*" leaves out hidden names, as a shell does with dot files.
    if (name == L"." || name == L".." || (fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN)) continue;
    // The part before base is kept as typed and only the name changes: "src\*.c" gives "src\a.c".
    found.push_back(arg.substr(0, base) + Narrow(name));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  if (found.empty()) return {arg};
  // The sort gives a fixed order whatever order the file system lists names in.
  std::sort(found.begin(), found.end());
  return found;
}

bool IsTerminal(Stream stream) {
  DWORD mode;
  HANDLE h = GetStdHandle(stream == Stream::In ? STD_INPUT_HANDLE : stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  // GetConsoleMode succeeds only on a console handle, so a redirected file or pipe reads as no
  // terminal.
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

bool HaveTerminal() {
  // CONIN$ reaches the console even when standard input is redirected, and the open fails when
  // there is no console.
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  DWORD mode;
  const bool console = GetConsoleMode(in, &mode);
  CloseHandle(in);
  return console;
}

bool ReadHiddenLine(const std::string& prompt, std::string& line) {
  // The console is opened directly so that the prompt and the answer bypass any redirection of the
  // standard handles.
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  bool ok = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE;
  DWORD saved = 0;
  ok = ok && GetConsoleMode(in, &saved);
  if (ok) {
    const std::wstring wide = Widen(prompt, false);
    DWORD written;
    WriteConsoleW(out, wide.c_str(), DWORD(wide.size()), &written, nullptr);
    // Line input waits for Enter, processed input keeps Ctrl-C a control event, and clearing echo
    // hides what is typed.
    SetConsoleMode(in, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~DWORD(ENABLE_ECHO_INPUT));
    std::wstring typed;
    wchar_t buf[256];
    DWORD got = 0;
    bool ended = false;
    // ReadConsoleW returns up to 256 characters at a time. Carriage returns are dropped, and
    // anything after the newline in the same read is discarded.
    while (!ended && ReadConsoleW(in, buf, 256, &got, nullptr) && got > 0) {
      for (DWORD i = 0; i < got && !ended; ++i) {
        if (buf[i] == L'\n') ended = true;
        else if (buf[i] != L'\r') typed += buf[i];
      }
    }
    // The saved mode comes back whether the loop ended at a newline or on a failed read.
    SetConsoleMode(in, saved);
    WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
    line = Narrow(typed, false);
    // The wide copy of the answer is overwritten with zeros before it is released.
    std::fill(typed.begin(), typed.end(), L'\0');
    // Input that ends without a newline yields false, whatever line holds.
    ok = ended;
  }
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  return ok;
}

namespace {

void (*interruptHandler)() = nullptr;
volatile LONG interrupts = 0;

BOOL WINAPI OnConsoleEvent(DWORD) {
  // The first one is the program's to handle; the next ends it at once.
  if (InterlockedIncrement(&interrupts) > 1) return FALSE;
  if (interruptHandler) interruptHandler();
  return TRUE;
}

}  // namespace

void OnInterrupt(void (*handler)()) {
  interruptHandler = handler;
  // TRUE adds the handler to the process's list rather than removing it.
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool LocalTime(int64_t t, std::tm& out) {
  const time_t value = time_t(t);
  // localtime_s and gmtime_s take the output first and return 0 on success, the reverse of the
  // POSIX argument order.
  return localtime_s(&out, &value) == 0;
}

bool UtcTime(int64_t t, std::tm& out) {
  const time_t value = time_t(t);
  return gmtime_s(&out, &value) == 0;
}

void TuneHeap() {}

}  // namespace archsys
