// The start dialog and the message boxes in a terminal.
//
// The caption comes first; every line of the message list goes to stdout as
// it is added; the dialog itself is a prompt on stderr that shows the
// destination and the Extract (or Close) button.  An answer line sets the
// destination (an empty line keeps it) and presses the button; the end of
// input, or Ctrl-C, is Cancel.  While an extraction runs, Ctrl-C reaches the
// dialog as its Cancel button through the message pump.
#include <time.h>

#include "sfx/front/dialogs.h"
#include "sfx/platform/platform.h"
#include "sfx/platform/posix/host_text.h"
#include "sfx/platform/posix/paths.h"
#include "sfx/platform/posix/terminal_io.h"

namespace {

// What the terminal knows of the start dialog: the state its controls
// would show.
struct StartDialogView {
  char destination[kPathSize];  // edit 101, in the system's form
  char button[64];              // the text of button 1: "Extract" or "Close"
  int buttonEnabled;
  int ended;
  // The fatal stop showed the window while a handler still runs: from now
  // on every pump waits for the user's Close or Cancel.
  int waiting;
};
StartDialogView View;

void CopyText(char* out, const char* text, int size) {
  int n = 0;
  while (text[n] != 0 && n < size - 1) {
    out[n] = text[n];
    n++;
  }
  out[n] = 0;
}

int SameText(const char* a, const char* b) {
  while (*a != 0 && *a == *b) a++, b++;
  return *a == *b;
}

void ShowLine(const char* text) {
  term::Show(text);
  term::ShowHost("\n");
}

// Shows the dialog's state and waits for the user's command.
void AskStartDialog() {
  char answer[kHostPathSize];
  if (!View.buttonEnabled) {
    // Only Cancel is left (a fatal stop during the extraction).
    term::Show(STARTDLG_CANCEL);
    term::ShowHost(" [Enter]: ");
    term::ReadLine(answer, sizeof answer, 0);
    StartDialogCommand(IDC_START_CANCEL);
    return;
  }
  // While the button still reads "Extract" the destination may be changed;
  // in the Close states only the buttons are left.
  int ready = SameText(View.button, STARTDLG_EXTRACT);
  term::ShowHost("\n");
  if (ready) {
    char label[64];
    term::PlainLabel(STARTDLG_LABEL, label, sizeof label);
    term::Show(label);
    term::ShowHost(": ");
    term::Show(View.destination);
    term::ShowHost("\n");
  }
  term::Show(View.button);
  term::ShowHost(ready ? " [Enter], or type another folder; " : " [Enter]; ");
  term::Show(STARTDLG_CANCEL);
  term::ShowHost(term::Interactive() ? " [Ctrl-D]: " : " [end of input]: ");
  int got = term::ReadLine(answer, sizeof answer, 0);
  if (got <= 0) {
    // Only the start question needs an answer; the Close states end anyway.
    StartDialogCommand(got < 0 && ready ? IDC_START_NO_ANSWER : IDC_START_CANCEL);
    return;
  }
  if (ready && answer[0] != 0 && FromHostPath(answer, View.destination, kPathSize) < 0) {
    // A typed path longer than any the system takes names no folder.
    ShowLine(STARTDLG_CANCEL);
    StartDialogCommand(IDC_START_CANCEL);
    return;
  }
  StartDialogCommand(IDC_START_EXTRACT);
}

}  // namespace

int PlatRunStartDialog() {
  term::Init();
  CopyText(View.button, STARTDLG_EXTRACT, sizeof View.button);
  View.buttonEnabled = 1;
  ShowLine(STARTDLG_CAPTION);
  StartDialogInit(&View);
  while (!View.ended) AskStartDialog();
  return 1;
}

void PlatEndStartDialog(int result) {
  (void)result;
  View.ended = 1;
}

void PlatSendCommand(int id) { StartDialogCommand(id); }

void PlatPumpOneMessage() {
  if (term::TakeInterrupt()) {
    StartDialogCommand(IDC_START_CANCEL);
    return;
  }
  if (View.waiting) AskStartDialog();
}

void PlatShowMainWindow() { View.waiting = 1; }

// The list is the terminal's scrollback: a line once shown stays.
void PlatListClear() {}

void PlatListAdd(const char* line) { term::ListLine(line); }

void PlatSetProgress(const char* text) { term::Progress(text); }
void PlatSetProgressBar(int percent) { (void)percent; }

uint32_t PlatMilliseconds() {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return uint32_t(now.tv_sec) * 1000u + uint32_t(now.tv_nsec / 1000000);
}

void PlatSetItemText(int id, const char* text) {
  if (id == IDC_START_DESTINATION) CopyText(View.destination, text, kPathSize);
  if (id == IDC_START_EXTRACT) CopyText(View.button, text, sizeof View.button);
}

void PlatGetItemText(int id, char* buffer, int size) {
  buffer[0] = 0;
  if (id == IDC_START_DESTINATION) CopyText(buffer, View.destination, size);
  if (id == IDC_START_EXTRACT) CopyText(buffer, View.button, size);
}

void PlatEnableItem(int id, int enable) {
  if (id == IDC_START_EXTRACT) View.buttonEnabled = enable;
}

void PlatSetCaption(const char* text) { ShowLine(text); }

// No folder browser: the destination is typed.
int PlatBrowseForFolder(const char* title, char* path) {
  (void)title;
  (void)path;
  return 0;
}

// Warnings are shown and need no answer; the disk prompt reads O or C, the
// question Y or N.  The end of input is the box's Esc or close box.
int PlatMessageBox(const char* text, const char* caption, int style) {
  term::ShowHost("\n");
  if (caption[0] != 0) {
    term::Show(caption);
    term::ShowHost(": ");
  }
  ShowLine(text);
  if (style != PLAT_BOX_OKCANCEL_INFO && style != PLAT_BOX_YESNO_QUESTION) return PLAT_IDOK;
  int okCancel = style == PLAT_BOX_OKCANCEL_INFO;
  for (;;) {
    term::Show(okCancel ? "[O]K, [C]ancel: " : "[Y]es, [N]o: ");
    char answer[64];
    int got = term::ReadLine(answer, sizeof answer, 0);
    if (got < 0) return PLAT_NO_ANSWER;
    if (got == 0) return okCancel ? PLAT_IDCANCEL : PLAT_IDNO;
    char c = answer[0] >= 'a' && answer[0] <= 'z' ? char(answer[0] - 32) : answer[0];
    if (okCancel && c == 'O') return PLAT_IDOK;
    if (okCancel && c == 'C') return PLAT_IDCANCEL;
    if (!okCancel && c == 'Y') return PLAT_IDYES;
    if (!okCancel && c == 'N') return PLAT_IDNO;
  }
}
