// Writes the seed corpora of the fuzz targets: small valid inputs made with the packager's own
// writers (params files, tails, archive streams signed with the fuzz key), so that every target
// starts from inputs that reach deep into its reader.
//   quillon_fuzz_seeds OUT_DIR     writes OUT_DIR/<target>/<seed>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/release.h"
#include "extractor/tail.h"
#include "harness/fuzz_key.h"
#include "pack/archive_writer.h"
#include "pack/keys.h"
#include "pack/publish.h"
#include "pack/records.h"
#include "pack/tail_writer.h"

namespace {

std::string g_out;

void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  std::string folder = g_out + "/" + target;
  mkdir(g_out.c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  pack::WriteWholeFile(folder + "/" + name, bytes);
}

std::string Field(const std::string& text) {
  return text + std::string(1, '\0');
}

// record_stream_fuzz reads its control bytes from the end: the capacity (2 bytes), the script's
// length (1 byte), then the script, one byte a step.
std::string RecordStreamInput(const std::string& stream, const std::vector<uint8_t>& script,
                              uint16_t capacity_minus_one) {
  std::string input = stream;
  for (auto step = script.rbegin(); step != script.rend(); ++step)
    input += static_cast<char>(*step);
  input += static_cast<char>(script.size());
  input += static_cast<char>(capacity_minus_one >> 8);
  input += static_cast<char>(capacity_minus_one & 0xff);
  return input;
}

void RecordStreamSeeds() {
  std::string fields = Field("abc") + Field("") + Field("1") + Field("01") + Field("+1") +
                       Field(" 1") + Field("true") + Field("2") + Field("-9223372036854775808");
  // Steps: 0 string, 1 number, 0x80 pooled, 0x40 free the pool after a pooled read, 7 a write.
  Seed("record_stream_fuzz", "fields",
       RecordStreamInput(fields, {0, 1, 0x81, 0xc0, 1, 1, 1}, 1023));
  Seed("record_stream_fuzz", "fields-small-buffer",
       RecordStreamInput(fields, {0x0f, 0x80, 0x07, 0x81, 0x02, 0x12, 0xc0}, 6));
  std::string limits = Field(std::string(1023, 'x')) + Field(std::string(1024, 'y')) +
                       Field(std::string(50, '7')) + "partial";
  Seed("record_stream_fuzz", "field-limits",
       RecordStreamInput(limits, {0x80, 0x80, 0x80, 1, 1}, 2047));
  Seed("record_stream_fuzz", "number-sizes",
       RecordStreamInput(Field(std::string(50, '9')) + Field("12"), {1, 1, 0x22, 0x2a}, 39));
}

void Base64HexSeeds() {
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"base64-three", "TWFu"},
           {"base64-two", "TWE="},
           {"base64-one", "TQ=="},
           {"base64-image", pack::Base64Encode(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16))},
           {"hex-pairs", "0aFF"},
           {"hex-odd", "abc"},
           {"hex-stop", "0g12"},
           {"hex-key", fuzz::FuzzPublicKeyHex()}}) {
    Seed("base64_hex_fuzz", name, std::string(1, '\0') + text);
    Seed("base64_hex_fuzz", name + "-short-output", std::string(1, '\xf0') + text);
  }
}

void ParamsSeeds() {
  const std::string splash = pack::Base64Encode(std::string("\x89PNG\r\n\x1a\n", 8));
  Seed("params_fuzz", "empty", pack::ParamsFileBytes({}));
  Seed("params_fuzz", "known",
       pack::ParamsFileBytes({{"update_url", "http://127.0.0.1:8080/"},
                              {"jre_name", "Java17"},
                              {"splash_image", splash},
                              {"splash_buffer", "12"},
                              {"force_spawn", "true"},
                              {"show_no_ui", "true"},
                              {"wrapper_autotest", ""}},
                             "plist prefix"));
  Seed("params_fuzz", "repeated",
       pack::ParamsFileBytes({{"force_spawn", "true"},
                              {"force_spawn", "no"},
                              {"jre_name", "../up"},
                              {"splash_buffer", "-99999999999"},
                              {"splash_image", "abc"},
                              {"long", std::string(101, 'v')},
                              {"", ""}}));
  // A prefix holding most of the marker, which the search must not take for the marker.
  std::string partial = pack::ParamsMarkerBytes().substr(0, 40);
  Seed("params_fuzz", "partial-marker-prefix",
       pack::ParamsFileBytes({{"update_url", "https://example.invalid/u/"}}, partial));
}

rsa_key* PrivateKey() {
  static RsaKeyPtr key;
  if (!key) {
    std::string error;
    key = pack::LoadPrivateKey(fuzz::FuzzKeyDir() + "/private.der", &error);
    if (!key) throw std::runtime_error("the fuzz key: " + error);
  }
  return key.get();
}

// An archive stream (decompressed) with one entry of every kind; signed with the fuzz key when
// signed is set. nested is put in as a nested .p2.l2 archive when not empty.
std::string ArchiveStream(bool sign, const std::string& nested) {
  std::string stream;
  pack::ArchiveStreamWriter writer(
      [&stream](const char* bytes, size_t length) { stream.append(bytes, length); });
  writer.AddFolder("bin");
  writer.AddFolder("lib");
  writer.AddContent(pack::kRecordFile, "bin/unpack200", "#!/bin/false\n");
  writer.AddContent(pack::kRecordFile, "lib/readme.txt", "text of a file\n");
  writer.AddContent(pack::kRecordFile, "empty", "");
  writer.AddContent(pack::kRecordFile, "qnArcSpBlock_Other", "a special block that is a file");
  writer.AddContent(pack::kRecordPack200, "lib/x.jar", "packed bytes");
  if (!nested.empty()) writer.AddContent(pack::kRecordFile, "lib/inner.p2.l2", nested);
  if (sign) writer.AddSignature(PrivateKey());
  return stream;
}

std::string SmallArchiveStream(bool sign) {
  std::string stream;
  pack::ArchiveStreamWriter writer(
      [&stream](const char* bytes, size_t length) { stream.append(bytes, length); });
  writer.AddFolder("Contents");
  writer.AddContent(pack::kRecordFile, "Contents/Home/release", "JAVA_VERSION=\"17\"\n");
  if (sign) writer.AddSignature(PrivateKey());
  return stream;
}

void ArchiveSeeds() {
  const std::string inner_signed = pack::CompressXz(SmallArchiveStream(true));
  const std::string inner_unsigned = pack::CompressXz(SmallArchiveStream(false));
  const std::string signed_stream = ArchiveStream(true, inner_signed);
  const std::string unsigned_stream = ArchiveStream(false, inner_unsigned);
  std::string signature_only;
  {
    pack::ArchiveStreamWriter writer(
        [&](const char* bytes, size_t length) { signature_only.append(bytes, length); });
    writer.AddSignature(PrivateKey());
  }
  for (const char* target : {"archive_fuzz", "archive_keyed_fuzz"}) {
    Seed(target, "signed", signed_stream);
    Seed(target, "unsigned", unsigned_stream);
    Seed(target, "signature-only", signature_only);
    Seed(target, "signed-small", SmallArchiveStream(true));
    Seed(target, "cut-short", signed_stream.substr(0, signed_stream.size() / 2));
  }
}

void TailSeeds() {
  pack::TailFields fields;
  fields.appName = "FuzzApp";
  fields.appVersion = "3";
  fields.jreVersion = "17";
  fields.guVersion = "12";
  fields.minSplashMs = "500";
  fields.signaturePublicKey = fuzz::FuzzPublicKeyHex();
  fields.canOverrideSplash = "1";
  fields.installType = "perm_user";
  fields.silentParameter = "-quiet";
  fields.requiredJavaVersion = "8";
  fields.updateUrl = "D";
  fields.skipSystemJre = "1";
  const std::string gu = pack::CompressXz(SmallArchiveStream(true));
  std::vector<pack::ArchiveRecord> records = {
      {pack::kRecordFolder, "gu", ""},
      {pack::kRecordFile, "gu/nativesplash.png", std::string("\x89PNG\r\n\x1a\n", 8)},
      {pack::kRecordFile, "gu/QuillonLaunch", std::string("main\0", 5)},
      {pack::kRecordFile, "gu/gu.p2.l2", gu},
      {pack::kRecordFile, "jre.p2.l2", gu},
      {pack::kRecordFolder, "app", ""},
      {pack::kRecordFile, "app/app.jar", "jar bytes"},
  };
  const std::string stream = pack::TailStreamBytes(fields, records);
  const std::string& marker = pack::TailMarkerBytes();
  const std::string executable = std::string(
                                     "\x7f"
                                     "ELF\2\1\1",
                                     7) +
                                 std::string(64, '\0') +
                                 marker.substr(0, 100);  // a partial marker the search must pass
  Seed("tail_fuzz", "executable",
       executable + pack::MarkerPadding(executable, marker) + marker + stream);
  Seed("tail_fuzz", "resources-tail", stream);

  pack::TailFields online = fields;
  online.appVersion = online.jreVersion = online.guVersion = "";
  online.signaturePublicKey = "";
  online.updateUrl = "https://example.invalid/update/";
  online.skipSystemJre = "";
  Seed("tail_fuzz", "launcher-only", pack::TailStreamBytes(online, {}));
  Seed("tail_fuzz", "cut-short", stream.substr(0, stream.size() * 2 / 3));
}

void JavaVersionSeeds() {
  Seed("java_version_fuzz", "java-8",
       "java version \"1.8.0_151\"\nJava(TM) SE Runtime Environment (build 1.8.0_151-b12)\n"
       "Java HotSpot(TM) 64-Bit Server VM (build 25.151-b12, mixed mode)\n");
  Seed("java_version_fuzz", "java-6", "java version \"1.6.0_65\"\r\n  \n");
  Seed("java_version_fuzz", "openjdk-17",
       "openjdk version \"17.0.9\" 2023-10-17\nOpenJDK Runtime Environment (build 17.0.9+9)\n");
  Seed("java_version_fuzz", "no-dots", "openjdk version \"17\" 2021-09-14\n");
  Seed("java_version_fuzz", "no-quote", "Error: could not find libjava.so\n");
}

// site_files_fuzz: a version file signed with the fuzz key (first byte even) and a tail
// properties block (first byte odd).
void SiteFilesSeeds() {
  VersionFileFields fields;
  fields.release = {kComponentJre, "Java17", "170015"};
  fields.length = 48123456;
  fields.decoded_length = 131072000;
  fields.published = 1718000000;
  fields.expires = 1718600000;
  std::string error;
  RsaKeyPtr key = pack::LoadPrivateKey(fuzz::FuzzKeyDir() + "/private.der", &error);
  if (!key) throw std::runtime_error(error);
  const std::string body = VersionFileBody(fields);
  const std::string version_file = std::string(1, '\0');
  Seed("site_files_fuzz", "version-file", version_file + pack::SignVersionFile(body, {key.get()}));
  Seed("site_files_fuzz", "version-file-two-signatures",
       version_file + pack::SignVersionFile(body, {key.get(), key.get()}));
  Seed("site_files_fuzz", "one-line-version-file", version_file + "170015\n");
  Seed("site_files_fuzz", "properties",
       std::string(1, '\1') + TailPropertiesBlock({{"site_rules", "strict"},
                                                   {"also_trust", "30820122"},
                                                   {"min_jre_version", "170015"}}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
    return 2;
  }
  g_out = argv[1];
  try {
    RecordStreamSeeds();
    Base64HexSeeds();
    ParamsSeeds();
    ArchiveSeeds();
    TailSeeds();
    JavaVersionSeeds();
    SiteFilesSeeds();
  } catch (const std::exception& error) {
    fprintf(stderr, "quillon_fuzz_seeds: %s\n", error.what());
    return 1;
  }
  return 0;
}
