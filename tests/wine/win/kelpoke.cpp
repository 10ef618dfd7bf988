// kelpoke: the test's hands on the module's windows, under Wine.
//
// Reads one command per line from stdin, fields separated by tabs, and
// answers each with one line "ok ..." or "err ..." (commands that answer
// with several lines say how many follow).  Texts travel as UTF-8; a line
// break inside a text is sent as the two characters "\n".
//
//   wait CAPTION MS        a visible top-level window with this caption exists
//   gone CAPTION MS        no window with this caption exists
//   list CAPTION           the lines of the message list (control 103): "ok N", N lines
//   text CAPTION ID        the text of control ID (0: the window's caption)
//   statics CAPTION        the texts of all static controls: "ok N", N lines
//   set CAPTION ID TEXT    sets the text of control ID
//   press CAPTION ID       posts the command ID, as a click on that button does
//   post CAPTION MSG       posts the window message MSG (wParam 0, lParam 0)
//   enabled CAPTION ID     "ok 1" or "ok 0"
//   key CAPTION VK         posts a key press and release of virtual key VK
//                          (decimal) to the window's focused control, as
//                          the keyboard does: the dialog manager's own
//                          handling answers it (Esc cancels, Enter presses
//                          the default button)
//   windows                the captions of all visible dialogs: "ok N", N lines
//   style CAPTION ID       the window style of control ID, in hexadecimal
//   bar CAPTION ID         the position of progress bar ID
//   rect CAPTION           "ok X Y WIDTH HEIGHT" of the window on the screen
//   quit
//
// Windows are looked up among dialogs and message boxes only (class
// #32770), so an empty caption finds the module's question box.
//
// Texts of another process's controls are read with the wide messages:
// Wine hands only the first character across for LB_GETTEXT in its narrow
// form.
#include <windows.h>
#include <commctrl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
  return out;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

HWND Find(const std::string& caption) { return FindWindowW(reinterpret_cast<LPCWSTR>(uintptr_t(32770)), Wide(caption).c_str()); }

std::wstring WindowText(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return L"";
  std::wstring text(length + 1, L'\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, length + 1, LPARAM(text.data()), SMTO_ABORTIFHUNG, 5000, &got);
  text.resize(got);
  return text;
}

HWND Control(HWND window, int id) { return id == 0 ? window : GetDlgItem(window, id); }

BOOL CALLBACK CollectStatic(HWND child, LPARAM lParam) {
  wchar_t cls[32];
  GetClassNameW(child, cls, 32);
  if (lstrcmpiW(cls, L"Static") == 0 && IsWindowVisible(child)) {
    std::wstring text = WindowText(child);
    if (!text.empty()) reinterpret_cast<std::vector<std::string>*>(lParam)->push_back(Escape(Utf8(text)));
  }
  return TRUE;
}

BOOL CALLBACK CollectDialog(HWND window, LPARAM lParam) {
  wchar_t cls[32];
  GetClassNameW(window, cls, 32);
  if (lstrcmpW(cls, L"#32770") == 0 && IsWindowVisible(window))
    reinterpret_cast<std::vector<std::string>*>(lParam)->push_back(Escape(Utf8(WindowText(window))));
  return TRUE;
}

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

void Answer(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Run(const std::vector<std::string>& f) {
  const std::string& command = f[0];
  auto arg = [&](size_t i) -> const std::string& {
    static const std::string empty;
    return i < f.size() ? f[i] : empty;
  };
  if (command == "wait" || command == "gone") {
    DWORD limit = DWORD(std::atoi(arg(2).c_str()));
    DWORD start = GetTickCount();
    for (;;) {
      HWND window = Find(arg(1));
      bool present = window && IsWindowVisible(window);
      if (command == "wait" ? present : !window) return Answer("ok");
      if (GetTickCount() - start > limit) return Answer("err timeout");
      Sleep(50);
    }
  }
  if (command == "windows") {
    std::vector<std::string> captions;
    EnumWindows(CollectDialog, LPARAM(&captions));
    Answer("ok " + std::to_string(captions.size()));
    for (const auto& caption : captions) Answer(caption);
    return;
  }
  HWND window = Find(arg(1));
  if (!window) return Answer("err no window");
  if (command == "list") {
    HWND list = GetDlgItem(window, 103);
    LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    if (count < 0) return Answer("err no list");
    std::vector<std::string> lines;
    for (LRESULT i = 0; i < count; ++i) {
      LRESULT length = SendMessageW(list, LB_GETTEXTLEN, WPARAM(i), 0);
      std::wstring text(size_t(length > 0 ? length : 0) + 1, L'\0');
      LRESULT got = SendMessageW(list, LB_GETTEXT, WPARAM(i), LPARAM(text.data()));
      text.resize(size_t(got > 0 ? got : 0));
      lines.push_back(Escape(Utf8(text)));
    }
    Answer("ok " + std::to_string(lines.size()));
    for (const auto& line : lines) Answer(line);
  } else if (command == "text") {
    HWND control = Control(window, std::atoi(arg(2).c_str()));
    if (!control) return Answer("err no control");
    Answer("ok " + Escape(Utf8(WindowText(control))));
  } else if (command == "statics") {
    std::vector<std::string> texts;
    EnumChildWindows(window, CollectStatic, LPARAM(&texts));
    Answer("ok " + std::to_string(texts.size()));
    for (const auto& text : texts) Answer(text);
  } else if (command == "set") {
    HWND control = Control(window, std::atoi(arg(2).c_str()));
    if (!control) return Answer("err no control");
    std::wstring text = Wide(arg(3));
    DWORD_PTR result = 0;
    SendMessageTimeoutW(control, WM_SETTEXT, 0, LPARAM(text.c_str()), SMTO_ABORTIFHUNG, 5000, &result);
    Answer("ok");
  } else if (command == "press") {
    int id = std::atoi(arg(2).c_str());
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(window, id)));
    Answer("ok");
  } else if (command == "post") {
    PostMessageW(window, UINT(std::atoi(arg(2).c_str())), 0, 0);
    Answer("ok");
  } else if (command == "enabled") {
    HWND control = Control(window, std::atoi(arg(2).c_str()));
    if (!control) return Answer("err no control");
    Answer(IsWindowEnabled(control) ? "ok 1" : "ok 0");
  } else if (command == "bar") {
    HWND control = Control(window, std::atoi(arg(2).c_str()));
    if (!control) return Answer("err no control");
    Answer("ok " + std::to_string(SendMessageW(control, PBM_GETPOS, 0, 0)));
  } else if (command == "style") {
    HWND control = Control(window, std::atoi(arg(2).c_str()));
    if (!control) return Answer("err no control");
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(GetWindowLongW(control, GWL_STYLE)));
    Answer(std::string("ok ") + hex);
  } else if (command == "rect") {
    RECT r;
    GetWindowRect(window, &r);
    Answer("ok " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + " " +
           std::to_string(r.bottom - r.top));
  } else if (command == "key") {
    // The module's modal loop hands posted keys to the dialog manager as it
    // does typed ones.  The focus is asked of the window's own thread.
    GUITHREADINFO gui = {};
    gui.cbSize = sizeof gui;
    HWND target = window;
    if (GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &gui) && gui.hwndFocus &&
        (gui.hwndFocus == window || IsChild(window, gui.hwndFocus)))
      target = gui.hwndFocus;
    WPARAM vk = WPARAM(std::atoi(arg(2).c_str()));
    UINT scan = MapVirtualKeyW(UINT(vk), MAPVK_VK_TO_VSC);
    PostMessageW(target, WM_KEYDOWN, vk, LPARAM(1 | (scan << 16)));
    PostMessageW(target, WM_KEYUP, vk, LPARAM(1 | (scan << 16) | (1u << 30) | (1u << 31)));
    Answer("ok");
  } else {
    Answer("err unknown command");
  }
}

}  // namespace

int wmain() {
  char buffer[8192];
  Answer("ok kelpoke");
  while (std::fgets(buffer, sizeof buffer, stdin)) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) continue;
    if (line == "quit") break;
    Run(Split(line));
  }
  return 0;
}
