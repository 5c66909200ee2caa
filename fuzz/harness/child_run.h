// Running each fuzz input in a child process, for readers that end the process by design (a
// damaged params file or tail). libFuzzer runs every input inside its own
// process and takes any exit as a crash, so these bodies run in a child instead: the child copies
// its coverage counters back before it ends, so libFuzzer sees the child's run as its own and
// keeps guiding by it.
//
// The children are forked by a small server process that the target starts at the end of its
// set-up (before libFuzzer has loaded anything), not by the fuzzer itself: forking the grown fuzzer
// for every input would cost its page tables each time.
//
// The child ends through exit, _exit or _Exit (the fuzz targets that use this module link with
// -Wl,--wrap for the three, see fuzz/CMakeLists.txt), or by returning from its body. Anything else
// (a sanitizer report, a signal, a failed check of the harness) reaches the fuzzer as a child that
// did not end cleanly, which the caller reports as a crash. libFuzzer's own time-out still applies
// while a child runs; the server and its child die with the fuzzer.
//
// Comparison tracing (libFuzzer's table of recent compares) stays in the child and is lost; the
// targets give libFuzzer dictionaries of the formats' fixed texts instead.
//
// Everything here is called from the fuzzing thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "harness/report.h"

namespace fuzz {

enum class ChildEnd {
  kReturned,  // the body returned; status is its result
  kExited,    // the body (or a thread it started) ended the process; status is the exit status
  kCrashed,   // anything else; status is the raw wait status
};

struct ChildResult {
  ChildEnd end = ChildEnd::kCrashed;
  int status = 0;
  std::string log;  // everything the child wrote to standard output and error (the product's log)
};

// What a child runs: the input, in memory shared with the fuzzer.
using ChildBody = int (*)(const uint8_t* data, size_t size);

// Starts the server that forks a child running body for every input. Called once, at the end of
// LLVMFuzzerInitialize: the children see the process as it is at this point, plus whatever the
// fuzzer writes to files before each run.
void StartChildServer(ChildBody body);

// Runs the body on the input in a new child and waits for it. With QUILLON_FUZZ_SHOW_LOG set in
// the environment, the child's log is shown after every input.
ChildResult RunInChild(const uint8_t* data, size_t size);

// Fails unless the child returned one of results or ended the process with one of exit_statuses.
void ExpectCleanEnd(const ChildResult& child, std::initializer_list<int> results,
                    std::initializer_list<int> exit_statuses);

// Fail (harness/report.h) with the child's log. In a child, Fail prints the stack and ends the
// child without a clean end, so the fuzzer reports it.
[[noreturn]] inline void Fail(const std::string& message, const ChildResult* child) {
  Fail(message, child ? &child->log : nullptr);
}

}  // namespace fuzz
