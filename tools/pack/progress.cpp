#include "pack/progress.h"

#include <unistd.h>

#include <chrono>
#include <utility>

namespace pack {

namespace {

constexpr int64_t kTerminalIntervalMs = 100;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string SizeText(uint64_t bytes) {
  char text[64];
  if (bytes < 1000000) {
    std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  }
  return text;
}

Progress::Progress(std::string label, uint64_t total, bool quiet, FILE* stream)
    : Progress(std::move(label), total, quiet, stream, isatty(fileno(stream)) == 1) {}

Progress::Progress(std::string label, uint64_t total, bool quiet, FILE* stream, bool terminal)
    : label_(std::move(label)),
      total_(total),
      quiet_(quiet),
      stream_(stream),
      terminal_(terminal) {}

Progress::~Progress() {
  Finish();
}

void Progress::Advance(uint64_t bytes) {
  done_ += bytes;
  if (quiet_ || finished_) return;
  if (terminal_) {
    int64_t now = NowMs();
    if (last_shown_ms_ >= 0 && now - last_shown_ms_ < kTerminalIntervalMs) return;
    last_shown_ms_ = now;
    Show(false);
    return;
  }
  if (total_ == 0) return;
  int tenths = static_cast<int>(std::min<uint64_t>(done_, total_) * 10 / total_);
  if (tenths > shown_tenths_ && tenths < 10) {
    shown_tenths_ = tenths;
    Show(false);
  }
}

void Progress::Finish() {
  if (finished_) return;
  finished_ = true;
  if (!quiet_) Show(true);
}

void Progress::Show(bool last) {
  std::string line = label_ + ": " + SizeText(done_);
  if (total_ > 0) {
    uint64_t shown = std::min(done_, total_);
    line += " of " + SizeText(total_) + " (" + std::to_string(shown * 100 / total_) + "%)";
  }
  if (terminal_) {
    // Back to the line's start and clear it: a shorter line leaves nothing of the longer one.
    std::fprintf(stream_, "\r\033[K%s%s", line.c_str(), last ? "\n" : "");
  } else {
    std::fprintf(stream_, "%s\n", line.c_str());
  }
  std::fflush(stream_);
}

}  // namespace pack
