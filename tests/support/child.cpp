/*
 * Runs a test scenario in a forked child and reports how the child ended. If the scenario returns,
 * the child exits with kScenarioReturned; otherwise the code or signal of the module's own exit is
 * passed back to the parent.
 */
#include "tests/support/child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "sfx/platform/platform.h"

namespace kt {

std::string ChildResult::Describe() const {
  if (!exited) return "killed by signal " + std::to_string(code);
  if (code == kScenarioReturned) return "scenario returned";
  return "exit code " + std::to_string(code);
}

ChildResult RunInChild(const std::function<void()>& scenario) {
  // Whatever is buffered would otherwise be written twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    abort();
  }
  if (pid == 0) {
    scenario();
    fflush(nullptr);
    _exit(kScenarioReturned);
  }
  int status = 0;
  // Keeps calling waitpid until it succeeds, so a failed wait never leaves status unread.
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return ChildResult{true, WEXITSTATUS(status)};
  return ChildResult{false, WTERMSIG(status)};
}

}  // namespace kt
