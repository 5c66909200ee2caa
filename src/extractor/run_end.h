// How a wrapper run ends: the exit statuses, the result through which a step tells the driver
// that the run cannot go on, and EndRun, the one function that ends the process.
//
// Modules never end the process themselves. A step that cannot go on logs why (its last words)
// and hands back a RunStop with the status; every caller passes it up unchanged, and the driver
// (RunExtractor, or the runner thread for the splash diagnostic) ends the run with EndRun. Tests
// can therefore run any step in their own process and look at its result.
//
// Why EndRun ends the process with _exit: when a run ends, other threads still run. The main
// thread serves the application loop (splash calls, URL-open events), the tail's FileReader stage
// may still be reading, and a failed download or nested archive can leave pipeline stages behind.
// exit() would run the static destructors and atexit handlers under them (the log lock, the
// splash state, the buffers the stages write into), so a thread could touch an object that no
// longer exists while the process winds down. No destructor may run while those threads live;
// so EndRun flushes and leaves at once.
//
// What is flushed: every stdio stream, by fflush(nullptr), before _exit. Log entries have reached
// standard output and the log file already (LogMessage flushes both after every entry); this
// catches text printed outside the log (the unpack200 lines, the diagnostics' output) and any
// stream a caller left unflushed. Nothing else is closed or removed: the descriptors go with the
// process, and the install lock (an flock) is released by the end of the process too.
#pragma once

#include <optional>
#include <utility>

// Exit statuses of a wrapper run.
constexpr int kExitDone = 0;     // launched and the Java program returned, or prepared
constexpr int kExitFailure = 1;  // every failure (nothing started, main threw), except:
constexpr int kExitLaunchPropsUnwritable = 99;  // the launch properties file not created in 6 tries

// A step's verdict that the run cannot go on: the status the run ends with. The step has logged
// why before it returns this.
struct RunStop {
  int status = kExitFailure;
};

// What a step that may stop the run hands back: the value to go on with, or a RunStop.
template <typename T>
class [[nodiscard]] StepResult {
 public:
  StepResult(T value) : value_(std::move(value)) {}  // NOLINT: a value converts implicitly
  StepResult(RunStop stop) : stop_(stop) {}          // NOLINT: so does a stop

  bool stopped() const { return !value_.has_value(); }
  // The stop; meaningful only when stopped().
  RunStop stop() const { return stop_; }
  // The value; only when !stopped().
  const T& value() const { return *value_; }
  T& value() { return *value_; }

 private:
  std::optional<T> value_;
  RunStop stop_;
};

// Whether the run shows its UI (the splash, and the failure alert): not silent and not a
// preparation. The driver says so as soon as it knows, and again when it learns more (a run is
// taken to show its UI until the params file or the tail says it is silent). Off until set, so
// that nothing but the wrapper's driver ever shows the alert. Any thread.
void SetRunShowsUi(bool shows_ui);

// Ends the wrapper's process with status: flushes every stdio stream and calls _exit, so that no
// destructor and no atexit handler runs (see above). A non-zero status of a run that shows its
// UI first shows the failure alert (ui/failure_alert.h: the splash hidden, the failure the run
// noted last, what the person can do and its log file's path, OK) and waits for it: the status
// stays the same. The console is given back (util/logging.h, ReturnConsole) before the process
// goes. Any thread (the main thread must be serving its loop, or be the caller); never returns.
[[noreturn]] void EndRun(int status);
