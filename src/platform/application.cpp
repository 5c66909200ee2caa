#include "platform/application.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

namespace platform {
namespace {

constexpr std::chrono::milliseconds kDoneSlice{5};

}  // namespace

Application& Application::Shared() {
  // Constructed by the first caller (thread-safe) and never destroyed: the runner thread ends
  // the process with exit() while the main thread and the splash redraw thread may still be
  // using the queue, so static destruction must not take it away under them.
  static Application* const instance = new Application();
  return *instance;
}

Application::Application() : main_thread_(std::this_thread::get_id()) {}

void Application::becomeMainThread() {
  std::lock_guard<std::mutex> hold(lock_);
  main_thread_ = std::this_thread::get_id();
}

void Application::run() {
  becomeMainThread();
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> hold(lock_);
      work_ready_.wait(hold, [this] { return stop_requested_ || !queue_.empty(); });
      if (stop_requested_) {
        stop_requested_ = false;
        return;
      }
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

bool Application::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  becomeMainThread();
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    std::function<void()> work;
    {
      std::unique_lock<std::mutex> hold(lock_);
      // Wake in short slices: done() may turn true on another thread without posting anything.
      auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      auto slice = std::min<std::chrono::steady_clock::time_point>(deadline, now + kDoneSlice);
      if (!work_ready_.wait_until(hold, slice, [this] { return !queue_.empty(); })) continue;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
  return done();
}

int Application::runPending() {
  becomeMainThread();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> hold(lock_);
    batch.swap(queue_);
  }
  int ran = 0;
  for (auto& work : batch) {
    work();
    ++ran;
  }
  return ran;
}

void Application::stop() {
  std::lock_guard<std::mutex> hold(lock_);
  stop_requested_ = true;
  work_ready_.notify_all();
}

void Application::activate() {
  std::lock_guard<std::mutex> hold(lock_);
  active_ = true;
}

bool Application::isActive() const {
  std::lock_guard<std::mutex> hold(lock_);
  return active_;
}

void Application::post(std::function<void()> work) {
  std::lock_guard<std::mutex> hold(lock_);
  queue_.push_back(std::move(work));
  work_ready_.notify_all();
}

bool Application::isMainThread() const {
  std::lock_guard<std::mutex> hold(lock_);
  return main_thread_ == std::this_thread::get_id();
}

void RunOnMainThreadSync(std::function<void()> work) {
  Application& app = Application::Shared();
  if (app.isMainThread()) {
    work();
    return;
  }
  // The waiter owns the state through a shared pointer so that it outlives whichever side ends
  // last, and the item's exception travels back to the waiter.
  struct Handover {
    std::mutex lock;
    std::condition_variable finished_cv;
    bool finished = false;
    std::exception_ptr failure;
  };
  auto handover = std::make_shared<Handover>();
  app.post([handover, work = std::move(work)] {
    std::exception_ptr failure;
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> hold(handover->lock);
    handover->failure = std::move(failure);
    handover->finished = true;
    handover->finished_cv.notify_all();
  });
  std::unique_lock<std::mutex> hold(handover->lock);
  handover->finished_cv.wait(hold, [&] { return handover->finished; });
  // The exception moves out to the waiter, so its last reference is dropped on this thread and
  // never by the main thread releasing the handover while the waiter still reads the exception.
  std::exception_ptr failure = std::move(handover->failure);
  hold.unlock();
  if (failure) std::rethrow_exception(failure);
}

void PostToMainThread(std::function<void()> work) {
  Application::Shared().post(std::move(work));
}

bool IsMainThread() {
  return Application::Shared().isMainThread();
}

}  // namespace platform
