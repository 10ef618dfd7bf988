// The user interface of the memory layer: the start dialog and the prompts
// answer from the run's answer bytes, one byte per decision, and the
// message list is kept as a log.  When the answers are used up every
// question gets the answer that ends it (Cancel, No), so a run always ends.
#include <cstring>

#include "sfx/front/dialogs.h"
#include "sfx/platform/memory/memory_internal.h"
#include "sfx/platform/platform.h"
#include "sfx/services/sfx_state.h"

namespace memfs {

namespace {

// The dialog's window: the layer needs only some address for it.
int DialogWindow;

// Copies text into buffer of size bytes, cut and terminated.
void CopyBounded(char* buffer, const char* text, int size) {
  if (size <= 0) return;
  int n = 0;
  while (text[n] != 0 && n < size - 1) {
    buffer[n] = text[n];
    n++;
  }
  buffer[n] = 0;
}

void Log(const char* line) {
  size_t n = strlen(line);
  for (size_t i = 0; i < n && Layer.logLength < kLogSize - 2; i++) Layer.log[Layer.logLength++] = line[i];
  if (Layer.logLength < kLogSize - 1) Layer.log[Layer.logLength++] = '\n';
  Layer.log[Layer.logLength] = 0;
}

// The user presses a button of the start dialog; a disabled one does
// nothing.
void Press(int id) {
  if (id == IDC_START_EXTRACT && !Layer.extractEnabled) return;
  if (id == IDC_START_BROWSE && !Layer.browseEnabled) return;
  StartDialogCommand(id);
}

}  // namespace

int NextAnswer() {
  if (Layer.answerPos >= Layer.config.answerCount) return -1;
  return Layer.config.answers[Layer.answerPos++];
}

}  // namespace memfs

using namespace memfs;

int PlatRunStartDialog() {
  if (Layer.config.fault == kNoDesktop) return 0;
  Layer.dialogEnded = 0;
  Layer.extractEnabled = Layer.browseEnabled = 1;
  StartDialogInit(&DialogWindow);
  // The user's turns: Extract, Browse or Cancel, one answer each.  Once
  // the answers are used up, or after many turns, the user cancels.
  for (int turn = 0; !Layer.dialogEnded; turn++) {
    int a = NextAnswer();
    if (a < 0 || turn > 64) {
      StartDialogCommand(IDC_START_CANCEL);
      continue;
    }
    static constexpr int kCommands[4] = {IDC_START_EXTRACT, IDC_START_EXTRACT, IDC_START_BROWSE, IDC_START_CANCEL};
    Press(kCommands[a & 3]);
  }
  return 1;
}

void PlatEndStartDialog(int result) {
  (void)result;
  Layer.dialogEnded = 1;
}

void PlatSendCommand(int id) { StartDialogCommand(id); }

void PlatPumpOneMessage() {
  Layer.pumps++;
  if (Layer.pumps > (1u << 22)) Violation("waits for ever", "");
  if (Sfx.Fatal) {
    // The fatal stop waits for the user: Close when it is enabled, else
    // Cancel.
    Press(Layer.extractEnabled ? IDC_START_EXTRACT : IDC_START_CANCEL);
    return;
  }
  if (Layer.config.cancelAtPump != 0 && Layer.pumps == Layer.config.cancelAtPump) Press(IDC_START_CANCEL);
}

void PlatShowMainWindow() {}

void PlatListClear() {}

// The clock moves 100 ms at every look, so that a long entry shows its
// progress after a few chunks; each progress text goes to the log.
uint32_t PlatMilliseconds() {
  Layer.clock += 100;
  return Layer.clock;
}

void PlatSetProgressBar(int percent) {
  if (Layer.barCount < 128) Layer.barValues[Layer.barCount] = percent;
  Layer.barCount++;
}

void PlatSetProgress(const char* text) {
  if (text[0] == 0) return;
  Layer.progressLines++;
  Log(text);
}

void PlatListAdd(const char* line) {
  Layer.lines++;
  if (line[0] == '!' && line[1] == ' ') Layer.errorLines++;
  Log(line);
}

void PlatSetItemText(int id, const char* text) {
  if (id == IDC_START_DESTINATION) CopyBounded(Layer.destination, text, kMaxPath);
  if (id == IDC_START_EXTRACT) CopyBounded(Layer.extractText, text, sizeof Layer.extractText);
}

void PlatGetItemText(int id, char* buffer, int size) {
  if (size > 0) buffer[0] = 0;
  if (id == IDC_START_DESTINATION) CopyBounded(buffer, Layer.destination, size);
  if (id == IDC_START_EXTRACT) CopyBounded(buffer, Layer.extractText, size);
}

void PlatEnableItem(int id, int enable) {
  if (id == IDC_START_EXTRACT) Layer.extractEnabled = enable;
  if (id == IDC_START_BROWSE) Layer.browseEnabled = enable;
}

void PlatSetCaption(const char* text) { (void)strlen(text); }

int PlatBrowseForFolder(const char* title, char* path) {
  (void)strlen(title);
  static constexpr const char* kFolders[] = {"C:\\dest", "C:\\other\\new", "C:\\dest\\sub", "C:\\TEMP"};
  int a = NextAnswer();
  if (a < 0 || (a & 7) >= 4) return 0;
  CopyBounded(path, kFolders[a & 3], kPathSize);
  return 1;
}

int PlatMessageBox(const char* text, const char* caption, int style) {
  Log(text);
  (void)strlen(caption);
  if (style != PLAT_BOX_OKCANCEL_INFO && style != PLAT_BOX_YESNO_QUESTION) return PLAT_IDOK;
  int a = NextAnswer();
  int yes = a >= 0 && (a & 1) == 0;
  if (style == PLAT_BOX_OKCANCEL_INFO) return yes ? PLAT_IDOK : PLAT_IDCANCEL;
  return yes ? PLAT_IDYES : PLAT_IDNO;
}

int PlatRunReplaceDialog(const ReplaceView& view) {
  (void)(strlen(view.existingSize) + strlen(view.existingTime) + strlen(view.newSize) + strlen(view.newTime));
  static constexpr int kButtons[8] = {IDC_REPLACE_YES, IDC_REPLACE_NO, IDC_REPLACE_RENAME, IDC_REPLACE_YES_ALL,
                                      IDC_REPLACE_NO_ALL, IDC_REPLACE_CANCEL, IDC_CANCEL, 0};
  int a = NextAnswer();
  int button = a < 0 ? IDC_CANCEL : kButtons[a & 7];
  Layer.agreed[0] = 0;
  if (button == IDC_REPLACE_YES || button == IDC_REPLACE_YES_ALL) FullPath(view.name, Layer.agreed);
  return button;
}

int PlatRunRenameDialog(const char* name, char* newName, int size) {
  // New names the user might type: a free one, the same one again, one in
  // a folder that does not exist yet, an empty one.
  static constexpr const char* kNames[] = {"renamed.txt", nullptr, "new\\dir\\renamed.bin", ""};
  int a = NextAnswer();
  if (a < 0 || (a & 4) != 0) return 0;
  const char* chosen = kNames[a & 3] != nullptr ? kNames[a & 3] : name;
  char copy[kMaxPath];
  CopyBounded(copy, chosen, kMaxPath);
  CopyBounded(newName, copy, size);
  return 1;
}

int PlatRunPasswordDialog(const char* entryName, char* password, int size) {
  (void)strlen(entryName);
  int a = NextAnswer();
  if (a < 0 || a == 0) return 0;
  // The answer is the password's length; its characters follow.
  int n = 0;
  for (int i = 0; i < a && n < size - 1; i++) {
    int c = NextAnswer();
    if (c < 0) break;
    password[n++] = char(c);
  }
  if (size > 0) password[n] = 0;
  return 1;
}
