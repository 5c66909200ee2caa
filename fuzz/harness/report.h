// Reporting a failed check of the harness. The message goes to standard error, and the process
// ends the way libFuzzer takes for a crash, so that it keeps the input (replay it without
// -close_fd_mask=1 to see the product's log on standard output).
#pragma once

#include <string>

namespace fuzz {

// Prints and ends with abort(), which libFuzzer takes for a crash.
[[noreturn]] void Fail(const std::string& message);

}  // namespace fuzz
