#include "stream/stage_thread.h"

#include <signal.h>

#include <system_error>
#include <utility>

#include "util/logging.h"

StageThread::~StageThread() {
  join();
}

StageThread& StageThread::operator=(StageThread&& other) noexcept {
  if (this != &other) {
    join();
    thread_ = std::move(other.thread_);
  }
  return *this;
}

bool StageThread::start(std::function<void()> body) {
  if (thread_.joinable()) return false;
  // The new thread inherits the mask in force at its creation; the caller's own is restored.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  bool started = true;
  try {
    thread_ = std::thread(std::move(body));
  } catch (const std::system_error& error) {
    LogMessage("[Streamer] Could not start a stage thread: %s\n", error.what());
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

void StageThread::join() {
  if (thread_.joinable()) thread_.join();
}
