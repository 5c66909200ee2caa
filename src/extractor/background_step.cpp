#include "extractor/background_step.h"

#include <utility>

BackgroundStep::~BackgroundStep() {
  thread_.join();
}

void BackgroundStep::Start(std::function<bool()> step) {
  // The result is written by the step's thread and read only after the join.
  if (!thread_.start([this, step] { result_ = step(); })) result_ = step();
}

bool BackgroundStep::Wait() {
  thread_.join();
  return result_;
}
