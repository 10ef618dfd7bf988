/*
 * Records every user-interface call of the module in one block of anonymous shared memory, so
 * records made in a RunInChild child stay visible to the parent. The block is mapped the first
 * time Shared() is called, and ResetModule calls that through UiReset before any fork. The Plat*
 * functions below append calls, keep the latest text of each item and hand out queued message-box
 * and browse answers. The Ui* readers rebuild lines, counts and texts from the call list. The pump
 * hook is process-local.
 */
#include "tests/support/ui_recorder.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sfx/platform/platform.h"

namespace kt {
namespace {

// The fixed sizes let the whole record live in one mapping of constant size; calls beyond
// kMaxCalls are dropped and flagged.
constexpr int kMaxCalls = 8192;
constexpr int kTextBytes = kPathSize + 272;  // a formatted line is at most kLineSize bytes
constexpr int kCaptionBytes = kPathSize + 16;  // a text of a control: a path at the most
constexpr int kMaxItems = 1024;
constexpr int kMaxAnswers = 64;

struct SharedCall {
  int op, id, value;
  char text[kTextBytes];
  char caption[kCaptionBytes];
};

// Everything the recorder keeps, in one block of shared memory.
struct SharedRecord {
  int callCount;
  int overflow;
  int pumpCount;
  int answerCount, answerNext;
  int answers[kMaxAnswers];
  int hasBrowseAnswer;
  char browseAnswer[kPathSize];
  char items[kMaxItems][kCaptionBytes];
  SharedCall calls[kMaxCalls];
};

SharedRecord* Shared() {
  // The lambda runs only once, so every later call returns the same mapping.
  static SharedRecord* record = [] {
    void* p = mmap(nullptr, sizeof(SharedRecord), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      perror("ui recorder: mmap");
      abort();
    }
    return static_cast<SharedRecord*>(p);
  }();
  return record;
}

// A plain static: a hook set inside a forked child affects only that child.
PumpHook& Hook() {
  static PumpHook hook;
  return hook;
}

// A null source is stored as an empty string; snprintf cuts longer text to size - 1 characters and
// terminates it.
void Copy(char* target, int size, const char* source) {
  if (source == nullptr) source = "";
  snprintf(target, size_t(size), "%s", source);
}

// Once the list is full, further calls only set overflow; UiCalls aborts on that flag, so a test
// cannot quietly check a cut-off list.
void Record(UiOp op, int id, int value, const char* text, const char* caption = nullptr) {
  SharedRecord* r = Shared();
  if (r->callCount >= kMaxCalls) {
    r->overflow = 1;
    return;
  }
  SharedCall& c = r->calls[r->callCount++];
  c.op = int(op);
  c.id = id;
  c.value = value;
  Copy(c.text, kTextBytes, text);
  Copy(c.caption, kCaptionBytes, caption);
}

}  // namespace

// Zeroes every counter, answer and text in the shared block, and drops the hook.
void UiReset() {
  memset(Shared(), 0, sizeof(SharedRecord));
  Hook() = nullptr;
}

std::vector<UiCall> UiCalls() {
  SharedRecord* r = Shared();
  if (r->overflow) {
    fprintf(stderr, "ui recorder: more than %d calls; raise kMaxCalls\n", kMaxCalls);
    abort();
  }
  std::vector<UiCall> calls;
  for (int i = 0; i < r->callCount; i++) {
    const SharedCall& c = r->calls[i];
    calls.push_back(UiCall{UiOp(c.op), c.id, c.value, c.text, c.caption});
  }
  return calls;
}

// Replays the clears and adds in order, giving the list as it stands at the end; for example add
// A, clear, add B gives {B}. UiAllLines keeps every added line, including those removed by a
// clear.
std::vector<std::string> UiListLines() {
  std::vector<std::string> lines;
  for (const UiCall& c : UiCalls()) {
    if (c.op == UiOp::ListClear) lines.clear();
    if (c.op == UiOp::ListAdd) lines.push_back(c.text);
  }
  return lines;
}

std::vector<std::string> UiAllLines() {
  std::vector<std::string> lines;
  for (const UiCall& c : UiCalls())
    if (c.op == UiOp::ListAdd) lines.push_back(c.text);
  return lines;
}

// Returns the latest text set for the item; ids outside 0 to kMaxItems - 1, and ids never set,
// give an empty string.
std::string UiItemText(int id) {
  if (id < 0 || id >= kMaxItems) return "";
  return Shared()->items[id];
}

int UiCount(UiOp op) {
  int n = 0;
  for (const UiCall& c : UiCalls()) n += c.op == op;
  return n;
}

void UiNote(const std::string& text) { Record(UiOp::Note, 0, 0, text.c_str()); }

std::vector<std::string> UiNotes() {
  std::vector<std::string> notes;
  for (const UiCall& c : UiCalls())
    if (c.op == UiOp::Note) notes.push_back(c.text);
  return notes;
}

int UiPumpCount() { return Shared()->pumpCount; }

void UiSetPumpHook(PumpHook hook) { Hook() = std::move(hook); }

// Answers beyond kMaxAnswers are dropped without notice.
void UiQueueMessageBoxAnswer(int answer) {
  SharedRecord* r = Shared();
  if (r->answerCount < kMaxAnswers) r->answers[r->answerCount++] = answer;
}

void UiSetBrowseAnswer(const std::string& folder) {
  Shared()->hasBrowseAnswer = 1;
  Copy(Shared()->browseAnswer, kPathSize, folder.c_str());
}

}  // namespace kt

using kt::Record;
using kt::Shared;
using kt::UiOp;

void PlatListClear() { Record(UiOp::ListClear, 0, 0, nullptr); }

void PlatListAdd(const char* line) { Record(UiOp::ListAdd, 0, 0, line); }

// The clock stands: no entry of a test takes long enough for a progress line.
void PlatSetProgress(const char* text) { (void)text; }
void PlatSetProgressBar(int percent) { (void)percent; }
uint32_t PlatMilliseconds() { return 0; }

// Records the call and also stores the text per id, so UiItemText and PlatGetItemText return the
// last value set.
void PlatSetItemText(int id, const char* text) {
  Record(UiOp::SetItemText, id, 0, text);
  if (id >= 0 && id < kt::kMaxItems) kt::Copy(Shared()->items[id], kt::kCaptionBytes, text);
}

void PlatGetItemText(int id, char* buffer, int size) {
  if (size <= 0) return;
  const char* text = id >= 0 && id < kt::kMaxItems ? Shared()->items[id] : "";
  snprintf(buffer, size_t(size), "%s", text);
}

void PlatEnableItem(int id, int enable) { Record(UiOp::EnableItem, id, enable, nullptr); }

void PlatSetCaption(const char* text) { Record(UiOp::SetCaption, 0, 0, text); }

void PlatShowMainWindow() { Record(UiOp::ShowMainWindow, 0, 0, nullptr); }

// Counts the pump, passes its 1-based number to the hook, and aborts once the count passes
// kPumpLimit, so a run that never ends fails instead of hanging.
void PlatPumpOneMessage() {
  int number = ++Shared()->pumpCount;
  if (kt::Hook()) kt::Hook()(number);
  if (number > kt::kPumpLimit) {
    fprintf(stderr, "ui recorder: %d messages pumped and nobody ended the run\n", number);
    abort();
  }
}

// Queued answers are used in order, then PLAT_IDOK. The style is stored in the id field and the
// answer in the value field.
int PlatMessageBox(const char* text, const char* caption, int style) {
  kt::SharedRecord* r = Shared();
  int answer = r->answerNext < r->answerCount ? r->answers[r->answerNext++] : PLAT_IDOK;
  Record(UiOp::MessageBox, style, answer, text, caption);
  return answer;
}

void PlatEndStartDialog(int result) { Record(UiOp::EndStartDialog, result, 0, nullptr); }

// Without a browse answer it returns 0; with one it copies the stored folder and returns 1.
int PlatBrowseForFolder(const char* title, char* path) {
  kt::SharedRecord* r = Shared();
  Record(UiOp::BrowseForFolder, 0, r->hasBrowseAnswer, title);
  if (!r->hasBrowseAnswer) return 0;
  snprintf(path, kPathSize, "%s", r->browseAnswer);
  return 1;
}
