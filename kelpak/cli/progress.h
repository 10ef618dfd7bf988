// The progress bar of a, t and x: bytes done of the total, speed and time
// left, redrawn in place on stderr.  Only on a terminal: when stderr is not
// one, nothing of it is written.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace kelpak {

class Progress {
 public:
  Progress(uint64_t total, bool wanted);
  ~Progress();
  void Add(uint64_t bytes);
  // Takes the bar off the screen before other output; it comes back with
  // the next Add.
  void Clear();
  void Done();
  bool active() const { return active_; }

 private:
  void Draw();
  uint64_t total_;
  uint64_t done_ = 0;
  bool active_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

// The bar that is running, if any, so that code printing lines can clear it.
Progress* CurrentProgress();
void ClearProgress();

// "12.3 MB" style sizes (powers of 1000 as in disk sizes: "bytes" below 1000).
std::string HumanSize(uint64_t bytes);

}  // namespace kelpak
