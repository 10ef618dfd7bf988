// Runs a scenario in a child process.  The module ends the process in its
// fatal stop (PlatExitProcess), so scenarios that reach it run in a fork:
// the parent waits, then examines the exit, the recorded user interface
// (shared memory, see ui_recorder.h) and the files left behind.  The
// scenario must not use gtest assertions: their failures would stay in the
// child.
#pragma once
#include <functional>
#include <string>

namespace kt {

// Exit code of a child whose scenario returned instead of ending the process.
constexpr int kScenarioReturned = 97;

struct ChildResult {
  bool exited;  // ended through exit (else killed by a signal)
  int code;     // exit code, or the signal number
  bool EndedProcess(int wanted) const { return exited && code == wanted; }
  bool Returned() const { return exited && code == kScenarioReturned; }
  std::string Describe() const;
};

ChildResult RunInChild(const std::function<void()>& scenario);

}  // namespace kt
