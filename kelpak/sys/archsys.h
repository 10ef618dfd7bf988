// The archiver's one system layer: every call kelpak makes to the system
// goes through here.  kelpak/sys/posix/ is the Linux side, kelpak/sys/win32/ the
// Windows side; the build links exactly one.  Paths and texts are UTF-8 on
// both sides (the Windows side converts at its own edge and uses only the
// wide calls), with '/' between folders; the Windows side takes '\' too.
//
// Errors come back as one line of text in the caller's "error" string, for
// the caller to put after a file name.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace archsys {

// ---------------------------------------------------------------- the program

// The archiver's entry, called by the side's own main with the arguments in
// UTF-8 (argument 0 is the program).  Defined by the command line above.
int ArchiverMain(std::vector<std::string> args);

// The full path of the running program; empty when the system does not say.
std::string ProgramPath();

// An argument with '*' or '?' in its last component, as the files it
// matches (sorted); the argument itself when nothing matches or when the
// side's shell expands them already (Linux).
std::vector<std::string> ExpandWildcards(const std::string& arg);

// The text of the system's last error (errno or GetLastError).
std::string LastError();

// ---------------------------------------------------------------- files

// MS-DOS attribute bits.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;

// The attributes of a Unix file, by its mode bits: read-only without the
// owner's write bit.
uint32_t AttributesFromMode(unsigned mode, bool isDirectory);

enum class Kind { Missing, File, Directory, Link, Other };

// Which file it is: the same pair for the same file, whatever its name.
struct FileId {
  uint64_t device = 0, index = 0;
  bool operator==(const FileId& o) const { return device == o.device && index == o.index; }
  bool operator<(const FileId& o) const { return device < o.device || (device == o.device && index < o.index); }
};

struct FileInfo {
  Kind kind = Kind::Missing;
  uint64_t size = 0;        // a link: the length of its target
  int64_t modified = 0;     // seconds since 1970 (UTC)
  uint32_t attributes = 0;  // MS-DOS attributes as the file system has them
  uint32_t mode = 0;        // rwx for user, group, others
  FileId id;
};

// What is at path, without following a last link (follow: following it).
// False with the reason in error when nothing can be learnt.
bool Look(const std::string& path, bool follow, FileInfo& info, std::string& error);
// The target of a symbolic link.
bool ReadLink(const std::string& path, std::string& target, std::string& error);
// The names in a folder, without "." and "..", in no order.
bool ListFolder(const std::string& path, std::vector<std::string>& names, std::string& error);
// The canonical absolute path, or empty when path leads nowhere.
std::string RealPath(const std::string& path);
// Creates a folder; true when it exists as a folder afterwards.
bool MakeFolder(const std::string& path);
// Makes path the current folder.
bool EnterFolder(const std::string& path);

// fopen with a UTF-8 path (binary modes only).
FILE* OpenFile(const std::string& path, const char* mode);
// The whole file.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
// The size of an open file, or -1.
int64_t FileSize(FILE* file);
// Cuts an open file at size and puts its position there.
bool CutFile(FILE* file, int64_t size);
bool RemoveFile(const std::string& path);
// Sets the time of a file written (seconds since 1970) and its attributes
// or mode (the side takes what its file system holds).
bool SetFileTime(const std::string& path, int64_t modified);
bool SetAttributes(const std::string& path, uint32_t attributes, uint32_t mode);

// An input file opened for reading: without blocking, without following a
// link the walk did not follow, and only while it is still the regular
// file (id) the walk saw.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // False with the reason in error.
  bool Open(const std::string& path, bool followLink, const FileId& expected, std::string& error);
  // Bytes read, 0 at the end, -1 on an error (the reason in error).
  long Read(uint8_t* buffer, size_t size, std::string& error);
  bool Rewind();
  uint64_t Size() const { return size_; }

 private:
  intptr_t handle_ = -1;
  uint64_t size_ = 0;
};

// ---------------------------------------------------------------- extraction

// What the side's file system takes, asked by the portable extraction
// instead of which system it is.
// Names of entries made on Unix are created as the bytes they are (Linux);
// otherwise they must be UTF-8 text.
bool NamesAreBytes();
// Names must be ones Windows can hold (no device names, streams, trailing
// dots or blanks, drives).
bool NamesFollowWindowsRules();
// Symbolic links can be created.
bool CanMakeLinks();

class OutputFile;

// The folder an extraction writes into, held open, and every name below
// it.  Names are relative, with '/' between components the caller has
// judged already (none empty, "." or ".."); each call reaches its name
// from the destination one folder at a time and refuses a folder on the
// way that is a link leading out of it (a link is followed only when its
// text stays below the folder it is in), or that was swapped for a link
// to elsewhere.  The sides perform; what is refused and said is the
// caller's.  Calls fail with the reason in error.
class Destination {
 public:
  Destination();
  ~Destination();
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
  // Creates path with its parents when missing and holds it.
  bool Open(const std::string& path, std::string& error);
  // What is at name, without following a last link; kind Missing when
  // nothing is.
  bool Look(const std::string& name, FileInfo& info, std::string& error);
  // Creates the folder name and the folders on its way.
  bool MakeFolders(const std::string& name, std::string& error);
  // Creates an empty file of its own for name's data, in name's folder under
  // a name nobody uses (made with its folders); name itself is untouched
  // until OutputFile::Keep.  Refuses to write to anything but a new
  // regular file (a device, a FIFO).
  bool CreateOutput(const std::string& name, OutputFile& out, std::string& error);
  // Creates a symbolic link name with the text target, in the place of a
  // file there when replace is set, else only where nothing is.
  bool MakeLink(const std::string& name, const std::string& target, bool replace, std::string& error);

  struct Held;

 private:
  Held* held_ = nullptr;
  friend class OutputFile;
};

// A file being extracted, under its own name until it is kept; dropped
// (removed) unless kept.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Drop(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  bool IsOpen() const { return handle_ != -1; }
  // False on a write error (the reason in LastError()).
  bool Write(const uint8_t* data, size_t size);
  // Gives the file its time and its attributes (Windows) or mode (Linux:
  // the permission bits less the process's mask), and puts it under its
  // name, replacing a file there when replace is set (never a folder).
  bool Keep(int64_t modified, uint32_t attributes, uint32_t mode, bool replace, std::string& error);
  // Removes the file.
  void Drop();

 private:
  friend class Destination;
  intptr_t handle_ = -1;
  intptr_t folderHandle_ = -1;  // the folder it was made in, where the side holds one
  Destination* owner_ = nullptr;
  std::string folder_;  // name's folder below the destination ("" for the destination itself)
  std::string leaf_;    // name's last component
  std::string temp_;    // the file's own name in that folder
};

// ---------------------------------------------------------------- volumes being written

// Creates an empty file of its own beside finalPath (in its folder, a
// hidden name of it) and opens it for writing and reading.  The file is
// remembered until ForgetTemporary: an interrupt removes it (see
// RemoveTemporariesOnInterrupt).  Null with the reason in error.
FILE* CreateTemporary(const std::string& finalPath, std::string& tempPath, std::string& error);
void ForgetTemporary(const std::string& tempPath);
// Ctrl-C, a termination and a hang-up (the console's close on Windows)
// remove every remembered temporary file and end the program as the
// interrupt would have.
void RemoveTemporariesOnInterrupt();
// The mode a new file gets: (executable ? rwx : rw) for all, less the
// process's mask.
uint32_t NewFileMode(bool executable);
// Gives the temporary file its mode and puts it in finalPath's place.
bool PutInPlace(const std::string& tempPath, const std::string& finalPath, uint32_t mode);

// ---------------------------------------------------------------- console and interrupts

enum class Stream { In, Out, Err };
bool IsTerminal(Stream stream);
// Whether there is a terminal to ask on (even with the streams redirected).
bool HaveTerminal();
// Writes prompt to the terminal and reads one line from it with echo off;
// false without a terminal or at its end of input.
bool ReadHiddenLine(const std::string& prompt, std::string& line);

// The first interrupt calls handler (in a signal handler or on the
// console's own thread: it may only set a flag); from then on the next one
// ends the program at once.  System calls it breaks return (a prompt
// waiting for its answer gives up).
void OnInterrupt(void (*handler)());

// ---------------------------------------------------------------- times and memory

// A time (seconds since 1970) as the local time and as UTC.
bool LocalTime(int64_t t, std::tm& out);
bool UtcTime(int64_t t, std::tm& out);

// Keeps the large blocks the packing threads hand to each other in the heap
// rather than mapping them afresh each time.
void TuneHeap();

}  // namespace archsys
