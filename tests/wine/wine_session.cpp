/*
 * Runs the Windows programs under Wine for the tests. It picks the first flavour whose loader
 * answers, starts an Xvfb display of its own, and builds a fresh prefix that shows windows in a
 * virtual desktop. It then keeps kelpoke running on two pipes, so that each window query is one
 * tab-separated command line and its "ok"/"err" answer. Session is a single shared object. Start
 * must come before any Poke-based call. SetTemp and SetDpi stop kelpoke, restart the wineserver
 * and start kelpoke again. Stop undoes Start in reverse order.
 */
#include "tests/wine/wine_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace wine {
namespace {

namespace fs = std::filesystem;

// Checks each non-empty PATH entry for an executable named program; empty entries are skipped, not
// read as the current folder. The loop's "start <= size" reaches a trailing entry, so "/a:" tests
// "/a" and then stops at the empty tail.
bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string all = path;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// Runs argv quietly and returns its exit status, or -1.
int Quiet(const std::vector<std::string>& argv) {
  // The child's three standard streams go to /dev/null, and a failed exec ends it with 127; a
  // failed fork or wait, or death by a signal, gives -1.
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The 32-bit loader runs natively only where the system can execute 32-bit
// Linux programs; elsewhere the qemu-user route (w32/wine-qemu) runs it.
// wine64 runs 64-bit Windows programs only.
struct Flavour {
  // name is shown in reports, loader is the program that runs Windows executables, and bin is the
  // folder holding kelsfx.exe and test-helpers.
  std::string name, loader, bin;
};

// The order is the preference: native 32-bit wine, then the qemu-user route, then wine64. Start
// takes the first whose loader runs; an empty wanted allows every flavour, and an empty
// KEL_WIN64_DIR or KEL_WINE_QEMU drops that flavour.
std::vector<Flavour> Candidates(const std::string& wanted) {
  std::vector<Flavour> all;
  if ((wanted.empty() || wanted == "32") && fs::exists(std::string(KEL_WIN32_DIR) + "/kelsfx.exe")) {
    all.push_back({"32-bit", "wine", KEL_WIN32_DIR});
    if (std::string(KEL_WINE_QEMU).size()) all.push_back({"32-bit (qemu-user)", KEL_WINE_QEMU, KEL_WIN32_DIR});
  }
  if ((wanted.empty() || wanted == "64") && std::string(KEL_WIN64_DIR).size() &&
      fs::exists(std::string(KEL_WIN64_DIR) + "/kelsfx.exe"))
    all.push_back({"64-bit", "/usr/lib/wine/wine64", KEL_WIN64_DIR});
  return all;
}

// "wine" is looked up on PATH; every other loader is an absolute path checked directly. Either
// must answer --version with status 0.
bool LoaderRuns(const Flavour& f) {
  if (f.loader == "wine") return OnPath("wine") && Quiet({"wine", "--version"}) == 0;
  return access(f.loader.c_str(), X_OK) == 0 && Quiet({f.loader, "--version"}) == 0;
}

// Reverses kelpoke's escaping: backslash-n becomes a line feed, backslash-r a carriage return, and
// any other escaped character stands for itself, so two backslashes give one. A lone backslash at
// the end is kept.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char c = text[++i];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

// kelpoke's lines end in CR LF: it writes text through the Windows runtime.
std::string Chomp(const char* line) {
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// Prefixes "Z:" and turns slashes into backslashes, so "/tmp/a" becomes "Z:\tmp\a".
std::string WindowsPath(const std::string& hostPath) {
  std::string out = "Z:" + hostPath;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// An empty result means the tests can run. Tools are checked first, then builds, then loaders;
// wanted "32" with no such build gives "no 32-bit Windows build of the module".
std::string MissingPrerequisite(const std::string& wanted) {
  for (const char* tool : {"Xvfb", "import"})
    if (!OnPath(tool)) return std::string(tool) + " is not installed";
  auto candidates = Candidates(wanted);
  if (candidates.empty()) return "no " + (wanted.empty() ? "" : wanted + "-bit ") + "Windows build of the module";
  for (const auto& f : candidates)
    if (LoaderRuns(f)) return "";
  if (wanted == "64") return "wine64 does not run here";
  return "no Wine loader for 32-bit programs runs here (wine32, or qemu-user-static for tests/wine/w32)";
}

// A function-local static, so every caller shares one session, created on first use.
Session& Session::Get() {
  static Session session;
  return session;
}

std::string Session::ModuleExe() const { return bin_ + "/kelsfx.exe"; }
std::string Session::SetupExe() const { return bin_ + "/test-helpers/kelsetup.exe"; }

// The newer AppData/Local/Temp layout is tried before Temp; gives "" when no profile has either,
// and directory_iterator throws if the users folder is absent.
std::string Session::TempFolder() const {
  // The prefix's user profile holds Temp; its user name is the host's.
  for (const auto& entry : fs::directory_iterator(prefix_ + "/drive_c/users")) {
    if (entry.path().filename() == "Public") continue;
    if (fs::exists(entry.path() / "AppData/Local/Temp")) return (entry.path() / "AppData/Local/Temp").string();
    if (fs::exists(entry.path() / "Temp")) return (entry.path() / "Temp").string();
  }
  return "";
}

// Inherited DISPLAY, every WINE* variable, TZ, LANG and LC_* are dropped before the session's own
// values are appended, so nothing from the host can override them.
std::vector<std::string> Session::Environment() const {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WINE", 0) == 0 || v.rfind("TZ=", 0) == 0 || v.rfind("LC_", 0) == 0 ||
        v.rfind("LANG=", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back("DISPLAY=" + display_);
  env.push_back("WINEPREFIX=" + prefix_);
  // KEL_WINEDEBUG, when set, takes the place of the quiet default (for
  // looking into a run that ends where it should not).
  const char* debug = getenv("KEL_WINEDEBUG");
  env.push_back(std::string("WINEDEBUG=") + (debug ? debug : "-all"));
  // No Mono or Gecko installers: the module needs neither.
  env.push_back("WINEDLLOVERRIDES=mscoree,mshtml=");
  // Fixed time zone and locale, so times and numbers read the same on
  // every machine.
  env.push_back("TZ=UTC");
  env.push_back("LANG=C.UTF-8");
  env.push_back("LC_ALL=C.UTF-8");
  return env;
}

// The loader comes first, then the Windows executable, then its arguments; folder becomes the
// child's working directory.
pid_t Session::Run(const std::string& exe, const std::string& folder, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {loader_, exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return Spawn(argv, folder);
}

// argv is taken by value so that data() yields the writable char pointers execvpe wants. The child
// appends its output to wine.log and ends with 126 if chdir fails or 127 if exec fails.
pid_t Session::Spawn(std::vector<std::string> argv, const std::string& folder) {
  std::vector<std::string> env = Environment();
  std::string log = root_ + "/wine.log";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    execvpe(a[0], a.data(), e.data());
    _exit(127);
  }
  return pid;
}

// Polls every 50 ms; ms 0 checks once. A failing waitpid also counts as ended, so a child reaped
// earlier reads as gone.
bool Session::WaitExit(pid_t pid, int ms) {
  for (int waited = 0;; waited += 50) {
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || r < 0) return true;
    if (waited >= ms) return false;
    Pause(50);
  }
}

// Gives -1 on timeout, on death by a signal, or when waitpid fails; a child that is still running
// is left running.
int Session::WaitStatus(pid_t pid, int ms) {
  for (int waited = 0;; waited += 50) {
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 || waited >= ms) return -1;
    Pause(50);
  }
}

// Reaps the child if it has ended, so a later waitpid on the same pid fails.
bool Session::Running(pid_t pid) {
  int status;
  return waitpid(pid, &status, WNOHANG) == 0;
}

// Ignores pid 0 and below, so unset pid fields can be passed; reaps after SIGKILL so no zombie
// stays.
void Session::Kill(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Runs in root_ and kills the child once ms have passed, returning -1 then and on death by a
// signal.
int Session::RunAndWait(const std::vector<std::string>& argv, int ms) {
  pid_t pid = Spawn(argv, root_);
  for (int waited = 0;; waited += 50) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (waited >= ms) {
      Kill(pid);
      return -1;
    }
    Pause(50);
  }
}

// The steps depend on one another: the loader is needed for every later command, the display must
// exist before wineboot, and the desktop settings take effect only after the server restarts.
void Session::Start(const std::string& wanted) {
  for (const auto& f : Candidates(wanted)) {
    if (!LoaderRuns(f)) continue;
    flavour_ = f.name;
    loader_ = f.loader;
    bin_ = f.bin;
    break;
  }
  // An ASSERT here returns from Start alone, leaving the display and prefix unset.
  ASSERT_FALSE(loader_.empty());
  root_ = KEL_WINE_RUN_DIR;
  artifacts_ = KEL_WINE_ARTIFACTS;
  // Wipes the previous run's prefix, logs and screenshots, so each test program begins fresh.
  fs::remove_all(root_);
  fs::remove_all(artifacts_);
  fs::create_directories(root_ + "/cases");
  fs::create_directories(artifacts_);
  prefix_ = root_ + "/prefix";

  // A display of our own: the first number without a server, taken when
  // its socket appears (another server may take the same number meanwhile;
  // then ours ends and the next number is tried).
  std::string xlog = root_ + "/xvfb.log";
  // Tries display numbers 90 to 189 until one Xvfb comes up.
  for (int n = 90; n < 190 && display_.empty(); ++n) {
    std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    // Skips numbers whose socket or lock file shows a server already there.
    if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
    std::string number = ":" + std::to_string(n);
    xvfb_ = fork();
    if (xvfb_ == 0) {
      int null = open("/dev/null", O_RDWR);
      int log = open(xlog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(null, 0);
      dup2(log, 1);
      dup2(log, 2);
      execlp("Xvfb", "Xvfb", number.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    // Waits up to 20 s for the socket; if our Xvfb exits first because the number was taken, the
    // loop ends early.
    for (int waited = 0; waited < 20000 && Running(xvfb_); waited += 50) {
      if (fs::exists(socket)) {
        display_ = number;
        break;
      }
      Pause(50);
    }
    // Without a socket the server is ended and the next number tried.
    if (display_.empty()) Kill(xvfb_);
  }
  ASSERT_FALSE(display_.empty()) << "Xvfb did not start";

  // A fresh prefix; its first start takes a while.
  ASSERT_EQ(RunAndWait({loader_, "wineboot", "--init"}, 180000), 0) << "wineboot failed";
  // Every program in a virtual desktop, which draws frames and captions.
  RunAndWait({loader_, "reg", "add", "HKCU\\Software\\Wine\\Explorer", "/v", "Desktop", "/d", "Default", "/f"}, 60000);
  // An 800x600 desktop fits inside the 1024x768 screen that Xvfb was given.
  RunAndWait({loader_, "reg", "add", "HKCU\\Software\\Wine\\Explorer\\Desktops", "/v", "Default", "/d", "800x600", "/f"},
             60000);
  // The desktop that wineboot started knows nothing of that: end it, so the
  // next program starts the virtual one.
  RunAndWait({Server(), "-k"}, 30000);
  // -w waits until the server has really ended, so the next program starts a new one.
  RunAndWait({Server(), "-w"}, 30000);

  StartPoke();
}

// in carries commands to kelpoke's stdin and out carries its answers; stderr is inherited. The
// child runs in root_ with the session environment, and the greeting "ok kelpoke" must arrive
// before any Poke.
void Session::StartPoke() {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  std::vector<std::string> env = Environment();
  std::string exe = bin_ + "/test-helpers/kelpoke.exe";
  poke_ = fork();
  if (poke_ == 0) {
    if (chdir(root_.c_str()) != 0) _exit(126);
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    std::vector<char*> e;
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    std::vector<char*> a = {loader_.data(), exe.data(), nullptr};
    execvpe(a[0], a.data(), e.data());
    _exit(127);
  }
  // The parent closes the child's ends, so each side sees end of file when the other closes.
  close(in[0]);
  close(out[1]);
  pokeIn_ = in[1];
  // Wrapped in a FILE so answers can be read line by line with fgets.
  pokeOut_ = fdopen(out[0], "r");
  char line[256];
  ASSERT_TRUE(fgets(line, sizeof line, pokeOut_)) << "kelpoke did not start";
  ASSERT_EQ(Chomp(line), "ok kelpoke");
}

// The fields are reset afterwards, so a second call does nothing.
void Session::StopPoke() {
  if (pokeIn_ >= 0) {
    (void)!write(pokeIn_, "quit\n", 5);
    close(pokeIn_);
    pokeIn_ = -1;
    // The || runs Kill only when kelpoke has not ended within 10 s.
    WaitExit(poke_, 10000) || (Kill(poke_), true);
  }
  if (pokeOut_) fclose(pokeOut_);
  pokeOut_ = nullptr;
}

// Wine takes the user's environment from the prefix when its session
// starts: the values are written there and the session begins anew.
void Session::SetTemp(const std::string& folder) {
  StopPoke();
  for (const char* name : {"TEMP", "TMP"})
    RunAndWait({loader_, "reg", "add", "HKCU\\Environment", "/v", name, "/d", folder, "/f"}, 60000);
  RunAndWait({Server(), "-k"}, 30000);
  RunAndWait({Server(), "-w"}, 30000);
  StartPoke();
}

// Wine takes the screen's DPI from the prefix when its session starts: the
// value is written where it looks and the session begins anew.
void Session::SetDpi(int dpi) {
  StopPoke();
  std::string value = std::to_string(dpi);
  RunAndWait({loader_, "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d", value, "/f"},
             60000);
  RunAndWait({loader_, "reg", "add", "HKCC\\Software\\Fonts", "/v", "LogPixels", "/t", "REG_DWORD", "/d", value, "/f"},
             60000);
  RunAndWait({Server(), "-k"}, 30000);
  RunAndWait({Server(), "-w"}, 30000);
  StartPoke();
}

// The wineserver is a 64-bit program on the qemu-user route too: it runs
// natively and serves the emulated loader through its socket.
std::string Session::Server() const {
  return loader_ == "/usr/lib/wine/wine64" ? "/usr/lib/wine/wineserver64" : "wineserver";
}

// Stops kelpoke, then the wineserver, then Xvfb, the reverse of Start.
void Session::Stop() {
  StopPoke();
  if (!loader_.empty() && !prefix_.empty()) RunAndWait({Server(), "-k"}, 30000);
  if (xvfb_ > 0) {
    kill(xvfb_, SIGTERM);
    waitpid(xvfb_, nullptr, 0);
    xvfb_ = -1;
  }
}

// Needs a non-empty fields and a running kelpoke. A non-"ok" answer gives an empty vector,
// recorded as a failure unless mayFail. Otherwise element 0 is the unescaped text after "ok ", and
// for list, statics and windows that text is a count of further lines: "ok 2", "a", "b" give {"2",
// "a", "b"}.
std::vector<std::string> Session::Poke(const std::vector<std::string>& fields, bool mayFail) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
  line += "\n";
  EXPECT_EQ(write(pokeIn_, line.data(), line.size()), ssize_t(line.size()));
  char buffer[8192];
  if (!fgets(buffer, sizeof buffer, pokeOut_)) {
    ADD_FAILURE() << "kelpoke ended";
    return {""};
  }
  std::string first = Chomp(buffer);
  if (first.rfind("ok", 0) != 0) {
    if (!mayFail) ADD_FAILURE() << "kelpoke: " << line << " -> " << first;
    return {};
  }
  // substr(3) skips "ok "; a bare "ok" gives "".
  std::vector<std::string> answer = {first.size() > 3 ? Unescape(first.substr(3)) : ""};
  if (fields[0] == "list" || fields[0] == "statics" || fields[0] == "windows") {
    int count = std::atoi(answer[0].c_str());
    for (int i = 0; i < count && fgets(buffer, sizeof buffer, pokeOut_); ++i) {
      answer.push_back(Unescape(Chomp(buffer)));
    }
  }
  return answer;
}

// mayFail turns a timeout into false instead of a test failure.
bool Session::WaitWindow(const std::string& caption, int ms) {
  return !Poke({"wait", caption, std::to_string(ms)}, true).empty();
}

bool Session::WaitGone(const std::string& caption, int ms) {
  return !Poke({"gone", caption, std::to_string(ms)}, true).empty();
}

// Drops element 0, the line count, keeping only the list lines.
std::vector<std::string> Session::List(const std::string& caption) {
  auto answer = Poke({"list", caption});
  if (answer.empty()) return {};
  return std::vector<std::string>(answer.begin() + 1, answer.end());
}

std::string Session::Text(const std::string& caption, int id) {
  auto answer = Poke({"text", caption, std::to_string(id)});
  return answer.empty() ? "" : answer[0];
}

std::vector<std::string> Session::Statics(const std::string& caption) {
  auto answer = Poke({"statics", caption});
  if (answer.empty()) return {};
  return std::vector<std::string>(answer.begin() + 1, answer.end());
}

void Session::SetText(const std::string& caption, int id, const std::string& text) {
  Poke({"set", caption, std::to_string(id), text});
}

void Session::Press(const std::string& caption, int id) { Poke({"press", caption, std::to_string(id)}); }

void Session::Post(const std::string& caption, int message) { Poke({"post", caption, std::to_string(message)}); }

bool Session::Enabled(const std::string& caption, int id) {
  auto answer = Poke({"enabled", caption, std::to_string(id)});
  return !answer.empty() && answer[0] == "1";
}

uint32_t Session::Style(const std::string& caption, int id) {
  auto answer = Poke({"style", caption, std::to_string(id)});
  // kelpoke answers in hexadecimal, hence base 16.
  return answer.empty() ? 0 : uint32_t(std::stoul(answer[0], nullptr, 16));
}

// Gives -1 without recording a failure when the window or control is missing.
int Session::Bar(const std::string& caption, int id) {
  auto answer = Poke({"bar", caption, std::to_string(id)}, true);
  return answer.empty() ? -1 : std::stoi(answer[0]);
}

void Session::Key(const std::string& caption, int virtualKey) {
  EXPECT_FALSE(Poke({"key", caption, std::to_string(virtualKey)}).empty()) << "no window " << caption << " for the key";
}

// The crop adds 24 px on each side and 40 px above and below, clamped at 0: a window at 100,50
// sized 300x200 gives "348x280+76+10".
void Session::Shot(const std::string& caption, const std::string& name, int paintMs) {
  auto answer = Poke({"rect", caption}, true);
  if (answer.empty()) {
    ADD_FAILURE() << "no window " << caption << " for the screenshot " << name;
    return;
  }
  int x = 0, y = 0, w = 0, h = 0;
  std::sscanf(answer[0].c_str(), "%d %d %d %d", &x, &y, &w, &h);
  Pause(paintMs);  // let the window paint itself
  // A margin around the window shows it against its owner.
  int left = x > 24 ? x - 24 : 0, top = y > 40 ? y - 40 : 0;
  std::string crop = std::to_string(w + 48) + "x" + std::to_string(h + 80) + "+" + std::to_string(left) + "+" +
                     std::to_string(top);
  int r = RunAndWait({"import", "-display", display_, "-window", "root", "-crop", crop, "+repage",
                      artifacts_ + "/" + name + ".png"},
                     30000);
  EXPECT_EQ(r, 0) << "import failed for " << name;
}

}  // namespace wine
