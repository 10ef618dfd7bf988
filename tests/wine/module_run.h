// Helpers of the Windows module's tests under Wine: the constants of its
// dialogs, files on the Linux side of the prefix, and ModuleRun, one run of
// the module with an archive appended.  Each *_test.cpp here includes it.
#pragma once
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/format/format.h"
#include "kelpak/write/writer.h"
#include "tests/e2e/archives.h"
#include "tests/wine/wine_session.h"

namespace winetest {

namespace fs = std::filesystem;
using e2e::Item;
using wine::Session;
using wine::WindowsPath;

constexpr const char* kStart = "Kelpak self-extracting archive";
constexpr const char* kReplace = "Confirm file replace";
constexpr const char* kRename = "Rename";
constexpr const char* kPassword = "Enter password";
constexpr const char* kError = "Error";
constexpr int kTimeout = 30000;

constexpr int IDOK_ = 1, IDCANCEL_ = 2, IDNO_ = 7;
constexpr int kBrowse = 102, kDestination = 101, kMessages = 103, kProgress = 104;
constexpr uint32_t kHorizontalScrollBar = 0x00100000;  // WS_HSCROLL: the list shows the bar

inline Session& W() { return Session::Get(); }

inline ByteVector ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return ByteVector(std::istreambuf_iterator<char>(in), {});
}

inline std::string ReadText(const std::string& path) {
  ByteVector b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

inline void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline ByteVector Bytes(const std::string& text) { return ByteVector(text.begin(), text.end()); }

inline FileEntry Named(const std::string& name) {
  FileEntry entry;
  entry.name = name;
  return entry;
}

inline Item SetupItem() {
  Item item;
  item.name = "kelsetup.exe";
  item.data = ReadBytes(W().SetupExe());
  return item;
}

// Names below the case folder, found on disk (sorted, '/' separated).
inline std::set<std::string> Tree(const std::string& folder) {
  std::set<std::string> names;
  for (auto& e : fs::recursive_directory_iterator(folder)) names.insert(fs::relative(e.path(), folder).string());
  return names;
}

inline bool WaitForFile(const std::string& path, int ms) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fs::exists(path);
}

// Polls until the text of control id in the dialog with this caption reads
// text: the next prompt may take the place of the last one under the same
// caption.
inline bool WaitText(const std::string& caption, int id, const std::string& text, int ms = kTimeout) {
  std::string last = "(no window)";
  for (int waited = 0; waited < ms; waited += 100) {
    if (W().WaitWindow(caption, 100)) {
      auto answer = W().Poke({"text", caption, std::to_string(id)}, true);
      if (!answer.empty() && answer[0] == text) return true;
      last = answer.empty() ? "(no answer)" : answer[0];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // What stood there instead, for the report.
  std::string windows;
  for (const std::string& w : W().Poke({"windows"}, true)) windows += " [" + w + "]";
  ADD_FAILURE() << "waited for \"" << text << "\" in " << caption << " " << id << "; last seen: \"" << last
                << "\"; dialogs:" << windows;
  return false;
}

// Where the test Setup program of a run reports, and the script line that
// starts it with that folder.
inline std::string MarkersOf(const std::string& name) { return W().Root() + "/markers/" + name; }
// The program of the archive is named with its folder: a bare name is
// looked up in the system folder and along PATH only.
inline std::string SetupLine(const std::string& name) { return "Setup=.\\kelsetup.exe " + WindowsPath(MarkersOf(name)); }

// One run of the module: a folder of its own under the run's scratch
// folder, holding the module with its archive appended.
class ModuleRun {
 public:
  ModuleRun(const std::string& name, const ByteVector& archive, const std::string& exeName = "setup.exe")
      : folder_(W().Root() + "/cases/" + name), exe_(folder_ + "/" + exeName) {
    fs::create_directories(folder_);
    markers_ = MarkersOf(name);
    fs::create_directories(markers_);
    ByteVector module = ReadBytes(W().ModuleExe());
    module.insert(module.end(), archive.begin(), archive.end());
    std::ofstream(exe_, std::ios::binary).write(reinterpret_cast<const char*>(module.data()), long(module.size()));
  }
  ~ModuleRun() {
    if (pid_ > 0 && W().Running(pid_)) {
      ADD_FAILURE() << "the module was still running; killed";
      W().Kill(pid_);
    }
  }

  const std::string& Folder() const { return folder_; }
  const std::string& Markers() const { return markers_; }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  pid_t Pid() const { return pid_; }

  void Start(const std::vector<std::string>& args = {}) { pid_ = W().Run(exe_, folder_, args); }
  // Waits for the end and gives the exit status (-1 when it did not end).
  int Status(int ms = kTimeout) {
    int status = W().WaitStatus(pid_, ms);
    EXPECT_NE(status, -1) << "the module did not end";
    pid_ = -1;
    return status;
  }
  // Starts the module and waits for its start dialog.
  void StartAndWait(const std::string& caption = kStart) {
    Start();
    ASSERT_TRUE(W().WaitWindow(caption, 60000)) << "no window \"" << caption << "\"";
  }
  void ExpectExit(int ms = kTimeout) {
    EXPECT_TRUE(W().WaitExit(pid_, ms)) << "the module did not end";
  }

 private:
  std::string folder_, exe_, markers_;
  pid_t pid_ = -1;
};

inline time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return timegm(&t);
}
}  // namespace winetest
