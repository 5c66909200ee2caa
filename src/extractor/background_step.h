// A step of a run that goes on beside the runner's next ones. An install is mostly waiting for
// the JRE's archive to arrive and for the disk; the GU's folder, once extracted, only needs its
// manifest, its flush and its move, which can wait for the disk while the JRE's archive is
// extracted. The runner waits for the step where its result is first needed, and in every case
// before the run ends.
#pragma once

#include <functional>

#include "stream/stage_thread.h"

class BackgroundStep {
 public:
  BackgroundStep() = default;
  // Waits for a step still running: no thread outlives the run's state.
  ~BackgroundStep();
  BackgroundStep(const BackgroundStep&) = delete;
  BackgroundStep& operator=(const BackgroundStep&) = delete;

  // Runs step on a thread of its own (every signal blocked, as a pipeline stage's). Where no
  // thread can be made, runs it on the caller's thread before returning. Once per object.
  void Start(std::function<bool()> step);

  // Waits for the step: whether it succeeded; true when none was started. A second call gives
  // the first one's answer. The starting thread only.
  [[nodiscard]] bool Wait();

 private:
  StageThread thread_;
  bool result_ = true;
};
