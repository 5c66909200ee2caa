// Reporting a failed check of the harness. The message (and the log of the run that failed,
// when there is one) goes to standard error, and the process ends the way libFuzzer takes for a
// crash, so that it keeps the input.
#pragma once

#include <string>

namespace fuzz {

// Prints and ends: with abort() in the fuzzer's own process, with the end set by SetFailEnd
// elsewhere (a child, which must not reach the fuzzer's crash handler).
[[noreturn]] void Fail(const std::string& message, const std::string* log = nullptr);

// How Fail ends the process after printing; null restores abort(). Set by a child as it starts.
void SetFailEnd(void (*end)());

}  // namespace fuzz
