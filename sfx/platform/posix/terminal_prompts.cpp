// The overwrite, rename and password prompts in a terminal, on stderr.
//
// The overwrite prompt reads the character its buttons mark (Y, A, R, N, L,
// C); the rename prompt reads the new name (an empty line keeps the shown
// one); the password prompt reads the password without echo on a
// terminal.  The end of input (or Ctrl-C) is the prompt's Esc: No for the
// overwrite prompt, Cancel for the others.
#include "sfx/front/dialogs.h"
#include "sfx/platform/platform.h"
#include "sfx/platform/posix/host_text.h"
#include "sfx/platform/posix/paths.h"
#include "sfx/platform/posix/terminal_io.h"

namespace {

void ShowLine(const char* text) {
  term::Show(text);
  term::ShowHost("\n");
}

// A name, indented.
void ShowName(const char* name) {
  term::ShowHost("  ");
  term::Show(name);
  term::ShowHost("\n");
}

void ShowDetail(const char* text) {
  if (text[0] == 0) return;
  term::ShowHost("  ");
  ShowLine(text);
}

struct Button {
  int id;
  const char* label;
};
// In the order of the dialog's rows.
constexpr Button kReplaceButtons[] = {
    {IDC_REPLACE_YES, REPLACEDLG_YES},       {IDC_REPLACE_YES_ALL, REPLACEDLG_YES_ALL},
    {IDC_REPLACE_RENAME, REPLACEDLG_RENAME}, {IDC_REPLACE_NO, REPLACEDLG_NO},
    {IDC_REPLACE_NO_ALL, REPLACEDLG_NO_ALL}, {IDC_REPLACE_CANCEL, REPLACEDLG_CANCEL},
};

}  // namespace

int PlatRunReplaceDialog(const ReplaceView& view) {
  term::ShowHost("\n");
  ShowLine(REPLACEDLG_CAPTION);
  ShowLine(REPLACEDLG_TEXT1);
  ShowName(view.name);
  ShowLine(REPLACEDLG_TEXT2);
  ShowDetail(view.existingSize);
  ShowDetail(view.existingTime);
  ShowLine(REPLACEDLG_TEXT3);
  ShowDetail(view.newSize);
  ShowDetail(view.newTime);
  for (;;) {
    for (const Button& b : kReplaceButtons) {
      char label[64];
      term::ShowLabel(b.label, label, sizeof label);
      term::Show(label);
      term::ShowHost(&b == &kReplaceButtons[5] ? ": " : ", ");
    }
    char answer[64];
    // Ctrl-C (and Ctrl-D) is the Cancel button: a thousand files must not
    // mean a thousand questions.
    int got = term::ReadLine(answer, sizeof answer, 0);
    if (got < 0) return PLAT_NO_ANSWER;
    if (got == 0) return IDC_REPLACE_CANCEL;
    char c = answer[0] >= 'a' && answer[0] <= 'z' ? char(answer[0] - 32) : answer[0];
    for (const Button& b : kReplaceButtons)
      if (c != 0 && term::Mnemonic(b.label) == c) return b.id;
  }
}

int PlatRunRenameDialog(const char* name, char* newName, int size) {
  term::ShowHost("\n");
  ShowLine(RENAMEDLG_CAPTION);
  ShowLine(RENAMEDLG_TEXT1);
  ShowName(name);
  ShowLine(RENAMEDLG_TEXT2);
  term::ShowHost("  ");
  char answer[kHostPathSize];
  if (term::ReadLine(answer, sizeof answer, 0) <= 0) return 0;
  char typed[kPathSize];
  if (answer[0] == 0) {
    // The edit is preset to the current name.
    int n = 0;
    while (name[n] != 0 && n < kPathSize - 1) {
      typed[n] = name[n];
      n++;
    }
    typed[n] = 0;
  } else if (FromHostPath(answer, typed, kPathSize) < 0) {
    typed[0] = 0;
  }
  int n = 0;
  while (typed[n] != 0 && n < size - 1) {
    newName[n] = typed[n];
    n++;
  }
  newName[n] = 0;
  return 1;
}

int PlatRunPasswordDialog(const char* entryName, char* password, int size) {
  term::ShowHost("\n");
  ShowLine(PASSWORDDLG_CAPTION);
  char label[64];
  term::PlainLabel(PASSWORDDLG_TEXT, label, sizeof label);
  ShowLine(label);
  ShowName(entryName);
  term::ShowHost("  ");
  char answer[kHostPathSize];
  int ok = term::ReadLine(answer, sizeof answer, 1);
  if (ok > 0) Utf8ToAnsi(answer, password, size);
  // The typed password does not outlive the prompt.
  for (volatile char* p = answer; p < answer + sizeof answer; p++) *p = 0;
  return ok;
}
