/*
 * Keeps the latest failure of the process in one locked slot and shapes text into sentences for a
 * person. NoteRunFailure formats and overwrites the slot, LastRunFailure returns a copy, and
 * PlainFailureText works on its argument alone without touching the slot.
 */
#include "util/run_failure.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

// Made once and never destroyed: a run may end while other threads still note failures.
std::mutex& FailureLock() {
  static std::mutex* const lock = new std::mutex();
  return *lock;
}
std::optional<RunFailure>& Noted() {
  static std::optional<RunFailure>* const noted = new std::optional<RunFailure>();
  return *noted;
}

// Turns "Disk full \n" into "Disk full."; empty or blank text stays empty and gets no stop.
std::string WithFullStop(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') {
    text.push_back('.');
  }
  return text;
}

}  // namespace

void NoteRunFailure(FailureRemedy remedy, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  // The first pass only measures, on a copy, because vsnprintf uses up the argument list that the
  // second pass needs.
  const int needed = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::vector<char> text(needed > 0 ? static_cast<size_t>(needed) + 1 : 1, '\0');
  if (needed > 0) vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  RunFailure failure{WithFullStop(text.data()), remedy};
  std::lock_guard<std::mutex> hold(FailureLock());
  Noted() = std::move(failure);
}

std::optional<RunFailure> LastRunFailure() {
  std::lock_guard<std::mutex> hold(FailureLock());
  return Noted();
}

std::string PlainFailureText(const std::string& log_text) {
  std::string text;
  // Each "[Tag] " goes, wherever it stands; a bracket that closes nothing stays.
  for (size_t i = 0; i < log_text.size();) {
    if (log_text[i] == '[') {
      const size_t close = log_text.find(']', i);
      // A tag may not contain another '[': in "[a [b] c" the first bracket stays and "[b] " goes,
      // leaving "[a c". With no further '[', find gives npos, which is greater than close.
      if (close != std::string::npos && log_text.find('[', i + 1) > close) {
        i = close + 1;
        while (i < log_text.size() && log_text[i] == ' ') ++i;
        continue;
      }
    }
    text.push_back(log_text[i++]);
  }
  const std::string closing = "Cannot run!";
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  if (text.size() >= closing.size() &&
      text.compare(text.size() - closing.size(), closing.size(), closing) == 0) {
    text.resize(text.size() - closing.size());
  }
  size_t first = text.find_first_not_of(" \t");
  return WithFullStop(first == std::string::npos ? std::string() : text.substr(first));
}
