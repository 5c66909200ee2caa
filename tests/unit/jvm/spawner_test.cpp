// The spawner against real children. The children are /bin/sh scripts that report what they
// received (argument vector, environment, signal mask) into files of a temporary folder; the
// spawner itself never involves a shell, so whatever sh reports is exactly what it was given.
#include "jvm/spawner.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stream/pipeline.h"
#include "support/paths.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

const char kShell[] = "/bin/sh";

// A spawner filled with sh -c script followed by the arguments ($0 is "probe"), together with
// the strings it points to: a spawner keeps the caller's pointers, not copies.
struct Probe {
  std::list<std::string> strings;
  SpawnerPtr spawner;
  Spawner* get() const { return spawner.get(); }
};

std::unique_ptr<Probe> ShellSpawner(const std::string& script,
                                    const std::vector<std::string>& args = {}) {
  auto probe = std::make_unique<Probe>();
  probe->spawner.reset(SpawnerCreate());
  SpawnerSetExe(probe->get(), kShell);
  SpawnerAppend(probe->get(), "-c");
  SpawnerAppend(probe->get(), probe->strings.emplace_back(script).c_str());
  SpawnerAppend(probe->get(), "probe");
  for (const auto& arg : args)
    SpawnerAppend(probe->get(), probe->strings.emplace_back(arg).c_str());
  return probe;
}

// The NUL-separated list the child wrote.
std::vector<std::string> SplitNul(const std::string& text) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

bool WaitForFile(const std::string& path, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (testsupport::PathExists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Spawner, ResultIsTheExitStatusAndZeroForAKilledChild) {
  struct Case {
    const char* script;
    int result;
    int raw_status;
    bool logs_signal_line;
  } cases[] = {
      {"exit 0", 0, 0, false},
      {"exit 72", 72, 72 << 8, false},
      {"exit 255", 255, 255 << 8, false},
      {"kill -KILL $$", 0, SIGKILL, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto spawner = ShellSpawner(c.script);
    testing::internal::CaptureStdout();
    int result = runSpawnerAndWait(spawner->get());
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result);
    EXPECT_NE(log.find("[Spawner] Success - pid:"), std::string::npos) << log;
    EXPECT_NE(log.find(" status:" + std::to_string(c.raw_status) + ".\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("[Spawner] runSpawnerAndWait returned 0\n") != std::string::npos,
              c.logs_signal_line)
        << log;
  }
}

// The status a caller hands on as its own: a killed child is not a success there.
TEST(Spawner, ForTheStatusAKilledChildIs128AndTheSignal) {
  struct Case {
    const char* script;
    int result;
    const char* line;
  } cases[] = {
      {"exit 0", 0, nullptr},
      {"exit 3", 3, nullptr},
      {"kill -KILL $$", 128 + SIGKILL, "[Spawner] The child was ended by signal 9\n"},
      {"kill -TERM $$", 128 + SIGTERM, "[Spawner] The child was ended by signal 15\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto spawner = ShellSpawner(c.script);
    testing::internal::CaptureStdout();
    int result = runSpawnerAndWaitForStatus(spawner->get());
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result) << log;
    EXPECT_NE(log.find("[Spawner] Spawn call done pid:"), std::string::npos) << log;
    if (c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("runSpawnerAndWait returned"), std::string::npos) << log;
  }
}

TEST(Spawner, MissingProgramIsAnErrorForBothRuns) {
  struct Case {
    const char* name;
    int (*run)(Spawner*);
  } cases[] = {{"runSpawnerAndWait", runSpawnerAndWait},
               {"runSpawnerAndWaitForStatus", runSpawnerAndWaitForStatus},
               {"runSpawner", runSpawner}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpawnerPtr spawner(SpawnerCreate());
    SpawnerSetExe(spawner.get(), "/nonexistent/quillon/java");
    testing::internal::CaptureStdout();
    int result = c.run(spawner.get());
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, -1);
    EXPECT_NE(log.find("[Spawner] Error - ret:" + std::to_string(ENOENT) + "\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Success"), std::string::npos) << log;
  }
}

TEST(Spawner, NoSearchAlongPath) {
  // "sh" exists on PATH, but a bare name is a path relative to the working directory here.
  SpawnerPtr spawner(SpawnerCreate());
  SpawnerSetExe(spawner.get(), "sh");
  SpawnerAppend(spawner.get(), "-c");
  SpawnerAppend(spawner.get(), "exit 0");
  TempDir empty("qspawn-cwd");
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(empty.path().c_str()), 0);
  testing::internal::CaptureStdout();
  int result = runSpawnerAndWait(spawner.get());
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(result, -1);
  EXPECT_NE(log.find("[Spawner] Error - ret:"), std::string::npos) << log;
}

TEST(Spawner, ArgumentsArriveUnchanged) {
  TempDir dir("qspawn");
  const std::string out = dir / "argv";
  const std::vector<std::string> args = {
      "two words",
      "  leading and trailing  ",
      "it's \"quoted\"",
      "$(touch " + dir / "ran" + ")",
      "`id`; exit 3",
      "*",
      "",
      "tab\there\nnewline",
      "$HOME",
      "a|b&c>d<e",
  };
  auto spawner =
      ShellSpawner("for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + out + "'", args);
  EXPECT_EQ(runSpawnerAndWait(spawner->get()), 0);
  EXPECT_EQ(SplitNul(ReadFile(out)), args);
  EXPECT_FALSE(testsupport::PathExists(dir / "ran"));
}

TEST(Spawner, AtMost499EntriesProgramIncluded) {
  TempDir dir("qspawn");
  const std::string out = dir / "count";
  // sh, -c, script and $0 are four entries; $# counts the rest.
  std::vector<std::string> fillers;
  for (int i = 0; i < 495; ++i) fillers.push_back("arg" + std::to_string(i));
  testing::internal::CaptureStdout();
  auto spawner = ShellSpawner("printf '%s %s' \"$#\" \"${495}\" > '" + out + "'", fillers);
  std::string filling = testing::internal::GetCapturedStdout();
  EXPECT_EQ(filling.find("WARNING"), std::string::npos) << "499 entries must fit";
  EXPECT_NE(filling.find("[Spawner] Appended argument arg494\n"), std::string::npos);

  testing::internal::CaptureStdout();
  SpawnerAppend(spawner->get(), "one-too-many");
  std::string overflow = testing::internal::GetCapturedStdout();
  EXPECT_NE(overflow.find("[Spawner] WARNING: couldn't append argument one-too-many\n"),
            std::string::npos)
      << overflow;

  EXPECT_EQ(runSpawnerAndWait(spawner->get()), 0);
  EXPECT_EQ(ReadFile(out), "495 arg494");
}

TEST(Spawner, EnvironmentIsTakenAtTheRun) {
  TempDir dir("qspawn");
  const std::string out = dir / "env";
  auto spawner = ShellSpawner("printf '%s' \"$QUILLON_SPAWN_PROBE\" > '" + out + "'");
  // Set after the spawner was filled: only the run may read the environment.
  ASSERT_EQ(setenv("QUILLON_SPAWN_PROBE", "set just before the run", 1), 0);
  int result = runSpawnerAndWait(spawner->get());
  unsetenv("QUILLON_SPAWN_PROBE");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(out), "set just before the run");
}

TEST(Spawner, RunSpawnerReturnsWhileTheChildRuns) {
  TempDir dir("qspawn");
  const std::string go = dir / "go", done = dir / "done", pid_file = dir / "pid";
  auto spawner = ShellSpawner("echo $$ > '" + pid_file + "'; while [ ! -e '" + go +
                              "' ]; do sleep 0.02; done; echo finished > '" + done + "'");
  EXPECT_EQ(runSpawner(spawner->get()), 0);
  ASSERT_TRUE(WaitForFile(pid_file, 10));
  EXPECT_FALSE(testsupport::PathExists(done)) << "the child cannot have finished yet";
  testsupport::WriteFile(go, "");
  EXPECT_TRUE(WaitForFile(done, 10));
  // The child is ours to reap.
  int status = 0;
  pid_t pid = static_cast<pid_t>(std::stol(ReadFile(pid_file)));
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
}

// A signal that interrupts the wait must not end it: the child's real status still comes back.
void NoteSignal(int) {}

TEST(Spawner, InterruptedWaitIsResumed) {
  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = NoteSignal;  // no SA_RESTART: waitpid fails with EINTR
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  auto spawner = ShellSpawner("sleep 0.5; exit 72");
  pthread_t waiter = pthread_self();
  std::thread interrupter([waiter] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pthread_kill(waiter, SIGUSR1);
    }
  });
  int result = runSpawnerAndWait(spawner->get());
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(result, 72);
}

// When the child cannot be waited for (here: SIGCHLD ignored, so the system reaps it), the result
// is -1 with a line saying so, never a status that was not filled in.
TEST(Spawner, FailedWaitIsMinusOne) {
  struct sigaction ignore = {};
  struct sigaction previous = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
  auto spawner = ShellSpawner("exit 72");
  testing::internal::CaptureStdout();
  int result = runSpawnerAndWait(spawner->get());
  std::string log = testing::internal::GetCapturedStdout();
  sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_EQ(result, -1);
  EXPECT_NE(log.find("[Spawner] Error waiting for pid:"), std::string::npos) << log;
  EXPECT_EQ(log.find("Spawn call done"), std::string::npos) << log;
}

// Pipeline stage threads block every signal; a child started from one must not inherit that.
TEST(Spawner, ChildOfAStageThreadStartsWithNoSignalBlocked) {
  TempDir dir("qspawn");
  const std::string out = dir / "mask";
  auto spawner = ShellSpawner("grep '^SigBlk:' /proc/$$/status | tr -d ' \\t' > '" + out + "'");
  int result = -2;
  StageThread stage;
  ASSERT_TRUE(stage.start([&] { result = runSpawnerAndWait(spawner->get()); }));
  stage.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFile(out), "SigBlk:0000000000000000\n");
}

TEST(Spawner, TwoThreadsSpawnAtOnce) {
  struct Run {
    std::string script;
    int result = -2;
  } runs[] = {{"sleep 0.2; exit 3"}, {"sleep 0.2; exit 4"}};
  std::vector<std::thread> threads;
  for (auto& run : runs) {
    threads.emplace_back([&run] {
      auto spawner = ShellSpawner(run.script);
      run.result = runSpawnerAndWait(spawner->get());
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(runs[0].result, 3);
  EXPECT_EQ(runs[1].result, 4);
}

}  // namespace
