// Stage threads: the thread each stage of a pipeline runs on (stream/pipeline.h), and of the
// archive digest's hashing stage.
#pragma once

#include <functional>
#include <thread>

// The thread of one stage. Started with every signal blocked, so that signals reach the threads
// that expect them and never a stage in the middle of a transfer or a write. Joined at the
// latest when the handle goes: a stage is never left running detached.
class StageThread {
 public:
  StageThread() = default;
  ~StageThread();
  StageThread(StageThread&& other) noexcept = default;
  StageThread& operator=(StageThread&& other) noexcept;
  StageThread(const StageThread&) = delete;
  StageThread& operator=(const StageThread&) = delete;

  // Runs body on a new thread. False when no thread could be created (logged); body has not
  // run then. A handle starts one thread.
  [[nodiscard]] bool start(std::function<void()> body);

  // Waits for the stage to end; returns at once when no thread runs. Not from the stage itself.
  void join();
  bool joinable() const { return thread_.joinable(); }

 private:
  std::thread thread_;
};
