// The progress display of long packer steps (packing a JRE, checking an archive), on standard
// error: "<label>: 12.0 of 90.5 MB (13%)". On a terminal the line is rewritten in place, at most
// ten times a second; otherwise a plain line is written at every tenth of the way. Quiet shows
// nothing. Single-threaded: one object per step, on the thread that does the work.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pack {

class Progress {
 public:
  // total: the bytes the step will go through (0: unknown, only the count is shown).
  // terminal: whether stream is a terminal, normally isatty of its descriptor.
  Progress(std::string label, uint64_t total, bool quiet, FILE* stream = stderr);
  Progress(std::string label, uint64_t total, bool quiet, FILE* stream, bool terminal);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Advance(uint64_t bytes);
  // The last line ("... (100%)") with its line end; called by the destructor when not before.
  void Finish();

 private:
  void Show(bool last);  // last: the line end follows on a terminal too

  std::string label_;
  uint64_t total_;
  uint64_t done_ = 0;
  bool quiet_;
  FILE* stream_;
  bool terminal_;
  bool finished_ = false;
  int shown_tenths_ = 0;  // plain lines begin at the first tenth
  int64_t last_shown_ms_ = -1;
};

// "12.0 MB" (one decimal, in MB of 10^6 bytes; below 1 MB in kB).
std::string SizeText(uint64_t bytes);

}  // namespace pack
