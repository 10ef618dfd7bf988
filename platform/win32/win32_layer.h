// What the Windows layer keeps for the whole process.  Declared here, and
// only here; every file of platform/win32 shares it.
#pragma once
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

struct Win32Layer {
  HINSTANCE Instance;  // the module itself: texts, dialogs, icon
  HWND StartDialog;    // the start dialog while it exists, else null
  HICON Icon;          // icon 100, shown as the start dialog's big icon
  int ListWidth;       // widest message line in pixels, for the horizontal scroll bar
};
extern Win32Layer Win;
