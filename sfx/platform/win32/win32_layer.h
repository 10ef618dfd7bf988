// What the Windows layer keeps for the whole process.  Declared here, and
// only here; every file of sfx/platform/win32 shares it.
#pragma once
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "sfx/platform/platform.h"

// Room for a path of the module in UTF-16, with the long-path prefix.
constexpr int kWideSize = kPathSize + 8;

struct Win32Layer {
  HINSTANCE Instance;  // the module itself: texts, dialogs, icon
  HWND StartDialog;    // the start dialog while it exists, else null
  HICON Icon;          // icon 100, shown as the start dialog's big icon
  int ListWidth;       // widest message line in pixels, for the horizontal scroll bar
  // The current folder, full.  Kept here because the system's own current
  // folder cannot be longer than 259 characters; relative names are made
  // full against this one.
  wchar_t Folder[kWideSize];
};
extern Win32Layer Win;

// The module's texts are UTF-8; the system's wide calls take UTF-16.
// Both return the length and always terminate: a text that does not fit
// (no text of the module is longer than its buffers) comes out empty.
int ToWide(const char* text, wchar_t* out, int size);
int FromWide(const wchar_t* text, char* out, int size);
// A name as the file calls take it: UTF-16, made full against Win.Folder,
// with "\\?\" in front when it is longer than the classic limit.  Points
// into out; an empty text when it cannot be made.
const wchar_t* PathW(const char* name, wchar_t* out);
// Copies a wide text with its terminator; returns its length.
int CopyWide(wchar_t* to, const wchar_t* from);
