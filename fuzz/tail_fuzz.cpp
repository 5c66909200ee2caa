// The tail reader on arbitrary files: OpenTailStream (marker search in the executable, else the
// bundle's Resources/Tail), ReadTail and ApplyTail, then the announced archive records with
// ExtractSingleEntry into a fresh target folder, as the Extractor consumes them. Each input runs
// in a child: a damaged tail, a record that cannot be written and a nested archive that fails its
// check end the process by design.
//
// The input is written both as the executable and as Resources/Tail, so an input without the
// marker is read from its first byte. A model reads the twelve fields by the format's rules;
// after every input:
//   - the process ended with status 1 whenever the model finds the tail shorter than its twelve
//     fields, and ReadTail returned exactly the model's fields when it holds them;
//   - nothing was created, changed or removed outside the target folder, no program but chmod
//     and the stand-in unpack200 ran, no link appeared, and a failed nested archive left the
//     target folder empty (harness/sandbox.h).
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "archive/unarchiver.h"
#include "extractor/launch_props.h"
#include "extractor/tail.h"
#include "harness/bundle_files.h"
#include "harness/child_run.h"
#include "harness/failed_archive.h"
#include "harness/sandbox.h"
#include "harness/stream_model.h"

namespace {

fuzz::Sandbox* g_sandbox = nullptr;
fuzz::BundleFiles g_bundle;

constexpr char kUnpack200StandIn[] = "/bin/false";
constexpr char kSilentArgument[] = "-quiet";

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
  for (int i = 0; i < records; ++i) {
    if (ExtractSingleEntry(stream, g_sandbox->target()) != 0) break;
  }
  RingBuffer_close(stream);
  return 0;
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
  fuzz::ExpectCleanEnd(child, {0}, {1});
  if (child.end == fuzz::ChildEnd::kExited && model &&
      child.log.find("[Extractor] Setting up static properties\n") == std::string::npos) {
    fuzz::Fail("the tail reader ended the process on a tail that holds its twelve fields", &child);
  }
  size_t left = g_sandbox->Check({"Fuzz.app"}, child);
  if (fuzz::EndedByRejectedArchive(child) && left != 0) {
    fuzz::Fail(
        "a failed nested archive left " + std::to_string(left) + " entries in the target folder",
        &child);
  }
  return 0;
}
