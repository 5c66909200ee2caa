#include "archive/release.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

#include "archive/record_stream.h"
#include "util/helpers.h"

namespace {

constexpr char kFormat[] = "1";
constexpr char kSignatureKey[] = "signature";

// A decimal number of the record stream's digits only: a field that is anything else is refused
// rather than read as its leading digits.
[[nodiscard]] bool ParseNumber(const std::string& text, int64_t* value) {
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  *value = TextToLong(text.c_str());
  return true;
}

std::string Line(const char* key, const std::string& value) {
  return std::string(key) + "=" + value + "\n";
}

}  // namespace

bool operator==(const Release& a, const Release& b) {
  return a.component == b.component && a.name == b.name && a.version == b.version;
}

std::string ReleaseRecordBytes(const Release& release) {
  std::string bytes;
  for (const std::string* field : {&release.component, &release.name, &release.version}) {
    bytes += *field;
    bytes.push_back('\0');
  }
  return bytes;
}

std::optional<Release> ParseReleaseRecord(const std::string& bytes) {
  if (bytes.size() > kMaxReleaseRecordBytes) return std::nullopt;
  Release release;
  size_t at = 0;
  for (std::string* field : {&release.component, &release.name, &release.version}) {
    size_t end = bytes.find('\0', at);
    if (end == std::string::npos) return std::nullopt;
    *field = bytes.substr(at, end - at);
    at = end + 1;
  }
  return release;
}

std::string ReleaseRecordFolderOfJre(bool jdk_bundle) {
  return jdk_bundle ? "Contents/Home/jre" : "Contents/Home";
}

ReleaseRead ReadReleaseRecord(const Folder& folder, Release* release) {
  int error = 0;
  struct stat st {};
  platform::UniqueFd fd = folder.OpenRegular(kReleaseRecordName, &st, &error);
  if (!fd) return error == ENOENT ? ReleaseRead::kMissing : ReleaseRead::kUnreadable;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxReleaseRecordBytes) {
    return ReleaseRead::kUnreadable;
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(fd.get(), &bytes[got], bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ReleaseRead::kUnreadable;
    got += static_cast<size_t>(n);
  }
  std::optional<Release> parsed = ParseReleaseRecord(bytes);
  if (!parsed) return ReleaseRead::kUnreadable;
  *release = *parsed;
  return ReleaseRead::kFound;
}

std::string ReleaseMismatch(const std::string& what, const Release& found, const Release& wanted) {
  if (found.component != wanted.component || found.name != wanted.name) {
    return what + " is the signed " + found.component + " archive of " + found.name + ", not the " +
           wanted.component + " " + wanted.name;
  }
  if (found.version != wanted.version) {
    return what + " is the signed " + found.component + " archive of " + found.name + " version " +
           found.version + ", not version " + wanted.version;
  }
  return "";
}

std::string VersionFileBody(const VersionFileFields& f) {
  std::string body = f.release.version + "\n";
  body += Line("format", kFormat);
  body += Line("component", f.release.component);
  body += Line("name", f.release.name);
  body += Line("version", f.release.version);
  body += Line("length", std::to_string(f.length));
  body += Line("decoded-length", std::to_string(f.decoded_length));
  body += Line("published", std::to_string(f.published));
  if (f.expires) body += Line("expires", std::to_string(*f.expires));
  return body;
}

std::string VersionFileSignatureLine(const std::string& signature_hex) {
  return Line(kSignatureKey, signature_hex);
}

std::optional<VersionFile> ParseVersionFile(const std::string& text, std::string* problem) {
  auto refuse = [problem](const std::string& why) -> std::optional<VersionFile> {
    *problem = why;
    return std::nullopt;
  };
  VersionFile file;
  size_t first_end = text.find('\n');
  if (first_end == std::string::npos) return refuse("it holds the version and no signed lines");
  file.first_line = text.substr(0, first_end);
  std::map<std::string, std::string> fields;
  size_t at = first_end + 1;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) return refuse("its last line is cut short");
    const std::string line = text.substr(at, end - at);
    size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) {
      return refuse("its line \"" + line.substr(0, 64) + "\" is not key=value");
    }
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == kSignatureKey) {
      if (file.signatures.empty()) file.body = text.substr(0, at);
      file.signatures.push_back(value);
    } else if (!file.signatures.empty()) {
      return refuse("its field " + key + " comes after a signature");
    } else if (!fields.emplace(key, value).second) {
      return refuse("its field " + key + " is given twice");
    }
    at = end + 1;
  }
  if (file.signatures.empty()) return refuse("it carries no signature");
  auto text_field = [&](const char* key, std::string* value) {
    auto it = fields.find(key);
    if (it == fields.end()) return false;
    *value = it->second;
    return true;
  };
  auto number_field = [&](const char* key, int64_t* value) {
    std::string number;
    return text_field(key, &number) && ParseNumber(number, value);
  };
  std::string format;
  if (!text_field("format", &format) || format != kFormat) {
    return refuse("its format is not " + std::string(kFormat));
  }
  VersionFileFields& f = file.fields;
  for (auto [key, value] : {std::pair<const char*, std::string*>{"component", &f.release.component},
                            {"name", &f.release.name},
                            {"version", &f.release.version}}) {
    if (!text_field(key, value)) return refuse(std::string("it has no field ") + key);
  }
  for (auto [key, value] : {std::pair<const char*, int64_t*>{"length", &f.length},
                            {"decoded-length", &f.decoded_length},
                            {"published", &f.published}}) {
    if (!number_field(key, value)) {
      return refuse(std::string("its field ") + key + " is missing or not a whole number");
    }
  }
  if (fields.count("expires")) {
    int64_t expires = 0;
    if (!number_field("expires", &expires)) {
      return refuse("its field expires is not a whole number");
    }
    f.expires = expires;
  }
  return file;
}

bool VersionFileVerifies(const VersionFile& file, const std::vector<rsa_key*>& keys) {
  hash_state state;
  if (!DigestInit(&state) ||
      !DigestUpdate(&state, reinterpret_cast<const unsigned char*>(file.body.data()),
                    static_cast<unsigned long>(file.body.size()))) {
    return false;
  }
  std::unique_ptr<unsigned char[]> digest = DigestFinish(&state);
  if (!digest) return false;
  for (const std::string& hex : file.signatures) {
    std::vector<unsigned char> signature(hex.size() / 2 + 2);
    int length = HexToBytes(signature.data(), static_cast<int>(signature.size()), hex.c_str());
    for (rsa_key* key : keys) {
      if (key && length > 0 &&
          VerifyDigestSignature(signature.data(), static_cast<unsigned long>(length), digest.get(),
                                key)) {
        return true;
      }
    }
  }
  return false;
}
