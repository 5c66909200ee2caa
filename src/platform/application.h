// The application object and its main-thread loop. On macOS this is the shared application and
// its event loop plus the main dispatch queue; here it is one work queue served by the main
// thread. Everything that touches windows runs on the main thread, and other threads hand work to
// it through RunOnMainThreadSync (waits) or PostToMainThread (does not wait).
//
// Which thread is "main": the thread that first obtains Application::Shared() (it constructs the
// shared instance). A later call of run(), runUntil() or runPending() moves the role to the
// calling thread, so the thread that serves the queue is always the main thread.
// The wrapper's and the launcher's entries call Shared() first thing on their main thread, before
// any other thread starts, and then call run().
//
// Locks: one mutex inside the shared instance guards the queue and the main-thread id; no work
// item runs while it is held, so work items may post, and may call RunOnMainThreadSync (which then
// runs them at once).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class Application {
 public:
  // The one instance, created on first use and never destroyed (it must outlive exit(), which
  // another thread may call). The first caller becomes the main thread.
  static Application& Shared();

  // Serves the main-thread queue: runs each posted item in order, on the calling thread, which
  // becomes the main thread. Never returns in the programs; returns only after stop() (tests).
  // An exception escaping a posted item leaves run() (and ends a program that does not catch it).
  void run();

  // Brings the application to the front. There is no dock or menu bar here; the call records the
  // state so that it can be observed. Any thread.
  void activate();
  bool isActive() const;

  // For tests: serves the queue on the calling thread (which becomes the main thread) until
  // done() is true or the limit passes; done() is checked after every item and at least every
  // 5 ms while the queue is empty, so it may watch state that other threads change.
  // Returns done()'s last value. Does not return early because of stop().
  [[nodiscard]] bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

  // For tests: runs, on the calling thread (which becomes the main thread), the items that are
  // queued when it is called; items posted meanwhile stay queued. Returns how many ran.
  int runPending();

  // For tests: makes a run() in progress return once the item it is running (if any) has ended.
  // Any thread. Items still queued stay queued for the next run()/runUntil().
  void stop();

  // Appends an item to the queue; it runs on the main thread when the loop gets to it.
  void post(std::function<void()> work);

  bool isMainThread() const;

  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

 private:
  Application();
  void becomeMainThread();

  mutable std::mutex lock_;
  std::condition_variable work_ready_;
  std::deque<std::function<void()>> queue_;
  std::thread::id main_thread_;
  bool stop_requested_ = false;
  bool active_ = false;
};

// Runs work on the main thread and returns when it has ended. Runs it directly when the caller
// already is the main thread; otherwise posts it and waits (for ever, if the main thread never
// serves its queue). An exception thrown by work is rethrown in the caller.
void RunOnMainThreadSync(std::function<void()> work);

// Posts work to the main thread and returns at once; nothing reports when or whether it ran.
void PostToMainThread(std::function<void()> work);

// True on the thread that serves (or will serve) the main-thread queue.
bool IsMainThread();

}  // namespace platform
