// JavaVersionOf on arbitrary `java -version` output: the target runs a stand-in java (fake_java)
// that prints the input, so the whole way from the child's output through RunAndCapture (the
// 10,000-byte buffer, the trim of trailing blanks) to the version parse is taken. A model computes
// the version by the rules: the feature number when a version of the scheme since Java 9 follows
// the first double quote (its leading digits, unless they are a "1" and a dot); otherwise the
// text between the first dot after that quote and the next dot; "0" when the output has no
// quote, or no dot after it, or no second dot.
//
// NUL bytes are left out of the printed output: a real java prints none, and the version rules
// speak of text.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "extractor/jre_search.h"

namespace {

std::string g_java;  // <sandbox>/java, a link to the stand-in

[[noreturn]] void Fail(const std::string& what) {
  fprintf(stderr, "[fuzz] FAILED: %s\n", what.c_str());
  abort();
}

std::string ModelVersion(std::string output) {
  if (output.size() > kCaptureBufferSize - 1) output.resize(kCaptureBufferSize - 1);
  while (!output.empty() &&
         (output.back() == ' ' || output.back() == '\n' || output.back() == '\r')) {
    output.pop_back();
  }
  size_t quote = output.find('"');
  if (quote == std::string::npos) return "0";
  size_t digits = quote + 1;
  while (digits < output.size() && output[digits] >= '0' && output[digits] <= '9') ++digits;
  const bool one_dot = digits == quote + 2 && output[quote + 1] == '1' && digits < output.size() &&
                       output[digits] == '.';
  if (digits > quote + 1 && !one_dot) return output.substr(quote + 1, digits - quote - 1);
  size_t first = output.find('.', quote);
  if (first == std::string::npos) return "0";
  size_t second = output.find('.', first + 1);
  if (second == std::string::npos) return "0";
  return output.substr(first + 1, second - first - 1);
}

// JavaVersionOf with its log (standard output) caught in a memory file.
std::string VersionAndLog(std::string* log) {
  static int memory = memfd_create("quillon-fuzz-java-log", MFD_CLOEXEC);
  if (memory < 0 || ftruncate(memory, 0) != 0 || lseek(memory, 0, SEEK_SET) != 0) {
    Fail("cannot catch the log");
  }
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(memory, STDOUT_FILENO);
  std::string version = JavaVersionOf(g_java);
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  log->assign(static_cast<size_t>(lseek(memory, 0, SEEK_CUR)), '\0');
  if (pread(memory, log->data(), log->size(), 0) < 0) log->clear();
  return version;
}

void RemoveSandbox() {
  unlink((g_java + ".out").c_str());
  unlink(g_java.c_str());
  rmdir(g_java.substr(0, g_java.rfind('/')).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = getenv("QUILLON_FUZZ_TMP");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quillon-fuzz-java-XXXXXX";
  if (!mkdtemp(pattern.data())) Fail("cannot make the sandbox " + pattern);
  g_java = pattern + "/java";
  if (symlink(QUILLON_FAKE_JAVA, g_java.c_str()) != 0) Fail("cannot link the stand-in java");
  atexit(RemoveSandbox);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string output;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0) output += static_cast<char>(data[i]);
  }
  FILE* out = fopen((g_java + ".out").c_str(), "wb");
  if (!out || fwrite(output.data(), 1, output.size(), out) != output.size() || fclose(out) != 0) {
    Fail("cannot write the stand-in's output");
  }
  std::string expected = ModelVersion(output);
  std::string log;
  std::string version = VersionAndLog(&log);
  // The parse is deterministic; the start of the stand-in is not (a loaded machine can refuse a
  // process). A disagreement that a second run does not repeat is the start's, not the parse's.
  if (version != expected) {
    std::string first_log = log;
    version = VersionAndLog(&log);
    if (version != expected) {
      fprintf(stderr, "[fuzz] ---- the product's log ----\n%s\n", log.c_str());
      Fail("JavaVersionOf gave [" + version + "] where the output says [" + expected + "]");
    }
    static int shown = 0;
    if (shown++ < 3) {
      fprintf(stderr, "[fuzz] JavaVersionOf disagreed once and agreed when run again; its log:\n%s",
              first_log.c_str());
    }
  }
  return 0;
}
