#include "harness/child_run.h"

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The inline 8-bit counters of SanitizerCoverage: one section holding every instrumented edge's
// counter of this executable. The linker defines the bounds; they are absent (null) in a build
// without coverage.
extern "C" {
extern uint8_t __start___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak, visibility("hidden")));

// The real functions behind -Wl,--wrap=exit,--wrap=_exit,--wrap=_Exit.
[[noreturn]] void __real_exit(int status);
[[noreturn]] void __real__exit(int status);
[[noreturn]] void __real__Exit(int status);
}

namespace fuzz {
namespace {

// Room for one input in the shared memory; only the pages an input touches are ever used.
constexpr size_t kInputCapacity = size_t{64} << 20;

// Shared between the fuzzer, the server and the children.
struct Shared {
  std::atomic<int> ended;  // 0 while running; -1 while recording; 1 + ChildEnd once recorded
  int status;
  size_t input_size;
  uint8_t* input;     // kInputCapacity bytes, shared
  uint8_t* counters;  // g_counters_size bytes, shared
};

Shared* g_shared = nullptr;
size_t g_counters_size = 0;
int g_log_fd = -1;
int g_command_fd = -1;  // fuzzer → server: one byte per input
int g_result_fd = -1;   // server → fuzzer: the child's wait status
ChildBody g_body = nullptr;
bool g_in_child = false;

// A child that ends without recording: the fuzzer takes it as a crash.
constexpr int kUncleanStatus = 86;

void* SharedMemory(size_t size) {
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) {
    perror("[fuzz] mmap");
    abort();
  }
  return memory;
}

// Records how the child ended, hands its counters to the fuzzer and ends it. Only the first of
// several threads that end the child at once is recorded.
[[noreturn]] void EndChild(ChildEnd end, int status) {
  fflush(stdout);
  fflush(stderr);
  int expected = 0;
  if (g_shared->ended.compare_exchange_strong(expected, -1)) {
    if (g_counters_size) memcpy(g_shared->counters, __start___sancov_cntrs, g_counters_size);
    g_shared->status = status;
    g_shared->ended.store(1 + static_cast<int>(end));
  }
  __real__exit(status);
}

// A failed check in a child: its stack, then an end that records nothing.
void EndFailedChild() {
  __sanitizer_print_stack_trace();
  fflush(stderr);
  __real__exit(kUncleanStatus);
}

[[noreturn]] void RunChild() {
  g_in_child = true;
  SetFailEnd(EndFailedChild);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Both outputs go to the shared log from its start; the fuzzer reads them back and shows them
  // when the input fails, sanitizer reports included.
  lseek(g_log_fd, 0, SEEK_SET);
  dup2(g_log_fd, STDOUT_FILENO);
  dup2(g_log_fd, STDERR_FILENO);
  EndChild(ChildEnd::kReturned, g_body(g_shared->input, g_shared->input_size));
}

[[noreturn]] void Serve() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (;;) {
    char command;
    ssize_t n;
    while ((n = read(g_command_fd, &command, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) __real__exit(0);
    int status = 0;
    pid_t pid = fork();
    if (pid == 0) RunChild();
    if (pid < 0) {
      status = -1;
    } else {
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (write(g_result_fd, &status, sizeof status) != sizeof status) __real__exit(1);
  }
}

std::string ReadLog() {
  struct stat st;
  if (fstat(g_log_fd, &st) != 0 || st.st_size <= 0) return std::string();
  std::string log(static_cast<size_t>(st.st_size), '\0');
  ssize_t got = pread(g_log_fd, log.data(), log.size(), 0);
  log.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return log;
}

}  // namespace

void StartChildServer(ChildBody body) {
  if (g_shared) Fail("the child server is started twice");
  g_body = body;
  if (__start___sancov_cntrs && __stop___sancov_cntrs > __start___sancov_cntrs) {
    g_counters_size = static_cast<size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
  }
  g_shared = static_cast<Shared*>(SharedMemory(sizeof(Shared)));
  g_shared->input = static_cast<uint8_t*>(SharedMemory(kInputCapacity));
  g_shared->counters = static_cast<uint8_t*>(SharedMemory(g_counters_size ? g_counters_size : 1));
  g_log_fd = memfd_create("quillon-fuzz-child-log", MFD_CLOEXEC);
  int command[2], result[2];
  if (g_log_fd < 0 || pipe2(command, O_CLOEXEC) != 0 || pipe2(result, O_CLOEXEC) != 0) {
    perror("[fuzz] child server set-up");
    abort();
  }
  fflush(nullptr);
  pid_t server = fork();
  if (server < 0) {
    perror("[fuzz] fork");
    abort();
  }
  if (server == 0) {
    close(command[1]);
    close(result[0]);
    g_command_fd = command[0];
    g_result_fd = result[1];
    Serve();
  }
  close(command[0]);
  close(result[1]);
  g_command_fd = command[1];
  g_result_fd = result[0];
}

ChildResult RunInChild(const uint8_t* data, size_t size) {
  if (!g_shared) Fail("RunInChild before StartChildServer");
  if (size > kInputCapacity) Fail("an input larger than " + std::to_string(kInputCapacity));
  if (size) memcpy(g_shared->input, data, size);
  g_shared->input_size = size;
  g_shared->ended.store(0);
  g_shared->status = 0;
  if (ftruncate(g_log_fd, 0) != 0) Fail("cannot empty the child log");

  char command = 'r';
  int wait_status = 0;
  // libFuzzer's once-a-second time-out check interrupts the waits.
  ssize_t n;
  while ((n = write(g_command_fd, &command, 1)) < 0 && errno == EINTR) {
  }
  if (n != 1) Fail("the child server is gone");
  while ((n = read(g_result_fd, &wait_status, sizeof wait_status)) < 0 && errno == EINTR) {
  }
  if (n != sizeof wait_status) Fail("the child server is gone");
  ChildResult result;
  result.log = ReadLog();
  static const bool show_log = getenv("QUILLON_FUZZ_SHOW_LOG") != nullptr;
  if (show_log) fprintf(stderr, "%s", result.log.c_str());
  int ended = g_shared->ended.load();
  if (ended > 0 && WIFEXITED(wait_status)) {
    if (g_counters_size) memcpy(__start___sancov_cntrs, g_shared->counters, g_counters_size);
    result.end = static_cast<ChildEnd>(ended - 1);
    result.status = g_shared->status;
  } else {
    result.end = ChildEnd::kCrashed;
    result.status = wait_status;
  }
  return result;
}

void ExpectCleanEnd(const ChildResult& child, std::initializer_list<int> results,
                    std::initializer_list<int> exit_statuses) {
  auto among = [&](std::initializer_list<int> allowed) {
    for (int value : allowed) {
      if (value == child.status) return true;
    }
    return false;
  };
  switch (child.end) {
    case ChildEnd::kReturned:
      if (!among(results)) Fail("the body returned " + std::to_string(child.status), &child);
      return;
    case ChildEnd::kExited:
      if (!among(exit_statuses)) {
        Fail("the process was ended with status " + std::to_string(child.status), &child);
      }
      return;
    case ChildEnd::kCrashed:
      Fail("the child did not end cleanly (wait status " + std::to_string(child.status) + ")",
           &child);
  }
}

}  // namespace fuzz

// Every way the process ends, redirected here by the linker. In a child the end is recorded for
// the fuzzer; anywhere else nothing changes.
extern "C" {
[[noreturn]] void __wrap_exit(int status) {
  if (fuzz::g_in_child) fuzz::EndChild(fuzz::ChildEnd::kExited, status);
  __real_exit(status);
}
[[noreturn]] void __wrap__exit(int status) {
  if (fuzz::g_in_child) fuzz::EndChild(fuzz::ChildEnd::kExited, status);
  __real__exit(status);
}
[[noreturn]] void __wrap__Exit(int status) {
  if (fuzz::g_in_child) fuzz::EndChild(fuzz::ChildEnd::kExited, status);
  __real__Exit(status);
}
}
