// The system log. On macOS this is NSLog; here it is one line on standard error with the time,
// the process name and the pid, the way NSLog shows it, unless a sink takes the lines instead
// (when standard error belongs to the Java program the wrapper started).
#pragma once

namespace platform {

// Where the lines go instead of standard error: each finished line, newline included. Null
// (the start) for standard error. Any thread; the sink is called under the system log's lock.
using SystemLogSink = void (*)(const char* line);
void SetSystemLogSink(SystemLogSink sink);

// printf-style. A trailing newline in the message is not doubled. Thread-safe.
void SystemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sends an already formatted text as it is: percent signs in it are not interpreted.
void SystemLogText(const char* text);

}  // namespace platform
