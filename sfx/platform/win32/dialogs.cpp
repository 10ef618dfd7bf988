// The start dialog, its message list and the prompts.  The portable front
// end decides every text and state; the procedures here only pass the
// commands on and show what they are given.  Each prompt keeps its state in
// a record that lives on the caller's stack for as long as the dialog runs,
// reached through the dialog's user slot.  The dialogs are Unicode windows:
// the texts they show and take are UTF-8 on the module's side.
#include "lib/common/text.h"
#include "sfx/platform/platform.h"
#include "sfx/platform/win32/win32_layer.h"
#include "sfx/resources/resource.h"
#include "sfx/services/sfx_state.h"
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

namespace {

template <typename T>
T* DialogRecord(HWND dialog) {
  return reinterpret_cast<T*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

// Texts of the message list are the longest the module shows.
constexpr int kWideText = kLineSize;

void SetText(HWND dialog, int id, const char* text) {
  wchar_t wide[kWideText];
  ToWide(text ? text : "", wide, kWideText);
  SetDlgItemTextW(dialog, id, wide);
}

// The text of a control, in UTF-8.
void GetText(HWND dialog, int id, char* buffer, int size) {
  wchar_t wide[kWideText];
  wide[0] = 0;
  GetDlgItemTextW(dialog, id, wide, kWideText);
  FromWide(wide, buffer, size);
}

INT_PTR CALLBACK StartDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      Win.StartDialog = dialog;
      if (Win.Icon) SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(Win.Icon));
      StartDialogInit(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL:
        case IDC_START_BROWSE:
          StartDialogCommand(LOWORD(wParam));
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

// The dialog templates are named in the resources; the name is made wide
// here rather than stored twice.  The prompts belong to the start dialog
// while it exists; the start dialog itself has no owner.
INT_PTR RunDialog(const char* name, DLGPROC procedure, void* record) {
  wchar_t wide[16];
  ToWide(name, wide, 16);
  return DialogBoxParamW(Win.Instance, wide, Win.StartDialog, procedure, reinterpret_cast<LPARAM>(record));
}

HWND MessageList() { return GetDlgItem(Win.StartDialog, IDC_START_MESSAGES); }

// A list box shows its horizontal scroll bar only for an extent wider than
// itself; keep the extent at the widest line added so far.
void WidenList(HWND list, const wchar_t* line, int length) {
  HDC dc = GetDC(list);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(list, WM_GETFONT, 0, 0)));
  SIZE extent;
  int width = GetTextExtentPoint32W(dc, line, length, &extent) ? extent.cx + 6 : 0;
  SelectObject(dc, old);
  ReleaseDC(list, dc);
  if (width <= Win.ListWidth) return;
  Win.ListWidth = width;
  SendMessageW(list, LB_SETHORIZONTALEXTENT, WPARAM(width), 0);
}

}  // namespace

int PlatRunStartDialog() {
  InitCommonControls();  // the class of the dialog's progress bar
  Win.Icon = LoadIconA(Win.Instance, MAKEINTRESOURCEA(IDI_MODULE));
  INT_PTR shown = RunDialog("STARTDLG", StartDialogProc, nullptr);  // no start dialog yet: no owner
  Win.StartDialog = nullptr;
  return shown != -1;
}

void PlatListClear() {
  HWND list = MessageList();
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  Win.ListWidth = 0;
  SendMessageW(list, LB_SETHORIZONTALEXTENT, 0, 0);
}

// The newest line is scrolled fully into view.
void PlatListAdd(const char* line) {
  HWND list = MessageList();
  wchar_t wide[kWideText];
  int length = ToWide(line, wide, kWideText);
  SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide));
  WidenList(list, wide, length);
  LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  SendMessageW(list, LB_SETCARETINDEX, WPARAM(count > 0 ? count - 1 : 0), FALSE);
}

void PlatSetItemText(int id, const char* text) { SetText(Win.StartDialog, id, text); }

void PlatGetItemText(int id, char* buffer, int size) { GetText(Win.StartDialog, id, buffer, size); }

void PlatEnableItem(int id, int enable) { EnableWindow(GetDlgItem(Win.StartDialog, id), enable); }

void PlatSetCaption(const char* text) {
  wchar_t wide[kWideText];
  ToWide(text, wide, kWideText);
  SetWindowTextW(Win.StartDialog, wide);
}

void PlatShowMainWindow() { ShowWindow(Win.StartDialog, SW_SHOW); }

// One message at most, none when the queue is empty, so the extraction goes
// on at once.  The dialog's own keys (Esc for Cancel, Tab, Enter) are
// translated as its modal loop would, since this loop stands in for it
// while the extraction runs.
void PlatPumpOneMessage() {
  MSG message;
  if (!PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) return;
  GetMessageW(&message, nullptr, 0, 0);
  if (Win.StartDialog && IsDialogMessageW(Win.StartDialog, &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

// The dialog shows the bar below instead of a line.
void PlatSetProgress(const char* text) { (void)text; }

void PlatSetProgressBar(int percent) {
  SendDlgItemMessageW(Win.StartDialog, IDC_START_PROGRESS, PBM_SETPOS, WPARAM(percent), 0);
}

uint32_t PlatMilliseconds() { return GetTickCount(); }

int PlatMessageBox(const char* text, const char* caption, int style) {
  wchar_t wideText[kWideText], wideCaption[kWideText];
  ToWide(text, wideText, kWideText);
  ToWide(caption, wideCaption, kWideText);
  return MessageBoxW(Win.StartDialog, wideText, wideCaption, UINT(style));
}

// The shell's folder browser, file-system folders only.  The item list it
// returns belongs to the shell's allocator.
int PlatBrowseForFolder(const char* title, char* path) {
  IMalloc* shellMemory;
  if (SHGetMalloc(&shellMemory) != S_OK) return 0;
  wchar_t display[MAX_PATH];
  wchar_t wideTitle[kWideText];
  ToWide(title, wideTitle, kWideText);
  BROWSEINFOW browse = {};
  browse.hwndOwner = Win.StartDialog;
  browse.pszDisplayName = display;
  browse.lpszTitle = wideTitle;
  browse.ulFlags = BIF_RETURNONLYFSDIRS;
  LPITEMIDLIST item = SHBrowseForFolderW(&browse);
  int chosen = 0;
  if (item) {
    wchar_t folder[MAX_PATH];
    if (SHGetPathFromIDListW(item, folder)) chosen = FromWide(folder, path, kPathSize) != 0;
    shellMemory->Free(item);
  }
  shellMemory->Release();
  return chosen;
}

void PlatEndStartDialog(int result) { EndDialog(Win.StartDialog, result); }

void PlatSendCommand(int id) { SendMessageW(Win.StartDialog, WM_COMMAND, WPARAM(id), 0); }

// ---------------------------------------------------------------- overwrite prompt

namespace {

struct ReplaceDialog {
  const ReplaceView* view;
  HICON icon;  // the shell's icon for the existing file; ours to destroy
};

INT_PTR CALLBACK ReplaceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* record = reinterpret_cast<ReplaceDialog*>(lParam);
    const ReplaceView& view = *record->view;
    SetText(dialog, IDC_REPLACE_NAME, view.name);
    SetText(dialog, IDC_REPLACE_OLD_SIZE, view.existingSize);
    SetText(dialog, IDC_REPLACE_OLD_TIME, view.existingTime);
    SetText(dialog, IDC_REPLACE_NEW_SIZE, view.newSize);
    SetText(dialog, IDC_REPLACE_NEW_TIME, view.newTime);
    // The new file will be of the same kind, so both rows show one icon.
    wchar_t full[kWideSize];
    SHFILEINFOW info;
    if (SHGetFileInfoW(PathW(view.name, full), 0, &info, sizeof info, SHGFI_ICON)) {
      record->icon = info.hIcon;
      SendDlgItemMessageW(dialog, IDC_REPLACE_OLD_ICON, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);
      SendDlgItemMessageW(dialog, IDC_REPLACE_NEW_ICON, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);
    }
    return TRUE;
  }
  if (message == WM_COMMAND) {
    int id = LOWORD(wParam);
    if (id == IDCANCEL || (id >= IDC_REPLACE_YES && id <= IDC_REPLACE_CANCEL)) {
      EndDialog(dialog, id);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

int PlatRunReplaceDialog(const ReplaceView& view) {
  ReplaceDialog record = {&view, nullptr};
  INT_PTR pressed = RunDialog("REPLACEFILEDLG", ReplaceDialogProc, &record);
  if (record.icon) DestroyIcon(record.icon);
  return pressed > 0 ? int(pressed) : 0;
}

// ---------------------------------------------------------------- rename

namespace {

struct RenameDialog {
  const char* name;
  char* newName;
  int size;
};

INT_PTR CALLBACK RenameDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* record = reinterpret_cast<RenameDialog*>(lParam);
    SetText(dialog, IDC_RENAME_OLD, record->name);
    SetText(dialog, IDC_RENAME_NEW, record->name);
    // Start in the edit for the new name, its text selected for typing over.
    HWND edit = GetDlgItem(dialog, IDC_RENAME_NEW);
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    return FALSE;  // the focus is set
  }
  if (message == WM_COMMAND) {
    auto* record = DialogRecord<RenameDialog>(dialog);
    switch (LOWORD(wParam)) {
      case IDOK:
        GetText(dialog, IDC_RENAME_NEW, record->newName, record->size);
        EndDialog(dialog, 1);
        return TRUE;
      case IDCANCEL:
        EndDialog(dialog, 0);
        return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

int PlatRunRenameDialog(const char* name, char* newName, int size) {
  RenameDialog record = {name, newName, size};
  INT_PTR result = RunDialog("RENAMEDLG", RenameDialogProc, &record);
  return result == 1;
}

// ---------------------------------------------------------------- password

namespace {

struct PasswordDialog {
  const char* entryName;
  char* password;
  int size;
};

INT_PTR CALLBACK PasswordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    SetText(dialog, IDC_PASSWORD_NAME, reinterpret_cast<PasswordDialog*>(lParam)->entryName);
    return TRUE;
  }
  if (message == WM_COMMAND) {
    auto* record = DialogRecord<PasswordDialog>(dialog);
    switch (LOWORD(wParam)) {
      case IDOK:
      case IDCANCEL: {
        // In the system's code page, as the archive's key was made from it;
        // no copy stays in the edit or on the stack.
        wchar_t wide[kPasswordSize];
        wide[0] = 0;
        GetDlgItemTextW(dialog, IDC_PASSWORD_EDIT, wide, kPasswordSize);
        SetText(dialog, IDC_PASSWORD_EDIT, "");
        int ok = LOWORD(wParam) == IDOK;
        if (ok && !WideCharToMultiByte(CP_ACP, 0, wide, -1, record->password, record->size, nullptr, nullptr))
          record->password[0] = 0;
        volatile wchar_t* wipe = wide;
        for (int i = 0; i < kPasswordSize; i++) wipe[i] = 0;
        EndDialog(dialog, ok);
        return TRUE;
      }
    }
  }
  return FALSE;
}

}  // namespace

int PlatRunPasswordDialog(const char* entryName, char* password, int size) {
  password[0] = 0;
  PasswordDialog record = {entryName, password, size};
  INT_PTR result = RunDialog("GETPASSWORD1", PasswordDialogProc, &record);
  return result == 1;
}
