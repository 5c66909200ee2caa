// ExtractArchive on arbitrary decompressed archive streams, in a fresh target folder per input,
// in the fuzzer's own process: the unarchiver never ends the process, so a run that does is a
// crash like any other. Built twice: archive_fuzz runs without an archive key (unsigned archives
// extract; any signature fails), archive_keyed_fuzz with the fuzz key (only archives signed with
// it extract).
//
// After every input:
//   - nothing was created, changed or removed outside the target folder, and no program but chmod
//     and the stand-in unpack200 (/bin/false) was started (harness/sandbox.h);
//   - the sandbox holds nothing but the target folder, and the target tree holds no link;
//   - after a failed verification or a failed write the target folder is empty again;
//   - the stand-in ran only for an archive known good (verified, or whole without a key);
//   - with the key set, a damaged archive fails verification rather than passing as damaged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/digest.h"
#include "archive/unarchiver.h"
#include "archive/unpack_pipeline.h"
#include "harness/fuzz_key.h"
#include "harness/report.h"
#include "harness/sandbox.h"
#include "stream/ring_buffer.h"
#include "util/process.h"

namespace {

// The stand-in for the JRE's unpack200: it makes nothing, so every pack200 entry takes the
// "does not exist" path, and nothing unexpected runs.
constexpr char kUnpack200StandIn[] = "/bin/false";

fuzz::Sandbox* g_sandbox = nullptr;
ArchiveContext* g_context = nullptr;
bool g_tool_ran = false;

ArchiveOutcome ExtractInput(const uint8_t* data, size_t size) {
  // The whole input fits, so the stream can be written and closed before the reader starts.
  int32_t capacity = size > 102400 ? static_cast<int32_t>(size) : 102400;
  RingBufferPtr source(RingBuffer_create(5, capacity));
  // The buffer holds the whole input, so the write takes it all.
  if (size > 0) (void)RingBuffer_write(source.get(), data, static_cast<int32_t>(size));
  RingBuffer_close(source.get());
  fuzz::Audit audit;
  return ExtractArchive(source.get(), g_sandbox->target(), *g_context);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
#ifdef QUILLON_FUZZ_KEYED
  rsa_key* key = fuzz::LoadFuzzPublicKey();
  g_sandbox = new fuzz::Sandbox("archive-keyed");
#else
  rsa_key* key = nullptr;
  g_sandbox = new fuzz::Sandbox("archive");
#endif
  g_sandbox->AllowProgram(kUnpack200StandIn);
  g_context = new ArchiveContext(
      PipelineArchiveContext(key, [](const std::string& packed, const std::string& unpacked) {
        g_tool_ran = true;
        RunAndWait({kUnpack200StandIn, packed, unpacked});
      }));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_sandbox->FreshTarget();
  g_tool_ran = false;
  ArchiveOutcome outcome = ExtractInput(data, size);
  size_t left = g_sandbox->Check({});
  if (MustEndRun(outcome) && left != 0) {
    fuzz::Fail("a rejected archive (" +
               std::string(outcome == ArchiveOutcome::kBadSignature ? "failed verification"
                                                                    : "failed write") +
               ") left " + std::to_string(left) + " entries in the target folder");
  }
  if (g_tool_ran && outcome != ArchiveOutcome::kOk) {
    fuzz::Fail("a packed entry was expanded for an archive that is not known good");
  }
  if (g_context->public_key && outcome == ArchiveOutcome::kDamaged) {
    fuzz::Fail("a damaged archive passed as damaged while a key is set");
  }
  return 0;
}
