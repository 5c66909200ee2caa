// The params file reader on arbitrary files: OpenParamsStream (marker search, FileReader stage)
// and ApplyDynamicProperties, in the fuzzer's own process: the readers report a damaged file
// (the wrapper's driver then ends the run with status 1), so a run that ends the process is a
// crash like any other.
//
// The input is the bundle's Resources/AppParams.excludefromsigning. A model reads the same bytes
// by the format's rules (the field sizes of extractor/tail_format.h); after every input:
//   - the readers reported a damaged file (the run's status 1) exactly when the model finds no
//     marker or the file ends before the count or one of the announced pairs;
//   - the launch property list holds exactly the model's pairs ("qndyna_" + name, the value, 0x04
//     for an empty one), as far as they fit, and is well formed;
//   - the settings follow the last occurrence of each known name; a JRE name taken from the file
//     is a plain name (no separator, not . or ..);
//   - nothing was written anywhere (harness/sandbox.h).
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "archive/record_stream.h"
#include "extractor/launch_props.h"
#include "extractor/tail.h"
#include "extractor/tail_format.h"
#include "harness/bundle_files.h"
#include "harness/report.h"
#include "harness/sandbox.h"
#include "harness/stream_model.h"
#include "stream/file_reader.h"
#include "util/helpers.h"

namespace {

fuzz::Sandbox* g_sandbox = nullptr;
fuzz::BundleFiles g_bundle;

struct ModelParams {
  bool damaged = false;  // the run ends with status 1
  std::vector<std::pair<std::string, std::string>> pairs;
};

ModelParams ReadModel(const std::string& file) {
  ModelParams model;
  std::optional<size_t> start = fuzz::ModelFindMarker(file, ParamsMarker());
  if (!start) {
    model.damaged = true;
    return model;
  }
  fuzz::ModelFields fields(file, *start);
  std::optional<std::string> count = fields.Read(kParamsCountField.size);
  if (!count) {
    model.damaged = true;
    return model;
  }
  int64_t n = fuzz::ModelFields::Number(*count);
  for (int64_t i = 0; i < n; ++i) {
    std::optional<std::string> name = fields.Read(kParamNameField.size);
    std::optional<std::string> value = name ? fields.Read(kParamValueField.size) : std::nullopt;
    if (!value) {
      model.damaged = true;
      return model;
    }
    model.pairs.emplace_back(*name, *value);
  }
  return model;
}

void CheckList(const LaunchProps& list, const ModelParams& model) {
  size_t length = LaunchPropsLength(list);
  if (length + 1 >= list.bytes.size() || list.bytes[length] != 0 || list.bytes[length + 1] != 0) {
    fuzz::Fail("the launch property list does not end in two NUL bytes within its buffer");
  }
  // The model's list, with the same rule for a pair that does not fit: refused whole.
  std::vector<std::string> expected;
  size_t used = 0;  // length of the model's list
  for (const auto& [name, value] : model.pairs) {
    std::string key = "qndyna_" + name;
    std::string stored = value.empty() ? std::string(1, '\x04') : value;
    size_t offset = used > 0 ? used + 1 : 0;
    if (offset + key.size() + 1 + stored.size() + 2 > list.bytes.size()) continue;
    expected.push_back(key);
    expected.push_back(stored);
    used = offset + key.size() + 1 + stored.size();
  }
  if (LaunchPropsStrings(list) != expected) {
    fuzz::Fail("the launch property list differs from the params file's pairs");
  }
}

void CheckSettings(const DynamicSettings& settings, const ModelParams& model) {
  std::optional<std::string> update_url;
  bool autotest = false, show_no_ui = false, force_spawn = false;
  int32_t splash_buffer = 0;
  std::optional<size_t> splash_bytes;
  for (const auto& [name, value] : model.pairs) {
    if (name == "update_url") update_url = value;
    if (name == "wrapper_autotest") autotest = true;
    if (name == "show_no_ui" && value == "true") show_no_ui = true;
    if (name == "force_spawn") force_spawn = value == "true";
    if (name == "splash_buffer" && !value.empty()) {
      int64_t pixels = fuzz::ModelFields::Number(value);
      splash_buffer = static_cast<int32_t>(pixels > INT32_MAX   ? INT32_MAX
                                           : pixels < INT32_MIN ? INT32_MIN
                                                                : pixels);
    }
    if (name == "splash_image") {
      if (value.size() % 4 != 0) {
        splash_bytes.reset();
      } else {
        size_t n = value.size() / 4 * 3;
        if (!value.empty() && value.back() == '=') --n;
        if (value.size() > 1 && value[value.size() - 2] == '=') --n;
        splash_bytes = n;
      }
    }
  }
  if (settings.dynamicUpdateUrl != update_url) fuzz::Fail("dynamicUpdateUrl is not the last one");
  if (settings.wrapperAutotest != autotest) fuzz::Fail("wrapperAutotest is wrong");
  if (settings.showNoUi != show_no_ui) fuzz::Fail("showNoUi is wrong");
  if (ForceSpawnFlag() != force_spawn) fuzz::Fail("the force-spawn flag is not the last value");
  if (SplashBufferValue() != splash_buffer) fuzz::Fail("the splash buffer value is wrong");
  if (settings.splashImage.has_value() != splash_bytes.has_value() ||
      (splash_bytes && settings.splashImage->size() != *splash_bytes)) {
    fuzz::Fail("the splash image is not the last value's decoding");
  }
  const std::string& jre = settings.jreName;
  if (jre.empty() || jre == "." || jre == ".." || jre.find('/') != std::string::npos) {
    fuzz::Fail("the params file set the JRE name to a path: " + jre);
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
  g_sandbox = new fuzz::Sandbox("params");
  g_bundle = fuzz::MakeBundleFiles(g_sandbox->root());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::WriteInputFile(g_bundle.resources + "/AppParams.excludefromsigning", data, size);
  const ModelParams model = ReadModel(std::string(reinterpret_cast<const char*>(data), size));
  // The process-wide settings start as a run finds them.
  SetForceSpawnFlag(false);
  SetSplashBufferValue(0);
  LaunchProps list = LaunchPropsCreate();
  DynamicSettings settings;
  bool read = false;
  RingBuffer* params = nullptr;
  {
    fuzz::Audit audit;
    params = OpenParamsStream(g_bundle.exe_dir, ParamsMarker());
    read = params != nullptr && ApplyDynamicProperties(params, &list, &settings);
  }
  Release(params);
  if (read == model.damaged) {
    fuzz::Fail(read ? "the params reader took a damaged params file"
                    : "the params reader refused a params file that holds every field");
  }
  if (read) {
    CheckList(list, model);
    CheckSettings(settings, model);
  }
  g_sandbox->Check({"Fuzz.app"});
  return 0;
}
