// The tail reader on arbitrary files: OpenTailStream (marker search in the executable, else the
// bundle's Resources/Tail), ReadTail and ApplyTail, then the announced archive records with
// ExtractSingleEntry into a fresh target folder, with the wrapper's own archive context, as the
// Extractor consumes them. Each input runs in a child: a damaged tail ends the process by
// design. The records never do: they report their outcome, and the child returns it.
//
// The input is written both as the executable and as Resources/Tail, so an input without the
// marker is read from its first byte. A model reads the twelve fields by the format's rules;
// after every input:
//   - the process ended (with status 1) exactly when the model finds the tail shorter than its
//     twelve fields, and ReadTail returned exactly the model's fields when it holds them;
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
#include "harness/bundle_files.h"
#include "harness/child_run.h"
#include "harness/sandbox.h"
#include "harness/stream_model.h"

namespace {

fuzz::Sandbox* g_sandbox = nullptr;
fuzz::BundleFiles g_bundle;

constexpr char kUnpack200StandIn[] = "/bin/false";
constexpr char kSilentArgument[] = "-quiet";

// What the child returns: the records ended whole or damaged (the Extractor's alert), a record
// failed its check, a record could not be written.
constexpr int kRecordsRead = 0;
constexpr int kRecordRejected = 2;
constexpr int kRecordUnwritable = 3;

// The twelve fields with the sizes they are read with.
constexpr int kFieldSizes[12] = {1024, 1024, 1024, 1024, 1024, 8192,
                                 1024, 1024, 1024, 1024, 5000, 2};

std::optional<std::vector<std::string>> ReadModel(const std::string& file) {
  std::optional<size_t> start = fuzz::ModelFindMarker(file, TailMarker());
  fuzz::ModelFields fields(file, start.value_or(0));
  std::vector<std::string> values;
  for (int n : kFieldSizes) {
    std::optional<std::string> value = fields.Read(n);
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  return values;
}

int ReadTailAndRecords(const uint8_t* data, size_t size) {
  fuzz::Audit audit;
  std::optional<std::vector<std::string>> model =
      ReadModel(std::string(reinterpret_cast<const char*>(data), size));
  RingBuffer* stream = OpenTailStream(g_bundle.executable, g_bundle.exe_dir, TailMarker());
  std::optional<TailInfo> read_tail = stream ? ReadTail(stream) : std::nullopt;
  // The readers report a short tail; the wrapper's driver then ends the run with status 1.
  if (!read_tail) exit(1);
  TailInfo tail = *read_tail;
  if (!model) fuzz::Fail("ReadTail returned from a tail shorter than its twelve fields");
  const std::optional<std::string>* read[12] = {&tail.appName,           &tail.appVersion,
                                                &tail.jreVersion,        &tail.guVersion,
                                                &tail.minSplashMs,       &tail.signaturePublicKey,
                                                &tail.canOverrideSplash, &tail.installType,
                                                &tail.silentParameter,   &tail.requiredJavaVersion,
                                                &tail.updateUrl,         &tail.skipSystemJre};
  for (int i = 0; i < 12; ++i) {
    if (!read[i]->has_value() || **read[i] != (*model)[i]) {
      fuzz::Fail("tail field " + std::to_string(i + 1) + " differs from the model's");
    }
  }

  LaunchProps list = LaunchPropsCreate();
  DynamicSettings settings;
  ApplyTail(tail, settings, {kSilentArgument}, &list);

  // The records in the order the Extractor takes them: GU, JRE, application.
  int records = (tail.guVersion->empty() ? 0 : 4) + (tail.jreVersion->empty() ? 0 : 1) +
                (tail.appVersion->empty() ? 0 : 2);
  const ArchiveContext context = RunArchiveContext();  // the tail's key, once ApplyTail set it
  int result = kRecordsRead;
  for (int i = 0; i < records; ++i) {
    EntryOutcome outcome = ExtractSingleEntry(stream, g_sandbox->target(), context);
    if (outcome == EntryOutcome::kBadSignature) result = kRecordRejected;
    if (outcome == EntryOutcome::kCannotWrite) result = kRecordUnwritable;
    if (outcome != EntryOutcome::kExtracted) break;
  }
  RingBuffer_close(stream);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_sandbox = new fuzz::Sandbox("tail");
  g_bundle = fuzz::MakeBundleFiles(g_sandbox->root());
  SetUnpack200Path(kUnpack200StandIn);
  g_sandbox->AllowProgram(kUnpack200StandIn);
  fuzz::StartChildServer(ReadTailAndRecords);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteInputFile(g_bundle.executable, data, size);
  fuzz::WriteInputFile(g_bundle.resources + "/Tail", data, size);
  g_sandbox->FreshTarget();
  std::optional<std::vector<std::string>> model =
      ReadModel(std::string(reinterpret_cast<const char*>(data), size));
  fuzz::ChildResult child = fuzz::RunInChild(data, size);
  fuzz::ExpectCleanEnd(child, {kRecordsRead, kRecordRejected, kRecordUnwritable}, {1});
  if (child.end == fuzz::ChildEnd::kExited && model) {
    fuzz::Fail("the process ended on a tail that holds its twelve fields", &child);
  }
  size_t left = g_sandbox->Check({"Fuzz.app"}, &child.log);
  if (child.end == fuzz::ChildEnd::kReturned && child.status == kRecordRejected && left != 0) {
    fuzz::Fail(
        "a failed nested archive left " + std::to_string(left) + " entries in the target folder",
        &child);
  }
  return 0;
}
