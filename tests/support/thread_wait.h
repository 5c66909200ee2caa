// What a thread of this process is doing in the kernel, read from /proc/self/task/<id>: whether
// it sleeps in a futex inside a given object (a blocked pthread mutex or condition variable
// waits there) and how often it has given up the processor. Together they let a test see that a
// thread it started went to sleep in a particular wait, or woke from it and went back to sleep,
// instead of sleeping for a guessed while and hoping the thread got that far.
//
//   testsupport::WatchedThread reader;
//   std::thread t([&] { reader.Start(); RingBuffer_read(b, out, 8); reader.Return(); });
//   EXPECT_TRUE(testsupport::SleepsIn(reader, &b->data_available, sizeof b->data_available));
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>

namespace testsupport {

class WatchedThread {
 public:
  // Called by the watched thread first thing, and as its last step.
  void Start();
  void Return() { returned_ = true; }
  bool returned() const { return returned_; }

 private:
  friend bool SleepsIn(WatchedThread&, const void*, size_t, std::chrono::milliseconds);
  std::atomic<pid_t> id_{0};
  std::atomic<bool> returned_{false};
  long switches_ = -1;  // the processor given up as of the last SleepsIn that saw it asleep
};

// Waits until the thread sleeps in a futex inside [object, object + size), having given up the
// processor since the last call for it saw it asleep (so a second call sees it woken and back in
// its wait). True then; false when it returned first or limit passed.
bool SleepsIn(WatchedThread& thread, const void* object, size_t size,
              std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace testsupport
