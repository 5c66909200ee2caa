#include "shell/diagnostics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/digest.h"
#include "archive/download_unpack.h"
#include "archive/unpack_pipeline.h"
#include "extractor/archive_context.h"
#include "stream/file_reader.h"
#include "stream/pipeline.h"
#include "stream/ring_buffer.h"
#include "ui/splash.h"
#include "util/helpers.h"
#include "util/logging.h"

// The public half of tests/fixtures/selftest-key/private.der.
const char kSelfTestPublicKeyHex[] =
    "30820122300d06092a864886f70d01010105000382010f003082010a0282010100c869a951a6bc244ce74583d5"
    "54b3273cc139b1c7ed24bf622bd498bdd733643b72ae68b21a0aab3ad66fab3e23e55e75a24f554936be932660"
    "8556ab6218cd2b22c5a577904d22ecf3043a9717f119c8d9f643c05202268253a473faf0f456f3abbd29436074"
    "02f53e2d41d61ac3b84958bc10803f5d5ab40da6e39c98f331769df64339ea9846ef29af280f372f9b9829546c"
    "f49953598d4aa94c702af5c338b6d1d4556f74bac0763f674e15ccc60d31c4bb7ef4b1a558f8d8bfc627431a2d"
    "2d3aecdf19d4d9eeda2bdfa097298fbde7ab6163f5e29f0eddfecd9d47751b09fadc7d8e91c201a1d34396afff"
    "11f45d2560e7f47d14637045c8181a437796070203010001";

namespace {

constexpr int32_t kSelfTestBufferId = 5;
constexpr int32_t kSelfTestBufferCapacity = 1048576;
constexpr size_t kSelfTestTransferSize = 1048576;

void Print(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// The self-test writes below a fixed name in /tmp: it refuses one that someone else made, or a
// link, so that it never writes where another user pointed it.
bool SelfTestTargetUsable(const char* target) {
  struct stat st {};
  if (lstat(target, &st) != 0) return true;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

int DownloadAndUnpackTest(const char* url) {
  std::printf("[DEBUG] Downloading %s\n", url);
  std::fflush(stdout);
  // A folder of its own, made new and private: whatever the archive does, it does there.
  char target[] = "/tmp/quillon-downloadtest-XXXXXX";
  if (mkdtemp(target) == nullptr) {
    std::printf("[DEBUG] Cannot make a folder to extract into: %s\n", std::strerror(errno));
    std::fflush(stdout);
    return 1;
  }
  std::printf("[DEBUG] Extracting into %s\n", target);
  std::fflush(stdout);
  ArchiveOutcome outcome = DownloadAndUnpack(url, target, RunArchiveContext());
  // A download that did not come is what this test reports; a rejected archive ends it.
  if (MustEndRun(outcome) && outcome != ArchiveOutcome::kDownloadFailed) return 1;
  Print(outcome == ArchiveOutcome::kOk ? "[DEBUG] Download worked!\n"
                                       : "[DEBUG] Download FALED!\n");
  return 0;
}

int DownloadTest(const char* url) {
  // What became of the download is not reported: the file is there to be looked at.
  (void)DownloadToFile(url, "deleteme.tmp");
  return 0;
}

struct DiagnosticSwitch {
  const char* name;
  int (*run)(const char* argument);
};

const DiagnosticSwitch kSwitches[] = {
    {"--lumenspire-extracttest", [](const char*) { return ArchiveSelfTest(); }},
    {"--lumenspire-downloadtest2", DownloadAndUnpackTest},
    {"--lumenspire-downloadtest", DownloadTest},
    {"--lumenspire-jnilaunchtest", [](const char*) { return 0; }},
};

void SleepSeconds(int seconds) {
  SleepMillis(seconds * 1000);
}

}  // namespace

bool RunDiagnosticSwitch(int argc, char** argv, int* result) {
  if (argc < 3) return false;
  for (const DiagnosticSwitch& candidate : kSwitches) {
    if (std::strcmp(argv[1], candidate.name) == 0) {
      // A diagnostic is for the person at the console: its lines go there as they come.
      DecideConsole(true);
      *result = candidate.run(argv[2]);
      return true;
    }
  }
  return false;
}

int ArchiveSelfTest() {
  FILE* file = std::fopen(kSelfTestArchive, "rb");
  std::string hex = kSelfTestPublicKeyHex;
  int capacity = static_cast<int>(hex.size() / 2 + 2);
  std::vector<unsigned char> der(static_cast<size_t>(capacity));
  int length = HexToBytes(der.data(), capacity, hex.c_str());
  LogMessage("[Extractor] Processed public key of length %d\n", length);
  LogMessage("[Extractor] Hex: %s\n", hex.c_str());
  SetArchivePublicKey(ImportPublicKey(der.data(), static_cast<unsigned long>(length)));
  if (file == nullptr) {
    Print("Could not open test.p2.l2\n");
    return 0;
  }
  if (!SelfTestTargetUsable(kSelfTestTarget)) {
    std::printf("Refusing %s: it is not a folder of this user's\n", kSelfTestTarget);
    std::fflush(stdout);
    std::fclose(file);
    return 0;
  }
  // A target that cannot be made fails the extraction below, which reports it.
  (void)EnsureFolder(kSelfTestTarget);
  RingBuffer* input = StartFileReader(file);
  if (input == nullptr) return 0;
  RingBufferPtr pipe(RingBuffer_create(kSelfTestBufferId, kSelfTestBufferCapacity));
  // What the copy below will move at most: the archive's size bounds what it decodes to.
  int64_t in_file = RingBuffer_remaining(input);
  if (in_file >= 0) RingBuffer_announce(pipe.get(), std::min(in_file, kSelfTestCopyBytes));
  std::vector<unsigned char> transfer(kSelfTestTransferSize);
  std::unique_ptr<UnpackPipeline> pipeline =
      StartUnpackPipeline(pipe.get(), kSelfTestTarget, RunArchiveContext());
  int64_t left = kSelfTestCopyBytes;
  while (left > 0) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(left, transfer.size()));
    int32_t got = RingBuffer_read(input, transfer.data(), want);
    // A shorter archive ends the copy at its end instead of waiting for bytes that never come.
    if (got < 0) break;
    // A pipeline that stopped closes its input, and the test's outcome below says why.
    if (RingBuffer_write(pipe.get(), transfer.data(), got) < 0) break;
    left -= got;
  }
  // Both stages see the end of their input even when the file is longer than the copy.
  RingBuffer_close(input);
  RingBuffer_close(pipe.get());
  return MustEndRun(pipeline->Wait()) ? 1 : 0;
}

void SplashDiagnostic() {
  Print("[TestSplash] Initialising splash\n");
  InitSplash();
  Print("[TestSplash] Configure splash to use lm_logo.png\n");
  configureSplash("lm_logo.png");
  Print("[TestSplash] Show\n");
  ShowSplash();
  Print("[TestSplash] SetProgress -1\n");
  SetProgress(-1);
  Print("[TestSplash] Sleep\n");
  SleepSeconds(1);
  HideSplash();
  HideSplash();
  HideSplash();
  cleanup();
  SleepSeconds(2);
  ShowSplash();
  for (int progress = 0; progress < 100; progress += 10) {
    std::printf("[TestSplash] SetProgress %d\n", progress);
    std::fflush(stdout);
    SetProgress(progress);
    Print("[TestSplash] Sleep\n");
    SleepSeconds(1);
  }
  Print("[TestSplash] SetProgress 100\n");
  SetProgress(100);
}
