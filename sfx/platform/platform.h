// The operations the portable module needs from the system it runs on.
//
// Every decision (states, texts, control ids, answers) is made by portable
// code; a platform layer only performs these operations.  One layer is
// linked into each program: sfx/platform/win32 (the Windows module),
// sfx/platform/posix (the Linux module and the archiver), or a layer in memory
// (fuzzing).  Archives hold names and the comment in code page 437 (and
// names of entries made on Unix in UTF-8).  The system's own text is
// UTF-8 on both hosts: on Windows, '\' between folders and paths of up to
// 1023 bytes, which the Windows layer hands to the system's wide calls (with
// the long-path form beyond the classic 259 characters); on Linux the bytes
// the file system takes (UTF-8 as a rule), '/' between folders and paths
// of up to 4095 bytes, used as they are, never converted.
#pragma once
#include <cstdint>

#if defined(_WIN32)
constexpr int kPathSize = 1024;          // paths and names: 1023 bytes of UTF-8 and the terminator
constexpr int kSystemBytesPerOemChar = 3;  // a code page character in UTF-8
#else
constexpr int kPathSize = 4096;          // PATH_MAX: 4095 bytes and the terminator
constexpr int kSystemBytesPerOemChar = 3;  // a code page 437 character in UTF-8
#endif

struct PlatformFile;
using FileRef = PlatformFile*;  // null: no file

// ---------------------------------------------------------------- files
enum PlatSeekOrigin { PLAT_SEEK_BEGIN = 0, PLAT_SEEK_CURRENT = 1, PLAT_SEEK_END = 2 };

FileRef PlatOpenRead(const char* name, int sequential);  // existing file, shared read
FileRef PlatOpenWrite(const char* name);                 // create or truncate, write only
// Creates a new file for writing only; fails when anything of that name
// exists, a link too, whose target it never reaches.
FileRef PlatCreateNew(const char* name);
int PlatClose(FileRef file);                             // 0 success, 1 failure
uint32_t PlatRead(FileRef file, void* buffer, uint32_t count);         // count read, 0 on failure
uint32_t PlatWrite(FileRef file, const void* buffer, uint32_t count);  // count written, 0 on failure
int PlatSeek(FileRef file, int32_t offset, int origin);  // 0 success, 1 failure
uint32_t PlatTell(FileRef file);                          // 32-bit position
int PlatFlush(FileRef file);                              // 0 success, -1 failure
int PlatIsCharDevice(FileRef file);
// Sets the last-write time from a DOS date (high 16 bits) and time (low 16
// bits) in local time; leaves the file alone when the value is not a date.
void PlatSetWriteTime(FileRef file, uint32_t dosDateTime);

// ---------------------------------------------------------------- names and folders
constexpr uint32_t PLAT_NO_ATTRIBUTES = 0xFFFFFFFFu;
uint32_t PlatGetAttributes(const char* name);  // PLAT_NO_ATTRIBUTES when nothing of that name exists
void PlatSetAttributes(const char* name, uint32_t attributes);
// Gives a file the permission bits of an entry made on Unix (rwx for user,
// group and others; never set-id or sticky), less the process's umask.
void PlatSetPermissions(const char* name, uint32_t mode);
enum PlatCreateResult { PLAT_CREATED = 0, PLAT_ALREADY_EXISTS = 1, PLAT_CREATE_FAILED = 2 };
int PlatCreateDirectory(const char* name);
int PlatDeleteFile(const char* name);  // 0 deleted, -1 failed (a link goes as a link)
// Gives the file from the name to; a file (or link) named to is replaced,
// never what a link there leads to.  0 done, -1 failed.
int PlatReplaceFile(const char* from, const char* to);
// Gives the file from the name to where nothing of that name is; fails
// (-1), replacing nothing, when something is there.  0 done.
int PlatMoveToFreeName(const char* from, const char* to);
// Calls visit with the name (without its folder) of every regular file,
// not a link, in folder ("" for the current one); nothing when it cannot
// be read.
void PlatListFiles(const char* folder, void (*visit)(const char* name, void* context), void* context);
// This process's id; whether a process of an id still runs.
uint32_t PlatProcessId();
int PlatProcessRunning(uint32_t id);
// Creates a symbolic link name that leads to target, where nothing of that
// name exists (never through a link).  0 done, -1 failed.  Linux only.
int PlatCreateLink(const char* target, const char* name);
// What the name itself is, a link not followed.  A device is a character
// or block device (on Windows anything that is neither a file, a folder
// nor a link); a pipe is a FIFO or a socket (Linux).
enum PlatNameKind {
  PLAT_NAME_NONE = 0, PLAT_NAME_FOLDER = 1, PLAT_NAME_FILE = 2, PLAT_NAME_LINK = 3, PLAT_NAME_DEVICE = 4,
  PLAT_NAME_PIPE = 5
};
int PlatGetNameKind(const char* name);
// The full path that name leads to, every link followed, written the same
// way for every name so that two results compare as texts.  Its length, or
// 0 when it leads nowhere.
int PlatResolvePath(const char* name, char* buffer, uint32_t size);

struct PlatFileInfo {
  uint32_t sizeLow;       // low 32 bits of the size
  int isDirectory;
  uint32_t dosDateTime;   // last-write time as a local DOS date and time (0 if unknown)
};
int PlatFindFile(const char* name, PlatFileInfo* info);  // 1 found

int PlatGetCurrentDirectory(char* buffer, uint32_t size);  // length, 0 on failure
int PlatSetCurrentDirectory(const char* name);              // 1 success
int PlatGetTempPath(char* buffer, uint32_t size);           // length (ends with '\'), 0 on failure
void PlatGetModulePath(char* buffer, uint32_t size);
int PlatIsRemovableDrive(int index);  // 0 = A
// The free bytes the file system of folder has for this user; 1 when known.
int PlatFreeSpace(const char* folder, uint64_t* bytes);
// Why the latest operation of this layer failed, in the system's words
// (its text for errno or the last error), into buffer; empty when unknown.
void PlatLastErrorText(char* buffer, int size);
// Reads the Program Files folder into buffer (at most size bytes); 1 when found.
int PlatProgramFilesDir(char* buffer, uint32_t size);

// TempMode: the folder that will receive the files.  The posix layer
// creates it at once, private to the user; returns 1 when candidate may be
// used.  The win32 layer only tests that nothing of that name exists.
int PlatClaimTempFolder(const char* candidate);
// Deletes the folder tree without questions; the folder must be one this
// run created (the posix layer does not follow symbolic links).
void PlatRemoveTree(const char* path);
// Starts command as a child process in the current folder, with the
// program's own arguments from index extraArgs on appended (none when 0);
// waits for it when wait is set.  -1 when it could not be started, else its
// exit status when waited for (0 when not).
int PlatStartProcess(const char* command, int wait, int extraArgs);
[[noreturn]] void PlatExitProcess(int code);

// ---------------------------------------------------------------- the host's ways
// What the portable code needs to know of the system it runs on, one
// question each; it never asks which system that is, so that another host
// answers each question on its own.  The Windows module knows every answer
// when it is compiled (below), so that it carries none of the other hosts'
// code.  Elsewhere the linked layer answers: the posix layer as Linux does,
// the memory layer as the Windows module does.
//
// HostHasDialogs          1: the run is shown in windows: the start dialog
//                         holds the report, notes are boxes and every
//                         question is a dialog that answers.  0: a terminal,
//                         whose report is its lines, whose input can end
//                         before an answer comes and whose shell waits for
//                         the program (and a typed "~" is the home folder).
// PathSeparator           what the system writes between folders: '\\' on
//                         Windows (where '/' separates them too), '/' on
//                         Linux, where '\\' is a character of names like any
//                         other.
// HostHasDriveLetters     a name that starts "X:" is on drive X.
// HostLineEnd             what ends a line of a text file (the log).
// HostLongestName         the most bytes an entry's name may have: what a
//                         path of the system holds.
// HostNamesIgnoreCase     names that differ only in case are one file.
// HostKeepsUnixNames      the name of an entry made on Unix is the bytes it
//                         is; else it is code page 437 like any other.
// HostHasUnixModes        an entry made on Unix gets its permission bits,
//                         and one that is a symbolic link is made as a link;
//                         else both are taken as the file stored.
// HostOpensDevicesAsFiles a device met where an entry goes is opened as it
//                         stands (the system's own device names); else the
//                         entry cannot be created there.
// HostTakesSlashSwitches  /?, /S, /D=folder and /LOG=file as well as the
//                         "--" spellings, and the texts name those.
// HostChecksBeforeWriting every entry is checked before the first is
//                         written when someone answers the questions too;
//                         else only an unattended run checks first.
// HostRunsSetupAfterErrors  Setup runs after an extraction with errors too.
// HostJoinsTempWithSeparator  TempMode's folder is joined to the temporary
//                         path with a separator of its own, although that
//                         path ends with one (which the system reads as one).
#if defined(_WIN32)
constexpr int HostHasDialogs() { return 1; }
constexpr char PathSeparator() { return '\\'; }
constexpr int HostHasDriveLetters() { return 1; }
constexpr const char* HostLineEnd() { return "\r\n"; }
constexpr int HostLongestName() { return 259; }
constexpr int HostNamesIgnoreCase() { return 1; }
constexpr int HostKeepsUnixNames() { return 0; }
constexpr int HostHasUnixModes() { return 0; }
constexpr int HostOpensDevicesAsFiles() { return 1; }
constexpr int HostTakesSlashSwitches() { return 1; }
constexpr int HostChecksBeforeWriting() { return 0; }
constexpr int HostRunsSetupAfterErrors() { return 1; }
constexpr int HostJoinsTempWithSeparator() { return 1; }
#else
int HostHasDialogs();
char PathSeparator();
int HostHasDriveLetters();
const char* HostLineEnd();
int HostLongestName();
int HostNamesIgnoreCase();
int HostKeepsUnixNames();
int HostHasUnixModes();
int HostOpensDevicesAsFiles();
int HostTakesSlashSwitches();
int HostChecksBeforeWriting();
int HostRunsSetupAfterErrors();
int HostJoinsTempWithSeparator();
#endif
inline bool IsPathSeparator(char c) { return c == '/' || c == PathSeparator(); }

// ---------------------------------------------------------------- the process's surroundings
// The program's arguments after its own name: their count, and one of them
// (index from 1) in system text, as a path (separators in the system's
// form) when path is set.  Its length, or -1 when it does not fit.
int PlatArgumentCount();
int PlatGetArgument(int index, char* buffer, int size, int path);
// A variable of the environment the children get; value is a path in
// system form.
void PlatSetEnvironmentPath(const char* name, const char* value);
// The user's home folder in system form; its length, 0 when unknown.
int PlatHomeFolder(char* buffer, int size);
// A text outside the message list: the usage, or why the run cannot go on
// (on stderr when error is set, else on stdout; a message box on Windows).
void PlatShowNote(const char* text, int error);
// Writes one line to the standard error stream the process was given, if
// any (Windows: a program of the window subsystem started with its error
// stream redirected).
void PlatWriteStandardError(const char* line);

// ---------------------------------------------------------------- memory
void* PlatAlloc(uint32_t size);  // fixed block, null on failure
void PlatFree(void* block);      // null is ignored

// ---------------------------------------------------------------- text
void PlatOemToAnsi(char* text, uint32_t length);  // in place, one byte for one
// Turns OEM text of length bytes, in place, into system text; the buffer
// holds size bytes, enough for length * kSystemBytesPerOemChar and the
// terminator.  A text that would not fit is cut at a whole character.
// Returns the new length; the text is terminated.
int PlatOemToSystem(char* text, uint32_t length, uint32_t size);
void PlatAnsiToOem(char* text, uint32_t length);  // in place
char PlatCharUpper(char c);                        // ANSI upper case of one character
// String table text by id into buffer (size incl. terminator); length, 0 when none.
int PlatLoadString(int id, char* buffer, int size);
// Locale formatting.  Each writes a terminated text into buffer, or an empty text.
void PlatFormatDateTime(uint32_t dosDateTime, char* date, char* time, int size);  // TIME_NOSECONDS
char PlatThousandsSeparator();                      // first character, 0 when none
void PlatFormatNumber(const char* digits, char separator, char* out, int size);

// ---------------------------------------------------------------- user interface
// There is one main window, the start dialog.  Control ids are those of
// its template; the portable code owns every text and decision.
enum PlatDialog { PLAT_START_DIALOG = 0, PLAT_REPLACE_DIALOG = 1, PLAT_RENAME_DIALOG = 2, PLAT_PASSWORD_DIALOG = 3 };
enum PlatBoxStyle { PLAT_BOX_WARNING = 0x30, PLAT_BOX_OKCANCEL_INFO = 0x41, PLAT_BOX_YESNO_QUESTION = 0x24 };
enum PlatBoxAnswer { PLAT_IDOK = 1, PLAT_IDCANCEL = 2, PLAT_IDYES = 6, PLAT_IDNO = 7 };
// What a prompt returns when no answer can come at all (the input ended
// before a line was read and the user is not at a terminal).
constexpr int PLAT_NO_ANSWER = -1;

void PlatListClear();
void PlatListAdd(const char* line);
// A line that shows how far the entry being moved has come, in place of
// the one shown before; empty takes it away.  Shown on a terminal only (the
// Windows dialog has its bar); the next line of the list replaces it.
void PlatSetProgress(const char* text);
// The start dialog's bar under the message list: the share of the archive
// read, 0 to 100.  A terminal has the line above instead.
void PlatSetProgressBar(int percent);
// A clock in milliseconds that only goes forward (it wraps at 32 bits).
uint32_t PlatMilliseconds();
void PlatSetItemText(int id, const char* text);       // a control of the start dialog
void PlatGetItemText(int id, char* buffer, int size);
void PlatEnableItem(int id, int enable);
void PlatSetCaption(const char* text);
void PlatShowMainWindow();
void PlatPumpOneMessage();                              // dispatches at most one pending message
int PlatMessageBox(const char* text, const char* caption, int style);
int PlatBrowseForFolder(const char* title, char* path);  // 1 when a folder was chosen
void PlatEndStartDialog(int result);
// Sends a command to the start dialog as if its button had been pressed;
// returns when the dialog has handled it (the handler may run a whole
// extraction).
void PlatSendCommand(int id);

// Runs the start dialog modally and returns when it has ended.  The layer
// calls StartDialogInit once the window exists and StartDialogCommand for
// the commands 1 (Extract, also Enter), 2 (Cancel, also Esc and the close
// box) and 102 (Browse), and IDC_START_NO_ANSWER when no answer can come.
// 0 when the dialog could not be shown at all (no desktop to show it on),
// and the reason is the system's last error; else 1.
int PlatRunStartDialog();

// The prompts.  The portable code fills every text; the layer shows the
// dialog modally over the start dialog and reports what was pressed.
struct ReplaceView {
  const char* name;         // control 101
  const char* existingSize; // 104
  const char* existingTime; // 106
  const char* newSize;      // 105
  const char* newTime;      // 107
};
// Returns the id of the button pressed (108..113), or 2 for Esc and the
// close box, or 0 when the dialog could not be shown, or PLAT_NO_ANSWER.
int PlatRunReplaceDialog(const ReplaceView& view);
// Shows name in both edits; on OK copies edit 102 into newName (at most
// size bytes with the terminator) and returns 1; 0 on Cancel.
int PlatRunRenameDialog(const char* name, char* newName, int size);
// On OK copies the password edit into password (at most size bytes with the
// terminator) and returns 1; 0 on Cancel; PLAT_NO_ANSWER.
int PlatRunPasswordDialog(const char* entryName, char* password, int size);

// ---------------------------------------------------------------- called by the layer
// Implemented by the portable front end; a layer calls nothing else of it.
// SfxMain is the module's start-up and run sequence, entered from the
// layer's process entry; it ends the process.
[[noreturn]] void SfxMain();
void StartDialogInit(void* window);
void StartDialogCommand(int id);
