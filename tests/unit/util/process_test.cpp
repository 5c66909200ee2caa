// Children started through the one starter: what RunAndCapture hands back, RunAndWait's
// statuses, and the signal state a child starts with whatever its parent blocks or ignores.
#include "util/process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/paths.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
using testsupport::WriteScript;

constexpr size_t kLimit = 9999;

TEST(RunAndCapture, ReturnsTheOutputWithoutTrailingBlanks) {
  struct Case {
    std::string script;
    bool merge;
    std::string expected;
  } cases[] = {
      {"printf 'a b \\r\\n \\n\\r\\n'", false, "a b"},
      {"printf '  lead\\ttab\\t'", false, "  lead\ttab\t"},  // only spaces, LF and CR go
      {"printf 'out\\n'; printf 'err\\n' >&2", false, "out"},
      {"printf 'out\\n'; printf 'err\\n' >&2", true, "out\nerr"},
      {"printf 'kept\\n'; exit 3", false, "kept"},  // the exit status is not looked at
      {"printf '\\n\\n  '", false, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string tool = dir / "tool";
    WriteScript(tool, c.script + "\n");
    std::optional<std::string> out = RunAndCapture({tool}, c.merge, kLimit);
    ASSERT_TRUE(out.has_value()) << c.script;
    EXPECT_EQ(*out, c.expected) << c.script;
  }
}

TEST(RunAndCapture, PassesEachArgumentAsItIs) {
  std::optional<std::string> out =
      RunAndCapture({"/bin/echo", "a  b", "$(id)", "'q'", "\"dq\";ls"}, false, kLimit);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "a  b $(id) 'q' \"dq\";ls");
}

TEST(RunAndCapture, NoneWhenTheProgramCannotBeStarted) {
  TempDir dir;
  WriteFile(dir / "not-executable", "#!/bin/sh\necho hi\n");
  EXPECT_FALSE(RunAndCapture({dir / "missing"}, false, kLimit).has_value());
  EXPECT_FALSE(RunAndCapture({dir / "not-executable"}, false, kLimit).has_value());
}

TEST(RunAndCapture, LongOutputIsReadToItsEndAndCut) {
  TempDir dir;
  // The writer only reaches the marker if every byte found a reader: a pipe closed early would
  // end it with SIGPIPE (the pipeline then fails), a pipe never drained would block it for good.
  std::string tool = dir / "long";
  WriteScript(tool,
              "head -c 1000000 /dev/zero | tr '\\000' x && echo done > '" + dir / "marker" + "'\n");
  std::optional<std::string> out = RunAndCapture({tool}, false, kLimit);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), kLimit);
  EXPECT_EQ(*out, std::string(kLimit, 'x'));
  EXPECT_EQ(ReadFile(dir / "marker"), "done\n");
}

TEST(RunAndWait, GivesTheExitStatusOrMinusOne) {
  TempDir dir;
  WriteScript(dir / "seven", "exit 7\n");
  WriteScript(dir / "killed", "kill -9 $$\n");
  EXPECT_EQ(RunAndWait({dir / "seven"}), 7);
  EXPECT_EQ(RunAndWait({"/bin/true"}), 0);
  EXPECT_EQ(RunAndWait({dir / "killed"}), -1);
  EXPECT_EQ(RunAndWait({dir / "missing"}), -1);
  EXPECT_EQ(RunAndWait({}), -1);
}

// A caller that blocks every signal (a pipeline thread) or ignores SIGPIPE must not hand that on:
// the child's SigBlk and SigIgn masks are empty.
TEST(StartChild, ChildStartsWithNoSignalBlockedOrIgnored) {
  sigset_t all, previous;
  sigfillset(&all);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &all, &previous), 0);
  struct sigaction ignore {
  }, old_pipe{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  std::optional<std::string> status =
      RunAndCapture({"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, false, kLimit);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(status);
  unsigned long long blocked = 0, ignored = 0;
  ASSERT_EQ(sscanf(status->c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2) << *status;
  EXPECT_EQ(blocked, 0u) << *status;
  // The C library keeps its two internal signals (32 and 33) ignored across the start; the
  // standard signals, SIGPIPE among them, must all be at their defaults.
  EXPECT_EQ(ignored & 0x7fffffffull, 0u) << *status;
}

}  // namespace
