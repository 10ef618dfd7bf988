// Scripted answers for the module's prompts and the start dialog in tests:
// the replace, rename and password dialogs take their answers from queues
// and record what they showed; the start dialog runs its initialisation and
// then the queued commands.  Records live in this process only (not shared
// across RunInChild's fork).
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kt {

// Forgets every queued answer, record and hook, and plugs the front end's
// prompts into the extraction, as the start dialog does before it extracts.
void PromptsReset();

// The button of the replace dialog (108..113, 2 for Esc, 0 when it cannot
// be shown); Esc when none is left.
void QueueReplaceAnswer(int button);
// The rename dialog's new name, or Cancel (nullopt); Cancel when none is left.
void QueueRenameAnswer(std::optional<std::string> name);
// The password typed, or Cancel (nullopt); Cancel when none is left.
void QueuePasswordAnswer(std::optional<std::string> password);

struct ReplaceShown {
  std::string name, existingSize, existingTime, newSize, newTime;
};
std::vector<ReplaceShown> ReplaceViews();
std::vector<std::string> RenameShown();    // the names the rename dialog showed
std::vector<std::string> PasswordShown();  // the entry names the password dialog showed

// PlatSendCommand: by default the start dialog handles the command at once;
// a test may take it instead.
void SetSendCommandHook(std::function<void(int id)> hook);
std::vector<int> SentCommands();

// Commands PlatRunStartDialog gives after the initialisation, in turn,
// while the dialog has not ended.
void QueueStartCommand(int id);

}  // namespace kt
