#include "extractor/tail.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "archive/digest.h"
#include "archive/record_stream.h"
#include "extractor/jre_name_override.h"
#include "extractor/log_value.h"
#include "extractor/tail_format.h"
#include "platform/unique_fd.h"
#include "stream/file_reader.h"
#include "util/folder.h"
#include "util/helpers.h"
#include "util/logging.h"
#include "util/run_failure.h"

namespace {

// The markers are kept masked; each byte is unmasked with a key read at run time, so neither the
// compiler nor the linker can lay the plain marker down as one run of bytes.
volatile unsigned char g_marker_key = 0xa5;

constexpr unsigned char kMaskedParamsMarker[kParamsMarkerLength] = {
    0xfc, 0x18, 0x6c, 0xf7, 0x0f, 0x90, 0x08, 0x1e, 0xb5, 0x4a, 0x7b, 0xc2, 0x89, 0xe2, 0x45, 0x10,
    0x71, 0x27, 0xba, 0x24, 0xf7, 0x04, 0xa7, 0xe1, 0x8f, 0x4e, 0x0f, 0xde, 0xdc, 0x9e, 0x36, 0xe0,
    0x0b, 0x77, 0xac, 0xdf, 0x9b, 0x8a, 0x8b, 0x5f, 0x5a, 0xb8, 0x55, 0x3e, 0xbc, 0xd9, 0xb0, 0x1d,
    0xbb, 0xc8, 0x63, 0xb5, 0xe4, 0xdb, 0xf9, 0x48, 0xf4, 0x14, 0xbc, 0xb9, 0x99, 0x47, 0x31, 0x7d,
};

constexpr unsigned char kMaskedTailMarker[kTailMarkerLength] = {
    0xb8, 0xe6, 0x8f, 0xf5, 0xfe, 0xdf, 0xba, 0xc1, 0x86, 0xe2, 0x84, 0x81, 0xb2, 0x97, 0x99, 0xf5,
    0x84, 0xc9, 0xa1, 0xc3, 0x8c, 0xf9, 0x8c, 0xde, 0xae, 0xfe, 0xbc, 0x96, 0x8a, 0xea, 0xaa, 0xe8,
    0x82, 0xfd, 0xbd, 0x81, 0xb0, 0x9c, 0xeb, 0xdc, 0x8e, 0xd3, 0xb0, 0xfc, 0x98, 0xf2, 0xec, 0xa5,
    0xb4, 0x8c, 0xa0, 0xc0, 0x8e, 0xb5, 0xd5, 0xc3, 0xfb, 0x88, 0xe5, 0xc5, 0xd0, 0xe6, 0x95, 0xad,
    0xc4, 0xef, 0xd1, 0xdb, 0xe5, 0xbe, 0xf6, 0x9e, 0xf3, 0xe3, 0x92, 0xbb, 0xee, 0x89, 0xd7, 0xfc,
    0x95, 0xe1, 0x9f, 0x99, 0x8a, 0xe1, 0xdd, 0x8e, 0x83, 0xc0, 0xd4, 0xd4, 0x9c, 0xd6, 0x80, 0x86,
    0xb5, 0xb1, 0xf4, 0x81, 0x94, 0xd5, 0xb5, 0xef, 0xa8, 0xa0, 0xf2, 0x8f, 0xa3, 0xaf, 0xf6, 0x84,
    0xe8, 0x89, 0xb6, 0xa5, 0x93, 0x8c, 0xbf, 0xd1, 0xe2, 0x88, 0xbf, 0xf0, 0x89, 0x8a, 0xe7, 0xc6,
};

std::vector<unsigned char> Unmask(const unsigned char* masked, int length) {
  std::vector<unsigned char> marker(length);
  for (int i = 0; i < length; ++i) marker[i] = masked[i] ^ g_marker_key;
  return marker;
}

// Goes on with a marker search over the next bytes of the file, *matched marker bytes matched so
// far. Returns how many bytes were used: up to and including the marker's last byte when
// *matched reaches length, otherwise all of them.
size_t ScanForMarker(const unsigned char* bytes, size_t size, const unsigned char* marker,
                     int length, int* matched) {
  int k = *matched;
  size_t i = 0;
  while (i < size && k < length) {
    if (k == 0) {
      // Bytes other than the marker's first leave the count at 0; memchr passes them quickly.
      const void* first = std::memchr(bytes + i, marker[0], size - i);
      if (first == nullptr) {
        i = size;
        break;
      }
      i = static_cast<size_t>(static_cast<const unsigned char*>(first) - bytes) + 1;
      k = 1;
    } else {
      // The byte that breaks a partial match is used up; it is not tried as a new start.
      k = bytes[i++] == marker[k] ? k + 1 : 0;
    }
  }
  *matched = k;
  return i;
}

std::atomic<bool> g_force_spawn{false};
std::atomic<int32_t> g_splash_buffer{0};

// The files the two streams come from, named when a stream turns out to be damaged. Runner
// thread only, like everything that reads the streams.
std::string g_params_path;
std::string g_tail_path;

void DamagedParams(const char* field) {
  LogAlert("Damaged params file %s: it ends before its field \"%s\". Cannot run!\n",
           g_params_path.c_str(), field);
  NoteRunFailure(FailureRemedy::kReinstall,
                 "This copy is damaged: its settings file %s is cut short", g_params_path.c_str());
}

void DamagedTail(const char* field) {
  LogAlert("Damaged tail %s: it ends before its field \"%s\". Cannot run!\n", g_tail_path.c_str(),
           field);
  NoteRunFailure(FailureRemedy::kReinstall, "This copy is damaged: %s is cut short",
                 g_tail_path.c_str());
}

// Where ReadTail puts each field of kTailFields.
constexpr std::optional<std::string> TailInfo::*kTailInfoFields[kTailFieldCount] = {
    &TailInfo::appName,           &TailInfo::appVersion,
    &TailInfo::jreVersion,        &TailInfo::guVersion,
    &TailInfo::minSplashMs,       &TailInfo::signaturePublicKey,
    &TailInfo::canOverrideSplash, &TailInfo::installType,
    &TailInfo::silentParameter,   &TailInfo::requiredJavaVersion,
    &TailInfo::updateUrl,         &TailInfo::skipSystemJre,
};

void DecodeSplashImage(const std::string& value, DynamicSettings* settings) {
  LogMessage("[DynProps] Splash Image is %s\n", ValueForLog(value).c_str());
  LogMessage("[DynProps] Base64 decoding image...\n");
  std::vector<unsigned char> decoded;
  if (Base64Decode(value.c_str(), value.size(), &decoded)) {
    settings->splashImage = std::move(decoded);
  } else {
    settings->splashImage.reset();
  }
  LogMessage("[DynProps] Decode complete [image size is %d]\n",
             settings->splashImage ? static_cast<int>(settings->splashImage->size()) : 0);
}

void ApplyKnownProperty(const std::string& name, const std::string& value,
                        DynamicSettings* settings) {
  if (name == "update_url") {
    settings->dynamicUpdateUrl = value;
    LogMessage("[DynProps] Dynamic Update URL: %s\n", value.c_str());
  } else if (name == "wrapper_autotest") {
    settings->wrapperAutotest = true;
  } else if (name == "show_no_ui") {
    if (value == "true") settings->showNoUi = true;
  } else if (name == "force_spawn") {
    SetForceSpawnFlag(value == "true");
  } else if (name == "console_log") {
    settings->consoleLog = value != "false";
  } else if (name == "launch_app") {
    settings->launchApp = value == "true";
  } else if (name == "main_jar") {
    settings->mainJar = value;
  } else if (name == "main_class") {
    settings->mainClass = value;
  } else if (name == "splash_buffer") {
    if (!value.empty()) {
      int64_t pixels = TextToLong(value.c_str());
      if (pixels > INT32_MAX) pixels = INT32_MAX;
      if (pixels < INT32_MIN) pixels = INT32_MIN;
      SetSplashBufferValue(static_cast<int32_t>(pixels));
    }
  } else if (name == "splash_image") {
    DecodeSplashImage(value, settings);
  } else if (name == "jre_name") {
    // The params file lies outside the bundle's signature, and the name becomes part of folder
    // names and download URLs: only a plain name may replace the current one.
    if (JreNameAllowed(value)) {
      settings->jreName = value;
      LogMessage("[DynProps] JRE name from dynamic launch properties is %s\n", value.c_str());
    } else {
      LogMessage("[DynProps] Refusing JRE name [%s] from dynamic launch properties, keeping %s\n",
                 value.c_str(), settings->jreName.c_str());
    }
  }
}

}  // namespace

std::vector<unsigned char> ParamsMarker() {
  return Unmask(kMaskedParamsMarker, kParamsMarkerLength);
}

std::vector<unsigned char> TailMarker() {
  return Unmask(kMaskedTailMarker, kTailMarkerLength);
}

int64_t FindMarker(FILE* file, const unsigned char* marker, int length, const char* label) {
  // Blocks only where the file can be set back to the end of the marker afterwards.
  const off_t start = ftello(file);
  const size_t block_size = start >= 0 ? kMarkerSearchBlockSize : 1;
  std::vector<unsigned char> block(block_size);
  int64_t consumed = 0;
  int matched = 0;
  for (;;) {
    size_t size = std::fread(block.data(), 1, block_size, file);
    if (size == 0) break;
    size_t used = ScanForMarker(block.data(), size, marker, length, &matched);
    consumed += static_cast<int64_t>(used);
    if (matched == length) {
      if (used < size && fseeko(file, start + consumed, SEEK_SET) != 0) break;
      return consumed;
    }
  }
  LogMessage("Could not find marker: %s\n", label);
  return -1;
}

FILE* OpenRegularStream(const std::string& path, bool follow_link) {
  platform::UniqueFd fd;
  if (follow_link) {
    fd.reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
    if (fd) fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  } else {
    fd = OpenRegularPath(path);
  }
  if (!fd) return nullptr;
  FILE* file = fdopen(fd.get(), "rb");
  if (file != nullptr) fd.release();
  return file;
}

RingBuffer* OpenParamsStream(const std::string& exe_dir, const std::vector<unsigned char>& marker) {
  LogMessage("[Extractor] The executable dir is %s\n", exe_dir.c_str());
  std::string path = PathJoin(exe_dir, {"..", "Resources", "AppParams.excludefromsigning"});
  if (!FileExists(path)) {
    path = PathJoin(exe_dir, {"..", "Resources", "params.lproj", "locversion.plist"});
  }
  // Only a regular file is read: a FIFO or a device in its place must not hold the run.
  FILE* file = OpenRegularStream(path, false);
  if (file == nullptr) {
    LogMessage(
        "[Extractor] *********************** Failed to extract wrapper params - couldn't open "
        "params file\n");
    return nullptr;
  }
  if (FindMarker(file, marker.data(), static_cast<int>(marker.size()), "Params") == -1) {
    std::fclose(file);
    return nullptr;
  }
  g_params_path = path;
  return StartFileReader(file);
}

namespace {

// Reads exactly size bytes at offset; false when the file holds fewer.
[[nodiscard]] bool ReadAt(int fd, int64_t offset, size_t size, std::string* bytes) {
  bytes->assign(size, '\0');
  size_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, &(*bytes)[got], size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The next NUL-ended field of block from *at, of at most size - 1 bytes.
[[nodiscard]] bool NextField(const std::string& block, size_t* at, int size, std::string* field) {
  size_t end = block.find('\0', *at);
  if (end == std::string::npos || end - *at > static_cast<size_t>(size - 1)) return false;
  *field = block.substr(*at, end - *at);
  *at = end + 1;
  return true;
}

}  // namespace

bool ReadTailProperties(FILE* file, int64_t tail_start, TailProperties* properties,
                        std::string* problem) {
  properties->clear();
  const int fd = fileno(file);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *problem = strerror(errno);
    return false;
  }
  const int64_t footer =
      static_cast<int64_t>(kTailPropertiesLengthDigits + kTailPropertiesTrailerLength);
  std::string tail_end;
  if (st.st_size - footer < tail_start || !ReadAt(fd, st.st_size - footer, footer, &tail_end) ||
      tail_end.compare(kTailPropertiesLengthDigits, std::string::npos, kTailPropertiesTrailer) !=
          0) {
    return true;
  }
  const std::string digits = tail_end.substr(0, kTailPropertiesLengthDigits);
  const bool decimal = digits.find_first_not_of("0123456789") == std::string::npos;
  const int64_t length = decimal ? TextToLong(digits.c_str()) : -1;
  const int64_t block_start = st.st_size - footer - length;
  std::string block;
  if (length < 0 || static_cast<uint64_t>(length) > kMaxTailPropertiesBytes ||
      block_start < tail_start || !ReadAt(fd, block_start, static_cast<size_t>(length), &block)) {
    *problem = "its properties block does not lie whole within the tail";
    return false;
  }
  size_t at = 0;
  std::string count_text;
  if (!NextField(block, &at, kTailPropertiesCountField.size, &count_text) || count_text.empty() ||
      count_text.find_first_not_of("0123456789") != std::string::npos) {
    *problem = "its properties block has no count";
    return false;
  }
  const int64_t count = TextToLong(count_text.c_str());
  for (int64_t i = 0; i < count; ++i) {
    std::string name;
    std::string value;
    if (!NextField(block, &at, kTailPropertyNameField.size, &name) ||
        !NextField(block, &at, kTailPropertyValueField.size, &value)) {
      *problem = "its properties block ends before property " + std::to_string(i + 1) + " of " +
                 std::to_string(count);
      properties->clear();
      return false;
    }
    properties->emplace_back(std::move(name), std::move(value));
  }
  if (at != block.size()) {
    *problem = "its properties block holds more than its properties";
    properties->clear();
    return false;
  }
  return true;
}

std::string TailPropertiesBlock(const TailProperties& properties) {
  std::string block = std::to_string(properties.size());
  block.push_back('\0');
  for (const auto& [name, value] : properties) {
    block += name;
    block.push_back('\0');
    block += value;
    block.push_back('\0');
  }
  std::string length = std::to_string(block.size());
  return block + std::string(kTailPropertiesLengthDigits - length.size(), '0') + length +
         kTailPropertiesTrailer;
}

RingBuffer* OpenTailStream(const std::string& exe_path, const std::string& exe_dir,
                           const std::vector<unsigned char>& marker, TailProperties* properties) {
  static const char* kOpenFailed =
      "[Extractor] ************************* Failed to extract wrapper tail - couldn't open file "
      "%s\n";
  // The executable may be started through a link; what it leads to must be a regular file.
  FILE* file = OpenRegularStream(exe_path, true);
  if (file == nullptr) {
    LogMessage(kOpenFailed, exe_path.c_str());
    return nullptr;
  }
  std::string path = exe_path;
  if (FindMarker(file, marker.data(), static_cast<int>(marker.size()), "Tail") != -1) {
    LogMessage("[Extractor] Found tail marker\n");
  } else {
    std::fclose(file);
    LogMessage("[Extractor] The executable dir is %s\n", exe_dir.c_str());
    path = PathJoin(exe_dir, {"..", "Resources", "Tail"});
    LogMessage("[Extractor] No tail found. Trying %s\n", path.c_str());
    file = OpenRegularStream(path, false);
    if (file == nullptr) {
      LogMessage(kOpenFailed, path.c_str());
      return nullptr;
    }
  }
  g_tail_path = path;
  if (properties) {
    std::string problem;
    const off_t start = ftello(file);
    if (!ReadTailProperties(file, start < 0 ? 0 : start, properties, &problem)) {
      LogAlert("Damaged tail %s: %s. Cannot run!\n", path.c_str(), problem.c_str());
      NoteRunFailure(FailureRemedy::kReinstall, "This copy is damaged: %s: %s", path.c_str(),
                     problem.c_str());
      std::fclose(file);
      return nullptr;
    }
  }
  return StartFileReader(file);
}

bool ApplyDynamicProperties(RingBuffer* params, LaunchProps* list, DynamicSettings* settings) {
  // A damaged file stops the reading where it ends; the stage is done with the file by then.
  auto damaged = [params](const char* field) {
    DamagedParams(field);
    RingBuffer_close(params);
    return false;
  };
  // Read as text so that a missing count (the end of the stream) is told apart from a count of -1.
  std::optional<std::string> count_text =
      RbReadStringN(params, kParamsCountField.label, kParamsCountField.size, nullptr);
  if (!count_text) return damaged(kParamsCountField.label);
  int64_t count = TextToLong(count_text->c_str());

  LogMessage("\n");
  LogMessage("++++++++++++++++++++++++++++++++++++++++++++++++\n");
  LogMessage("+++ Processing %" PRId64 " dynamic properties\n", count);
  LogMessage("++++++++++++++++++++++++++++++++++++++++++++++++\n");

  for (int64_t i = 0; i < count; ++i) {
    std::optional<std::string> name =
        RbReadStringN(params, kParamNameField.label, kParamNameField.size, nullptr);
    if (!name) return damaged(kParamNameField.label);
    std::optional<std::string> value =
        RbReadStringN(params, kParamValueField.label, kParamValueField.size, nullptr);
    if (!value) return damaged(kParamValueField.label);
    // Shown whole up to 100 characters, as the params file's values always were.
    LogMessage("[DynProps] Dynamic Param %d: %s=[%s]\n", static_cast<int>(i), name->c_str(),
               ValueForLog(*value, 100).c_str());
    AddDynamicProperty(list, *name, *value);
    ApplyKnownProperty(*name, *value, settings);
  }

  RingBuffer_close(params);
  LogSectionEnd("Processing dynamic properties");
  DecideConsole(settings->consoleLog);
  return true;
}

std::optional<TailInfo> ReadTail(RingBuffer* tail) {
  TailInfo info;
  for (int i = 0; i < kTailFieldCount; ++i) {
    const TailField& field = kTailFields[i];
    std::optional<std::string> value = RbReadStringN(tail, field.label, field.size, nullptr);
    if (!value) {
      DamagedTail(field.label);
      return std::nullopt;
    }
    info.*kTailInfoFields[i] = std::move(*value);
  }
  return info;
}

namespace {

bool PresentAndNotEmpty(const std::optional<std::string>& field) {
  return field && !field->empty();
}

// False when a key is given and does not import.
[[nodiscard]] bool ImportTailPublicKey(const std::optional<std::string>& hex) {
  if (!hex) {
    LogMessage("[Extractor] Public key empty (no public key)\n");
    return true;
  }
  if (hex->empty()) {
    LogMessage("[Extractor] Public key length %d (no public key)\n", 0);
    return true;
  }
  std::vector<unsigned char> der(hex->size() / 2 + 2, 0);
  int length = HexToBytes(der.data(), static_cast<int>(der.size()), hex->c_str());
  LogMessage("[Extractor] Processed public key of length %d\n", length);
  LogMessage("[Extractor] Hex: %s\n", hex->c_str());
  rsa_key* key = ImportPublicKey(der.data(), static_cast<unsigned long>(length));
  if (key != nullptr) SetArchivePublicKey(key);
  // The handle is shown as the low 32 bits of the key object's address (0 when none).
  LogMessage("[Extractor] Public Key: %08X\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(key) & 0xffffffffu));
  if (key == nullptr) {
    LogAlert("The bundle's public key cannot be imported\n");
    NoteRunFailure(FailureRemedy::kReinstall,
                   "This copy is damaged: its public key cannot be imported");
  }
  return key != nullptr;
}

}  // namespace

TailOutcome ApplyTail(const TailInfo& tail, const DynamicSettings& settings,
                      const std::vector<std::string>& user_args, LaunchProps* list) {
  TailOutcome outcome;
  if (PresentAndNotEmpty(tail.requiredJavaVersion)) {
    LogMessage("[Extractor] Required Java version %s\n", tail.requiredJavaVersion->c_str());
  }
  if (PresentAndNotEmpty(tail.skipSystemJre)) LogMessage("[Extractor] Skipping System JRE\n");

  std::string static_url = tail.updateUrl.value_or("");
  if (static_url == "D") {
    outcome.updateUrlIsDynamic = true;
    if (!settings.dynamicUpdateUrl) {
      LogMessage("[Extractor] The params file gives no update_url: the update URL is empty\n");
    }
    outcome.updateUrl = settings.dynamicUpdateUrl.value_or("");
    LogMessage("[Extractor] Will use Dynamic Update URL: %s\n", outcome.updateUrl.c_str());
  } else {
    outcome.updateUrl = static_url;
    LogMessage("[Extractor] Will use Static Update URL: %s\n", outcome.updateUrl.c_str());
  }

  outcome.silent = settings.showNoUi;
  if (!outcome.silent && PresentAndNotEmpty(tail.silentParameter)) {
    for (const std::string& argument : user_args) {
      if (argument == *tail.silentParameter) outcome.silent = true;
    }
  }
  LogMessage("[Extractor] Is silent install is %d\n", outcome.silent ? 1 : 0);

  LogSectionEnd("Extracting tail");
  LogMessage("[Extractor] Setting up static properties\n");
  const std::pair<const char*, const std::optional<std::string>*> statics[] = {
      {"update_url", &tail.updateUrl},
      {"install_type", &tail.installType},
      {"min_splash_ms", &tail.minSplashMs},
      {"qnsig_public_key", &tail.signaturePublicKey},
      {"can_override_splash", &tail.canOverrideSplash},
      {"app_name", &tail.appName},
      {"wrapper_app_version", &tail.appVersion},
      {"wrapper_gu_version", &tail.guVersion},
      {"silent_parameter", &tail.silentParameter},
      {"java_version", &tail.requiredJavaVersion},
      {"skip_system_jre", &tail.skipSystemJre},
  };
  for (const auto& [name, value] : statics) AddStaticProperty(list, name, value->value_or(""));
  if (outcome.silent) AddStaticProperty(list, "show_no_ui", "true");

  outcome.keyRefused = !ImportTailPublicKey(tail.signaturePublicKey);
  return outcome;
}

namespace {

// OverrideSplashImage with the folder that holds the target, or null when it cannot be opened.
void OverrideSplashImageIn(const std::optional<std::string>& can_override,
                           const std::optional<std::vector<unsigned char>>& image,
                           const Folder* folder, const std::string& name,
                           const std::string& target) {
  if (!can_override || *can_override != "1") return;
  LogMessage("[Extractor] Authorised to override the splash image.\n");
  LogMessage("[Extractor] DynamicSplash is %d, size is %d\n", image ? 1 : 0,
             image ? static_cast<int>(image->size()) : 0);
  if (!image || image->empty()) return;
  LogMessage("[Extractor] Overwriting splash image at %s\n", target.c_str());

  // The image goes under a name of its own, created new in the opened folder, and is then
  // renamed over the target: a name opened as it stands could be a planted link leading the
  // bytes to some other file, and a link at the target is replaced, never written through.
  const std::string partial =
      name + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(NowMillis());
  platform::UniqueFd fd =
      folder ? folder->CreateFile(partial, 0644, O_WRONLY, false) : platform::UniqueFd();
  const bool created = static_cast<bool>(fd);
  bool written = created;
  for (size_t done = 0; written && done < image->size();) {
    ssize_t put = write(fd.get(), image->data() + done, image->size() - done);
    if (put < 0 && errno == EINTR) continue;
    written = put > 0;
    if (written) done += static_cast<size_t>(put);
  }
  written = created && fd.Close() && written;
  if (!written || folder->Rename(partial, *folder, name, platform::RenameMode::kReplace) != 0) {
    // A partial that stays is never read: only the image's own name is.
    if (created) (void)folder->RemoveFile(partial);
    LogMessage("[Extractor] Unable to write the splash image at %s; keeping the native one\n",
               target.c_str());
  }
}

}  // namespace

void OverrideSplashImage(const std::optional<std::string>& can_override,
                         const std::optional<std::vector<unsigned char>>& image,
                         const Folder& folder, const std::string& name) {
  OverrideSplashImageIn(can_override, image, &folder, name, folder.PathOf(name));
}

void OverrideSplashImage(const std::optional<std::string>& can_override,
                         const std::optional<std::vector<unsigned char>>& image,
                         const std::string& target) {
  std::string name;
  std::optional<Folder> folder = Folder::OpenParentOf(target, &name);
  OverrideSplashImageIn(can_override, image, folder ? &*folder : nullptr, name, target);
}

bool ForceSpawnFlag() {
  return g_force_spawn.load();
}
void SetForceSpawnFlag(bool force_spawn) {
  g_force_spawn.store(force_spawn);
}
int32_t SplashBufferValue() {
  return g_splash_buffer.load();
}
void SetSplashBufferValue(int32_t pixels) {
  g_splash_buffer.store(pixels);
}
