// The recording user interface of the tests.
//
// It implements the user-interface operations of sfx/platform/platform.h that
// only show something (message list, item texts, caption, message boxes,
// the message pump) and records every call.  The record lives in memory
// shared across fork(), so a scenario run in a child process by RunInChild
// (one that ends in the fatal stop) leaves its calls for the parent to read.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace kt {

enum class UiOp {
  ListClear,
  ListAdd,
  SetItemText,
  EnableItem,
  SetCaption,
  ShowMainWindow,
  MessageBox,
  EndStartDialog,
  BrowseForFolder,
  Note,  // written by the test itself through UiNote
};

struct UiCall {
  UiOp op;
  int id;     // control id (SetItemText, EnableItem), style (MessageBox), result (EndStartDialog)
  int value;  // enable flag; MessageBox answer
  std::string text;
  std::string caption;  // MessageBox caption
};

// Forgets every call, item text, queued answer and the pump hook.
void UiReset();
std::vector<UiCall> UiCalls();
// The message list as it stands: the lines added since the last clear.
std::vector<std::string> UiListLines();
// Every line added since UiReset, clears notwithstanding.
std::vector<std::string> UiAllLines();
std::string UiItemText(int id);
int UiCount(UiOp op);
// Messages pumped since UiReset (pumps are counted, not recorded as calls).
int UiPumpCount();

// Called for every PlatPumpOneMessage with the running pump number (from
// 1): where a test plays the user, for example by setting Sfx.StopState.
using PumpHook = std::function<void(int pumpNumber)>;
void UiSetPumpHook(PumpHook hook);
// Pumps are counted; past this many the process aborts, since a fatal stop
// that nobody closes would wait for ever.
constexpr int kPumpLimit = 200000;

// Records a note among the calls: how a scenario in a child process (or a
// pump hook) reports what it saw.
void UiNote(const std::string& text);
std::vector<std::string> UiNotes();

// Answers of PlatMessageBox, used in turn; PLAT_IDOK when none is left.
void UiQueueMessageBoxAnswer(int answer);
// The folder PlatBrowseForFolder chooses; none (result 0) after UiReset.
void UiSetBrowseAnswer(const std::string& folder);

}  // namespace kt
