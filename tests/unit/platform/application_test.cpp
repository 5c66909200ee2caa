// ctest-labels: tsan
#include "platform/application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using platform::Application;
using namespace std::chrono_literals;

// Serves the queue on the test thread (which thereby is the main thread) while `body` runs on a
// helper thread, until the helper has finished.
void ServeWhile(const std::function<void()>& body) {
  // Claim the main role before the helper can touch the shared instance (done at once).
  (void)Application::Shared().runUntil([] { return true; }, 0ms);
  std::atomic<bool> finished{false};
  std::thread helper([&] {
    body();
    finished = true;
  });
  bool done = Application::Shared().runUntil([&] { return finished.load(); }, 10s);
  helper.join();
  ASSERT_TRUE(done) << "main-thread queue was not served in time";
}

TEST(MainThreadQueue, SyncWorkRunsOnMainThreadAfterEarlierPostsInOrder) {
  std::thread::id main_id = std::this_thread::get_id();
  std::vector<int> order;  // touched only on the main thread
  std::vector<std::thread::id> ran_on;
  bool helper_saw_main = true;
  std::atomic<bool> claimed{false};
  Application::Shared().post([&] { claimed = true; });
  ServeWhile([&] {
    while (!claimed) std::this_thread::sleep_for(1ms);
    helper_saw_main = platform::IsMainThread();
    platform::PostToMainThread([&] {
      order.push_back(1);
      ran_on.push_back(std::this_thread::get_id());
    });
    platform::PostToMainThread([&] {
      order.push_back(2);
      ran_on.push_back(std::this_thread::get_id());
    });
    platform::RunOnMainThreadSync([&] {
      order.push_back(3);
      ran_on.push_back(std::this_thread::get_id());
    });
    // The sync item has ended when we get here, and so have the posts queued before it.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  });
  EXPECT_FALSE(helper_saw_main);
  EXPECT_TRUE(platform::IsMainThread());
  ASSERT_EQ(ran_on.size(), 3u);
  for (auto id : ran_on) EXPECT_EQ(id, main_id);
}

TEST(MainThreadQueue, SyncOnMainThreadRunsDirectlyEvenInsideAnItem) {
  // Claim the main role without waiting for anything (done at once).
  (void)Application::Shared().runUntil([] { return true; }, 0ms);
  int calls = 0;
  platform::RunOnMainThreadSync([&] { ++calls; });
  EXPECT_EQ(calls, 1) << "must not wait for a loop that nobody serves";

  // From inside a served item: posting and waiting would deadlock, so it has to run in place.
  bool inner_ran = false;
  bool inner_ran_before_outer_ended = false;
  Application::Shared().post([&] {
    platform::RunOnMainThreadSync([&] { inner_ran = true; });
    inner_ran_before_outer_ended = inner_ran;
  });
  EXPECT_TRUE(Application::Shared().runUntil([&] { return inner_ran; }, 5s));
  EXPECT_TRUE(inner_ran_before_outer_ended);
}

TEST(MainThreadQueue, ExceptionFromSyncWorkReachesTheWaiter) {
  std::string caught;
  ServeWhile([&] {
    try {
      platform::RunOnMainThreadSync([] { throw std::runtime_error("no window"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  EXPECT_EQ(caught, "no window");
}

TEST(MainThreadQueue, StopEndsRunAndLeavesLaterItemsQueued) {
  std::atomic<int> ran{0};
  std::thread runner([] { Application::Shared().run(); });
  // Wait until the runner owns the main role, then give it work and stop it behind the work.
  while (Application::Shared().isMainThread()) std::this_thread::sleep_for(1ms);
  platform::RunOnMainThreadSync([&] { ++ran; });
  Application::Shared().stop();
  runner.join();
  EXPECT_EQ(ran.load(), 1);

  // The loop's thread has ended, so nobody serves the queue: the item waits for the next loop,
  // here the test thread's, and posting it runs nothing.
  platform::PostToMainThread([&] { ++ran; });
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(Application::Shared().runUntil([&] { return ran == 2; }, 5s));
}

TEST(MainThreadQueue, ManyWaitersAreEachServedOnce) {
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  long counter = 0;  // plain: only the main thread touches it
  ServeWhile([&] {
    std::vector<std::thread> waiters;
    for (int t = 0; t < kThreads; ++t) {
      waiters.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) platform::RunOnMainThreadSync([&] { ++counter; });
      });
    }
    for (auto& w : waiters) w.join();
  });
  EXPECT_EQ(counter, kThreads * kEach);
}

TEST(MainThreadQueue, ActivateIsRecorded) {
  std::thread other([] { Application::Shared().activate(); });
  other.join();
  EXPECT_TRUE(Application::Shared().isActive());
}

}  // namespace
