// One Wine session for the whole test program: a virtual X display (Xvfb),
// a Wine prefix of this run's own with a virtual desktop (so windows get
// frames and captions in screenshots), and kelpoke, our Windows helper that
// finds the module's dialogs by caption, reads their controls and presses
// their buttons.
//
// Which Windows build is driven is chosen by the caller: the shipped 32-bit
// module (under `wine` where 32-bit Linux programs run, else through the
// qemu-user route of w32/), or the 64-bit build of the same sources under
// wine64.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wine {

// Why the Wine tests cannot run here, or "" when they can.  wanted is "32"
// (the shipped module), "64" (the 64-bit build) or "" (whichever runs).
std::string MissingPrerequisite(const std::string& wanted);

class Session {
 public:
  static Session& Get();
  void Start(const std::string& wanted);
  void Stop();
  // Begins the session anew with the screen at this DPI (96 is 100 %).
  void SetDpi(int dpi);
  // Begins the session anew with TEMP and TMP naming this Windows folder.
  void SetTemp(const std::string& folder);

  const std::string& Flavour() const { return flavour_; }  // "32-bit", "32-bit (qemu-user)" or "64-bit"
  std::string ModuleExe() const;                            // the built kelsfx.exe to drive
  std::string SetupExe() const;                             // the test Setup program
  const std::string& Root() const { return root_; }         // scratch folder of this run
  const std::string& Artifacts() const { return artifacts_; }
  const std::string& Prefix() const { return prefix_; }
  std::string TempFolder() const;                           // the prefix's %TEMP%, as a host path

  // Starts a Windows program in folder (its current folder); returns its pid.
  pid_t Run(const std::string& exe, const std::string& folder, const std::vector<std::string>& args = {});
  // Waits for the program to end; false when it is still running after ms.
  bool WaitExit(pid_t pid, int ms);
  // Waits for the program to end and gives its exit status; -1 when it is
  // still running after ms (or did not end normally).
  int WaitStatus(pid_t pid, int ms);
  bool Running(pid_t pid);
  void Kill(pid_t pid);

  // kelpoke.  Poke sends one command and returns its answer lines (the
  // first without the leading "ok "); it fails the test on "err".
  std::vector<std::string> Poke(const std::vector<std::string>& fields, bool mayFail = false);
  bool WaitWindow(const std::string& caption, int ms = 20000);
  bool WaitGone(const std::string& caption, int ms = 20000);
  std::vector<std::string> List(const std::string& caption);
  std::string Text(const std::string& caption, int id);
  std::vector<std::string> Statics(const std::string& caption);
  void SetText(const std::string& caption, int id, const std::string& text);
  void Press(const std::string& caption, int id);
  void Post(const std::string& caption, int message);
  bool Enabled(const std::string& caption, int id);
  uint32_t Style(const std::string& caption, int id);
  int Bar(const std::string& caption, int id);  // a progress bar's position; -1 when there is no such window
  // A key press and release (a virtual-key code) into the focused control
  // of the window with this caption.  Posted to the window rather than
  // typed through the X server, whose synthetic keystroke Wine can take
  // again as a held key when a later window gains the focus.
  void Key(const std::string& caption, int virtualKey);
  // Saves a picture of the window with this caption as ARTIFACTS/name.png.
  // paintMs: how long the window is given to paint itself first.
  void Shot(const std::string& caption, const std::string& name, int paintMs = 400);

 private:
  std::vector<std::string> Environment() const;
  pid_t Spawn(std::vector<std::string> argv, const std::string& folder);
  std::string Server() const;  // the wineserver that goes with the loader
  void StartPoke();
  void StopPoke();
  int RunAndWait(const std::vector<std::string>& argv, int ms);

  std::string flavour_, loader_, bin_, root_, prefix_, artifacts_, display_;
  pid_t xvfb_ = -1;
  pid_t poke_ = -1;
  int pokeIn_ = -1;
  FILE* pokeOut_ = nullptr;
};

// "Z:\..." for a host path, as Wine shows it to the programs.
std::string WindowsPath(const std::string& hostPath);

}  // namespace wine
