#include "pack/tail_writer.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "archive/record_stream.h"
#include "extractor/tail.h"
#include "extractor/tail_format.h"
#include "pack/cli.h"

namespace pack {

namespace {

std::string FromHex(const char* hex) {
  std::string bytes;
  for (const char* p = hex; p[0] != '\0' && p[1] != '\0'; p += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
  }
  return bytes;
}

// A field as the wrapper reads it: at most size - 1 bytes fit before the reader cuts it.
void WriteField(std::string* out, const TailField& field, const std::string& text) {
  const size_t most = static_cast<size_t>(field.size) - 1;
  if (text.size() > most) {
    throw std::invalid_argument(std::string(field.label) + " holds " + std::to_string(text.size()) +
                                " bytes; the wrapper reads at most " + std::to_string(most));
  }
  WriteString(out, text);
}

// Which member of TailFields each field of kTailFields comes from.
constexpr std::string TailFields::*kTailFieldMembers[kTailFieldCount] = {
    &TailFields::appName,           &TailFields::appVersion,
    &TailFields::jreVersion,        &TailFields::guVersion,
    &TailFields::minSplashMs,       &TailFields::signaturePublicKey,
    &TailFields::canOverrideSplash, &TailFields::installType,
    &TailFields::silentParameter,   &TailFields::requiredJavaVersion,
    &TailFields::updateUrl,         &TailFields::skipSystemJre,
};

// Whole stream after the prefix: padding when the prefix ends in a partial match, then marker.
std::string WithMarker(const std::string& prefix, const std::string& marker) {
  return prefix + MarkerPadding(prefix, marker) + marker;
}

}  // namespace

const std::string& ParamsMarkerBytes() {
  static const std::string marker = FromHex(
      "59bdc952aa35adbb10efde672c47e0b5d4821f8152a102442aebaa7b793b9345aed2097a3e2f2efaff1df09b197c"
      "15b81e6dc610417e5ced51b1191c3ce294d8");
  return marker;
}

const std::string& TailMarkerBytes() {
  static const std::string marker = FromHex(
      "1d432a505b7a1f642347212417323c50216c0466295c297b0b5b19332f4f0f4d2758182415394e792b761559"
      "3d574900112905652b1070665e2d406075433008614a747e401b533b5646371e4b2c725930443a3c2f44782b"
      "2665717139732523101451243170104a0d05572a060a53214d2c130036291a74472d1a552c2f4263");
  return marker;
}

std::string MarkerPadding(const std::string& prefix, const std::string& marker) {
  size_t matched = 0;
  for (char c : prefix) {
    matched = (c == marker[matched]) ? matched + 1 : 0;
    if (matched == marker.size()) {
      throw std::invalid_argument("the bytes ahead of the marker already hold the marker");
    }
  }
  if (matched == 0) return "";
  // Any byte that does not continue the partial match drops it, and the search is not restarted
  // on that byte, so the marker that follows is matched from its first byte.
  return std::string(1, static_cast<char>(marker[matched] ^ 0xff));
}

std::string ParamsFileBytes(const std::vector<Param>& params, const std::string& prefix) {
  std::string bytes = WithMarker(prefix, ParamsMarkerBytes());
  WriteNumber(&bytes, static_cast<int64_t>(params.size()));
  for (const Param& param : params) {
    WriteField(&bytes, kParamNameField, param.first);
    WriteField(&bytes, kParamValueField, param.second);
  }
  return bytes;
}

void WriteParamsFile(const std::string& path, const std::vector<Param>& params,
                     const std::string& prefix) {
  WriteWholeFile(path, ParamsFileBytes(params, prefix));
}

TailProperties SiteRuleProperties(const SiteRuleOptions& rules) {
  TailProperties properties;
  if (!rules.strict) return properties;
  properties.emplace_back(kSiteRulesProperty, kStrictSiteRules);
  for (const std::string& key : rules.also_trust) properties.emplace_back(kAlsoTrustProperty, key);
  if (!rules.min_jre_version.empty()) {
    properties.emplace_back(kMinJreVersionProperty, rules.min_jre_version);
  }
  if (!rules.min_app_version.empty()) {
    properties.emplace_back(kMinAppVersionProperty, rules.min_app_version);
  }
  return properties;
}

std::string TailStreamBytes(const TailFields& fields, const std::vector<ArchiveRecord>& records,
                            const TailProperties& properties) {
  std::string bytes;
  for (int i = 0; i < kTailFieldCount; ++i) {
    WriteField(&bytes, kTailFields[i], fields.*kTailFieldMembers[i]);
  }
  for (const ArchiveRecord& record : records) WriteArchiveRecord(&bytes, record);
  if (properties.empty()) return bytes;
  for (const Param& property : properties) {
    if (property.first.find('\0') != std::string::npos ||
        property.second.find('\0') != std::string::npos) {
      throw std::invalid_argument("the tail property " + property.first + " holds a NUL");
    }
    const std::pair<const TailField*, const std::string*> checked[] = {
        {&kTailPropertyNameField, &property.first}, {&kTailPropertyValueField, &property.second}};
    for (const auto& [field, text] : checked) {
      if (text->size() > static_cast<size_t>(field->size) - 1) {
        throw std::invalid_argument(std::string(field->label) + " " + property.first +
                                    " holds more than the wrapper reads");
      }
    }
  }
  std::string block = TailPropertiesBlock(properties);
  if (block.size() >
      kMaxTailPropertiesBytes + kTailPropertiesLengthDigits + kTailPropertiesTrailerLength) {
    throw std::invalid_argument("the tail properties hold more than the wrapper reads");
  }
  return bytes + block;
}

void WriteTailFile(const std::string& path, const TailFields& fields,
                   const std::vector<ArchiveRecord>& records, const TailProperties& properties) {
  WriteWholeFile(path, TailStreamBytes(fields, records, properties));
}

void WriteExecutableWithTail(const std::string& executable, const std::string& out,
                             const TailFields& fields, const std::vector<ArchiveRecord>& records,
                             const TailProperties& properties) {
  std::string stream = TailStreamBytes(fields, records, properties);
  WriteWholeFile(out, WithMarker(ReadWholeFile(executable), TailMarkerBytes()) + stream);
  if (chmod(out.c_str(), 0755) != 0)
    throw std::runtime_error(SystemFailure("cannot make executable", out));
}

namespace {

// Reads the record-stream fields of a tail from its bytes.
class TailReader {
 public:
  explicit TailReader(const std::string& bytes) : bytes_(bytes) {}

  std::string Field(const char* label) {
    const size_t end = bytes_.find('\0', at_);
    if (end == std::string::npos) throw std::invalid_argument(std::string("it ends in ") + label);
    std::string text = bytes_.substr(at_, end - at_);
    at_ = end + 1;
    return text;
  }

  ArchiveRecord Record() {
    ArchiveRecord record;
    record.type = static_cast<int>(TextToLong(Field("Archive File Type").c_str()));
    record.path = Field("Archive File Path");
    if (record.type == kRecordFolder) return record;
    const int64_t length = TextToLong(Field("Archive File Length").c_str());
    if (length < 0 || static_cast<uint64_t>(length) > bytes_.size() - at_) {
      throw std::invalid_argument("it ends inside " + record.path);
    }
    record.content = bytes_.substr(at_, static_cast<size_t>(length));
    at_ += static_cast<size_t>(length);
    return record;
  }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

// The tail's stream of the bundle: after the marker of an executable that has one, else the
// resource file.
std::string BundleTailStream(const std::string& app) {
  const std::string macos = app + "/Contents/MacOS";
  if (DIR* dir = opendir(macos.c_str())) {
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string& name : names) {
      std::string bytes = ReadWholeFile(macos + "/" + name);
      const size_t marker = bytes.find(TailMarkerBytes());
      if (marker != std::string::npos) return bytes.substr(marker + TailMarkerBytes().size());
    }
  }
  const std::string resource = app + "/Contents/Resources/Tail";
  struct stat st;
  if (stat(resource.c_str(), &st) != 0) {
    throw std::invalid_argument(
        "is no bundle: no executable in Contents/MacOS holds a tail, and "
        "there is no Contents/Resources/Tail");
  }
  return ReadWholeFile(resource);
}

}  // namespace

TailContent ReadBundleTail(const std::string& app) {
  const std::string stream = BundleTailStream(app);
  TailReader reader(stream);
  TailContent tail;
  for (int i = 0; i < kTailFieldCount; ++i) {
    tail.fields.*kTailFieldMembers[i] = reader.Field(kTailFields[i].label);
  }
  const size_t count = (tail.fields.guVersion.empty() ? 0 : 4) +
                       (tail.fields.jreVersion.empty() ? 0 : 1) +
                       (tail.fields.appVersion.empty() ? 0 : 2);
  for (size_t i = 0; i < count; ++i) tail.records.push_back(reader.Record());
  return tail;
}

std::string Base64Encode(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t left = bytes.size() - i;
    uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    text.push_back(kAlphabet[(group >> 18) & 63]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
    text.push_back(left > 1 ? kAlphabet[(group >> 6) & 63] : '=');
    text.push_back(left > 2 ? kAlphabet[group & 63] : '=');
  }
  return text;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(SystemFailure("cannot read", path));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return bytes;
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error(SystemFailure("cannot write", path));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error(SystemFailure("cannot write", path));
}

}  // namespace pack
