// The confirmation prompts: replacing an existing file (with rename), and
// the password for encrypted entries.  The texts are built here; the layer
// shows them and reports the button pressed.
#include "lib/common/text.h"
#include "sfx/extract/driver.h"
#include "sfx/extract/output.h"
#include "sfx/front/dialogs.h"
#include "sfx/front/front.h"
#include "sfx/services/services.h"

uint32_t replaceNewSize;
uint32_t replaceNewTime;
char passwordEdit[kPasswordSize];
char ThousandsSeparator[2];

namespace {

// The replace dialog's results, in the order of its buttons.
enum ReplaceResult { ReplaceYes = 1, ReplaceNo = 2, ReplaceYesToAll = 3, ReplaceRename = 4, ReplaceCancel = 5, ReplaceNoToAll = 6, ReplaceNoAnswer = 7 };

// "modified on <date> <time>"
void FormatTimeLine(uint32_t dosDateTime, char* line, int size) {
  char date[50];
  char time[50];
  PlatFormatDateTime(dosDateTime, date, time, 50);
  FormatTextTo(line, size, "%s %s %s", LoadText(kTextModifiedOn), date, time);
}

// "<grouped size> bytes"
void FormatSizeLine(uint32_t size, char* line, int lineSize) {
  char number[20];
  FormatGroupedNumber(size, number);
  FormatTextTo(line, lineSize, "%s %s", number, LoadText(kTextBytes));
}

int RunReplaceDialog(const char* name) {
  char oldSize[64] = "";
  char oldTime[160] = "";
  char newSize[64] = "";
  char newTime[160] = "";
  PlatFileInfo info;
  // A file that cannot be looked up shows only its name.
  if (PlatFindFile(name, &info)) {
    FormatTimeLine(info.dosDateTime, oldTime, sizeof oldTime);
    if (!info.isDirectory) FormatSizeLine(info.sizeLow, oldSize, sizeof oldSize);
    FormatTimeLine(replaceNewTime, newTime, sizeof newTime);
    if (!info.isDirectory || replaceNewSize != 0) FormatSizeLine(replaceNewSize, newSize, sizeof newSize);
  }
  ReplaceView view = {name, oldSize, oldTime, newSize, newTime};
  int pressed = PlatRunReplaceDialog(view);
  switch (pressed) {
    case IDC_REPLACE_YES: return ReplaceYes;
    case IDC_REPLACE_NO: return ReplaceNo;
    case IDC_CANCEL: return ReplaceNo;  // Esc and the close box
    case IDC_REPLACE_YES_ALL: return ReplaceYesToAll;
    case IDC_REPLACE_RENAME: return ReplaceRename;
    case IDC_REPLACE_CANCEL: return ReplaceCancel;
    case IDC_REPLACE_NO_ALL: return ReplaceNoToAll;
  }
  // Only a terminal's input can end without an answer.
  if (!HostHasDialogs() && pressed == PLAT_NO_ANSWER) return ReplaceNoAnswer;
  // The dialog could not be shown: keep the existing file, as the user
  // was not asked.
  return ReplaceNo;
}

}  // namespace

void InstallPrompts() {
  OverwriteHook = AskOverwrite;
  PasswordHook = AskPassword;
}

void AskOverwrite(char* answer, char* name, uint32_t newSize, uint32_t newTime) {
  for (;;) {
    if (Sfx.OverwriteAll) {
      *answer = 'Y';
      return;
    }
    if (Sfx.SkipAll) {
      *answer = 'N';
      return;
    }
    replaceNewSize = newSize;
    replaceNewTime = newTime;
    switch (RunReplaceDialog(name)) {
      case ReplaceYes: *answer = 'Y'; return;
      case ReplaceNo: *answer = 'N'; return;
      case ReplaceYesToAll: *answer = 'A'; return;
      case ReplaceNoAnswer:
        NoAnswer();
        [[fallthrough]];
      case ReplaceCancel:
        NoteRunEnd(RunCancelled);
        Sfx.StopState = 1;
        *answer = 'C';
        return;
      case ReplaceNoToAll:
        Sfx.SkipAll = 1;
        *answer = 'N';
        return;
      case ReplaceRename: {
        char newName[RENAMEDLG_NAME_SIZE];
        if (PlatRunRenameDialog(name, newName, RENAMEDLG_NAME_SIZE)) {
          newName[RENAMEDLG_NAME_SIZE - 1] = 0;
          TextCopy(name, newName);
          *answer = 'R';
          return;
        }
        break;  // a cancelled rename asks the replace question again
      }
    }
  }
}

int AskPassword(char* password, const char* entryName) {
  // The name is the archive's, shown before anything refused it.
  char shown[kPathSize];
  EscapeControls(shown, kPathSize, entryName);
  int answer = PlatRunPasswordDialog(shown, passwordEdit, kPasswordSize);
  if (!HostHasDialogs() && answer == PLAT_NO_ANSWER) NoAnswer();
  if (answer > 0) {
    passwordEdit[kPasswordSize - 1] = 0;
    TextCopy(password, passwordEdit);
  } else {
    password[0] = 0;
  }
  MemFill(passwordEdit, 0, kPasswordSize);
  // Without a password the run ends there: the user's cancel.
  if (password[0] == 0) NoteRunEnd(RunCancelled);
  return password[0] != 0;
}

void FormatGroupedNumber(uint64_t value, char* text) {
  if (ThousandsSeparator[0] == 0) ThousandsSeparator[0] = PlatThousandsSeparator();
  // Digits by subtracting powers of ten: a 32-bit processor divides 64-bit
  // numbers only through a library routine.
  uint64_t powers[20];
  powers[0] = 1;
  for (int i = 1; i < 20; i++) powers[i] = powers[i - 1] * 10;
  char digits[24];
  int n = 0;
  for (int i = 19; i >= 0; i--) {
    char digit = '0';
    while (value >= powers[i]) {
      value -= powers[i];
      digit++;
    }
    if (n > 0 || digit != '0' || i == 0) digits[n++] = digit;
  }
  digits[n] = 0;
  text[0] = 0;
  PlatFormatNumber(digits, ThousandsSeparator[0], text, 20);
}
