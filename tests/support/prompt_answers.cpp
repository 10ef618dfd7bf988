/*
 * Stands in for the platform's dialogs. Each prompt records what it was shown and takes its answer
 * from a queue that tests fill ahead of time; an empty queue gives the cancel answer. All of this
 * state lives in one process-local Prompts value, and PromptsReset replaces it with a fresh one.
 */
#include "tests/support/prompt_answers.h"

#include <deque>

#include "sfx/front/front.h"
#include "sfx/platform/platform.h"
#include "tests/support/ui_recorder.h"

namespace kt {
namespace {

// Answer queues are consumed from the front, one entry per dialog shown; the *Shown vectors grow
// by one entry each time a dialog appears.
struct Prompts {
  std::deque<int> replace;
  std::deque<std::optional<std::string>> rename;
  std::deque<std::optional<std::string>> password;
  std::deque<int> start;
  std::vector<ReplaceShown> replaceShown;
  std::vector<std::string> renameShown;
  std::vector<std::string> passwordShown;
  std::vector<int> sent;
  std::function<void(int)> sendHook;
};

// A function-local static, so the state is built on first use and never depends on the order in
// which globals are initialised.
Prompts& State() {
  static Prompts p;
  return p;
}

// Copies at most size - 1 characters and always ends with a terminator, so a long scripted answer
// is cut short rather than overrunning the dialog's buffer.
void CopyOut(const std::string& text, char* out, int size) {
  int n = 0;
  for (char c : text) {
    if (n >= size - 1) break;
    out[n++] = c;
  }
  out[n] = 0;
}

}  // namespace

// InstallPrompts runs after the state is replaced, so the front end's prompts are connected again
// for each test.
void PromptsReset() {
  State() = Prompts();
  InstallPrompts();
}
void QueueReplaceAnswer(int button) { State().replace.push_back(button); }
void QueueRenameAnswer(std::optional<std::string> name) { State().rename.push_back(std::move(name)); }
void QueuePasswordAnswer(std::optional<std::string> password) { State().password.push_back(std::move(password)); }
std::vector<ReplaceShown> ReplaceViews() { return State().replaceShown; }
std::vector<std::string> RenameShown() { return State().renameShown; }
std::vector<std::string> PasswordShown() { return State().passwordShown; }
void SetSendCommandHook(std::function<void(int)> hook) { State().sendHook = std::move(hook); }
std::vector<int> SentCommands() { return State().sent; }
void QueueStartCommand(int id) { State().start.push_back(id); }

}  // namespace kt

using kt::State;

// When no answer is queued it returns 2, the Esc button.
int PlatRunReplaceDialog(const ReplaceView& view) {
  State().replaceShown.push_back({view.name, view.existingSize, view.existingTime, view.newSize, view.newTime});
  if (State().replace.empty()) return 2;
  int answer = State().replace.front();
  State().replace.pop_front();
  return answer;
}

// A queued nullopt is popped and treated as Cancel (0), the same as an empty queue; a name is
// copied into newName and the dialog returns 1.
int PlatRunRenameDialog(const char* name, char* newName, int size) {
  State().renameShown.push_back(name);
  if (State().rename.empty() || !State().rename.front()) {
    if (!State().rename.empty()) State().rename.pop_front();
    return 0;
  }
  kt::CopyOut(*State().rename.front(), newName, size);
  State().rename.pop_front();
  return 1;
}

int PlatRunPasswordDialog(const char* entryName, char* password, int size) {
  State().passwordShown.push_back(entryName);
  if (State().password.empty() || !State().password.front()) {
    if (!State().password.empty()) State().password.pop_front();
    return 0;
  }
  kt::CopyOut(*State().password.front(), password, size);
  State().password.pop_front();
  return 1;
}

// The command is always recorded. A test hook replaces the default handling, which passes the
// command straight to StartDialogCommand.
void PlatSendCommand(int id) {
  State().sent.push_back(id);
  if (State().sendHook) {
    State().sendHook(id);
  } else {
    StartDialogCommand(id);
  }
}

// Runs the dialog's initialisation, then feeds queued commands until one of them ends the dialog
// (the count of EndStartDialog calls goes up) or the queue is empty. It always reports 1.
int PlatRunStartDialog() {
  static int window;
  int ended = kt::UiCount(kt::UiOp::EndStartDialog);
  StartDialogInit(&window);
  while (kt::UiCount(kt::UiOp::EndStartDialog) == ended && !State().start.empty()) {
    int id = State().start.front();
    State().start.pop_front();
    StartDialogCommand(id);
  }
  return 1;
}
