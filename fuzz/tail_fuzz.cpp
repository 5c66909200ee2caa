// The tail reader on arbitrary files: OpenTailStream (marker search in the executable, else the
// bundle's Resources/Tail), ReadTail and ApplyTail, then the announced archive records with
// ExtractSingleEntry into a fresh target folder, with the wrapper's own archive context, as the
// Extractor consumes them. In the fuzzer's own process: the readers report a short tail (the
// wrapper's driver then ends the run with status 1) and the records their outcomes, so a run
// that ends the process is a crash like any other.
//
// The input is written both as the executable and as Resources/Tail, so an input without the
// marker is read from its first byte. A model reads the twelve fields by the format's rules
// (the sizes of extractor/tail_format.h); after every input:
//   - ReadTail refused the tail exactly when the model finds it shorter than its twelve
//     fields, and returned exactly the model's fields when it holds them;
//   - nothing was created, changed or removed outside the target folder, no program but chmod
//     and the stand-in unpack200 ran, no link appeared, and a nested archive that failed its
//     check left the target folder empty (harness/sandbox.h).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "archive/unarchiver.h"
#include "extractor/archive_context.h"
#include "extractor/launch_props.h"
#include "extractor/tail.h"
#include "extractor/tail_format.h"
#include "harness/bundle_files.h"
#include "harness/report.h"
#include "harness/sandbox.h"
#include "harness/stream_model.h"
#include "stream/file_reader.h"

namespace {

fuzz::Sandbox* g_sandbox = nullptr;
fuzz::BundleFiles g_bundle;

constexpr char kUnpack200StandIn[] = "/bin/false";
constexpr char kSilentArgument[] = "-quiet";

std::optional<std::vector<std::string>> ReadModel(const std::string& file) {
  std::optional<size_t> start = fuzz::ModelFindMarker(file, TailMarker());
  fuzz::ModelFields fields(file, start.value_or(0));
  std::vector<std::string> values;
  for (const TailField& field : kTailFields) {
    std::optional<std::string> value = fields.Read(field.size);
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  return values;
}

// Checks the fields ReadTail returned against the model's.
void CheckFields(const TailInfo& tail, const std::vector<std::string>& model) {
  const std::optional<std::string>* read[kTailFieldCount] = {
      &tail.appName,           &tail.appVersion,
      &tail.jreVersion,        &tail.guVersion,
      &tail.minSplashMs,       &tail.signaturePublicKey,
      &tail.canOverrideSplash, &tail.installType,
      &tail.silentParameter,   &tail.requiredJavaVersion,
      &tail.updateUrl,         &tail.skipSystemJre};
  for (int i = 0; i < kTailFieldCount; ++i) {
    if (!read[i]->has_value() || **read[i] != model[static_cast<size_t>(i)]) {
      fuzz::Fail(std::string("tail field ") + kTailFields[i].label + " differs from the model's");
    }
  }
}

// The records in the order the Extractor takes them (GU, JRE, application), until one does not
// extract. A record that fails its check or cannot be written must leave the target folder as
// it found it: what the records before it made stays, and nothing of its own.
void ExtractRecords(RingBuffer* stream, const TailInfo& tail) {
  int records = (tail.guVersion->empty() ? 0 : 4) + (tail.jreVersion->empty() ? 0 : 1) +
                (tail.appVersion->empty() ? 0 : 2);
  const ArchiveContext context = RunArchiveContext();  // the tail's key, once ApplyTail set it
  for (int i = 0; i < records; ++i) {
    const fuzz::TreeContents before = g_sandbox->TargetContents();
    EntryOutcome outcome = ExtractSingleEntry(stream, g_sandbox->target(), context);
    if (MustEndRun(outcome) && g_sandbox->TargetContents() != before) {
      fuzz::Fail(
          std::string("record ") + std::to_string(i + 1) +
          (outcome == EntryOutcome::kBadSignature ? " failed its check" : " could not be written") +
          " and did not leave the target folder as it found it");
    }
    if (outcome != EntryOutcome::kExtracted) break;
  }
}

// Stops the stage that fed the buffer and releases it.
void Release(RingBuffer* stream) {
  if (!stream) return;
  RingBuffer_close(stream);
  JoinFileReader(stream);
  RingBuffer_free(stream);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_sandbox = new fuzz::Sandbox("tail");
  g_bundle = fuzz::MakeBundleFiles(g_sandbox->root());
  SetUnpack200Path(kUnpack200StandIn);
  g_sandbox->AllowProgram(kUnpack200StandIn);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteInputFile(g_bundle.executable, data, size);
  fuzz::WriteInputFile(g_bundle.resources + "/Tail", data, size);
  g_sandbox->FreshTarget();
  const std::optional<std::vector<std::string>> model =
      ReadModel(std::string(reinterpret_cast<const char*>(data), size));
  SetArchivePublicKey(nullptr);
  RingBuffer* stream = nullptr;
  std::optional<TailInfo> tail;
  {
    fuzz::Audit audit;
    stream = OpenTailStream(g_bundle.executable, g_bundle.exe_dir, TailMarker());
    tail = stream ? ReadTail(stream) : std::nullopt;
    if (tail.has_value() != model.has_value()) {
      fuzz::Fail(tail ? "ReadTail took a tail shorter than its twelve fields"
                      : "ReadTail refused a tail that holds its twelve fields");
    }
    if (tail) {
      CheckFields(*tail, *model);
      LaunchProps list = LaunchPropsCreate();
      DynamicSettings settings;
      ApplyTail(*tail, settings, {kSilentArgument}, &list);
      ExtractRecords(stream, *tail);
    }
  }
  Release(stream);
  // The key ApplyTail imported is the run's; this input's run is over.
  RsaKeyPtr key(ArchivePublicKey());
  SetArchivePublicKey(nullptr);
  g_sandbox->Check({"Fuzz.app"});
  return 0;
}
