/*
 * Draws one progress line on stderr, redrawn in place with a carriage return and an
 * erase-to-end-of-line sequence. An active Progress registers itself in current so that
 * ClearProgress can take the bar away before other output; Done, also run by the destructor,
 * clears it and unregisters. Add accumulates bytes and draws at most every 100 ms.
 */
#include "kelpak/cli/progress.h"

#include "kelpak/sys/archsys.h"


#include <algorithm>
#include <cstdio>

namespace kelpak {

namespace {
// The one registered bar; null when none runs or when the running one is inactive because stderr
// is not a terminal.
Progress* current = nullptr;
constexpr int kBarWidth = 24;
}  // namespace

Progress* CurrentProgress() { return current; }
void ClearProgress() {
  if (current) current->Clear();
}

std::string HumanSize(uint64_t bytes) {
  char buf[32];
  // Decimal units: 999 gives "999 B", 1234567 gives "1.2 MB", 2500000000 gives "2.50 GB".
  if (bytes < 1000) {
    snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1000000) {
    snprintf(buf, sizeof buf, "%.1f kB", double(bytes) / 1e3);
  } else if (bytes < 1000000000) {
    snprintf(buf, sizeof buf, "%.1f MB", double(bytes) / 1e6);
  } else {
    snprintf(buf, sizeof buf, "%.2f GB", double(bytes) / 1e9);
  }
  return buf;
}

Progress::Progress(uint64_t total, bool wanted)
    : total_(total), active_(wanted && archsys::IsTerminal(archsys::Stream::Err)), start_(std::chrono::steady_clock::now()) {
  if (active_) current = this;
}

Progress::~Progress() { Done(); }

void Progress::Add(uint64_t bytes) {
  // Bytes are counted even when inactive, so done_ stays right whatever stderr is.
  done_ += bytes;
  if (!active_) return;
  auto now = std::chrono::steady_clock::now();
  // A few redraws a second are enough for the eye and cost nothing.
  if (shown_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  // A bar not on screen (the first Add, or the first after Clear) is drawn at once; otherwise
  // redraws are at least 100 ms apart.
  lastDraw_ = now;
  Draw();
}

void Progress::Draw() {
  // Clamped so more bytes than the announced total cannot pass 100%; a total of 0 shows a full
  // bar.
  const uint64_t done = std::min(done_, total_);
  const double fraction = total_ ? double(done) / double(total_) : 1.0;
  // Rounds to the nearest cell: 3 of 8 done gives 0.375 × 24 + 0.5 = 9.5, so 9 '#' and 15 '.'.
  const int filled = int(fraction * kBarWidth + 0.5);
  std::string bar(size_t(filled), '#');
  bar.append(size_t(kBarWidth - filled), '.');
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string speed = "   ";
  std::string left = "";
  // Speed and time left wait for 0.2 s and some progress, so no rate is shown from almost no data.
  if (seconds > 0.2 && done > 0) {
    const double rate = double(done) / seconds;
    speed = HumanSize(uint64_t(rate)) + "/s";
    // Seconds left at the average rate so far, rounded; 150 shows as "2:30 left".
    const long remaining = long(double(total_ - done) / rate + 0.5);
    char buf[48];
    snprintf(buf, sizeof buf, "  %ld:%02ld left", remaining / 60, remaining % 60);
    left = buf;
  }
  fprintf(stderr, "\r[%s] %3d%%  %s of %s  %s%s\033[K", bar.c_str(), int(fraction * 100), HumanSize(done).c_str(),
          HumanSize(total_).c_str(), speed.c_str(), left.c_str());
  fflush(stderr);
  shown_ = true;
}

void Progress::Clear() {
  if (!active_ || !shown_) return;
  fprintf(stderr, "\r\033[K");
  fflush(stderr);
  shown_ = false;
}

void Progress::Done() {
  Clear();
  // Only this bar's own registration is removed, in case another bar has become current.
  if (current == this) current = nullptr;
  active_ = false;
}

}  // namespace kelpak
