// ctest-needs: quillon-wrapper java_jars
#include "support/bundle_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "archive/release.h"
#include "extractor/tail_format.h"
#include "pack/archive_writer.h"
#include "pack/bundle_writer.h"
#include "pack/keys.h"
#include "pack/launch_file.h"
#include "pack/records.h"
#include "pack/tail_writer.h"
#include "platform/unique_fd.h"
#include "support/png_fixture.h"

namespace testsupport {
namespace {

// Bump when what the cache holds changes shape, so that old build trees make it anew.
constexpr char kCacheVersion[] = "v2";

// Modules of the small JRE: the sample GU and application need java.base only; java.logging
// keeps the class-data dump from warning about the JDK's default class list.
constexpr char kJreModules[] = "java.base,java.logging";

class FileLock {
 public:
  explicit FileLock(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (!fd_ || flock(fd_.get(), LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path);
  }

 private:
  platform::UniqueFd fd_;  // closing releases the lock
};

void Check(const ProcessResult& result, const std::string& what) {
  if (result.exit_code != 0) {
    throw std::runtime_error(what + " failed (" + std::to_string(result.exit_code) +
                             "): " + result.out + result.err);
  }
}

// Builds the cache folder's content in a scratch folder beside it and renames it into place, so
// that a crash half-way leaves nothing that looks ready.
SharedArtefacts MakeArtefacts() {
  std::string cache = BinaryDir() + "/e2e-cache";
  MakeDirs(cache);
  FileLock lock(cache + "/lock");
  std::string ready = cache + "/" + kCacheVersion;
  SharedArtefacts artefacts;
  artefacts.jre_home = ready + "/jre";
  artefacts.key_dir = ready + "/keys";
  artefacts.jre_archive = ready + "/jre.p2.l2";
  artefacts.splash_png = ready + "/splash.png";
  if (PathExists(ready + "/complete")) return artefacts;

  std::string scratch = ready + ".partial";
  RemoveTree(scratch);
  RemoveTree(ready);
  MakeDirs(scratch);
  Check(RunProcess({JdkHome() + "/bin/jlink", "--add-modules", kJreModules, "--strip-debug",
                    "--no-header-files", "--no-man-pages", "--output", scratch + "/jre"},
                   {}),
        "jlink");
  pack::KeyPairDer keys;
  std::string error;
  if (!pack::GenerateKeyPair(pack::kDefaultKeyBits, &keys, &error) ||
      !pack::WriteKeyFiles(scratch + "/keys", keys, false, &error)) {
    throw std::runtime_error("key pair: " + error);
  }
  RsaKeyPtr key = pack::LoadPrivateKey(scratch + "/keys/private.der", &error);
  if (!key) throw std::runtime_error("private key: " + error);
  {
    std::unique_ptr<FILE, int (*)(FILE*)> out(fopen((scratch + "/jre.p2.l2").c_str(), "wb"),
                                              fclose);
    if (!out) throw std::runtime_error("cannot write the JRE archive");
    FILE* file = out.get();
    pack::WriteArchiveEntries(
        pack::WithReleaseRecord(pack::JreBundleEntries(scratch + "/jre", {}),
                                {kComponentJre, kSampleJreName, kSampleJreVersion}, true),
        key.get(), [file](const char* bytes, size_t length) {
          if (fwrite(bytes, 1, length, file) != length) {
            throw std::runtime_error("short write of the JRE archive");
          }
        });
  }
  if (!WriteTestPng(scratch + "/splash.png", 64, 32, [](int x, int y) {
        return PngPixel{static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 8), 200, 255};
      })) {
    throw std::runtime_error("cannot write the splash image");
  }
  if (rename(scratch.c_str(), ready.c_str()) != 0) throw std::runtime_error("cannot rename cache");
  WriteFile(ready + "/complete", "");
  return artefacts;
}

std::string JarPath(const std::string& name) {
  return JavaJarDir() + "/" + name + ".jar";
}

// A folder holding one copy of a jar (under the name as, when given), to be packed as a
// component.
std::string JarFolder(const std::string& parent, const std::string& name, const std::string& jar,
                      const std::string& as = "") {
  std::string dir = parent + "/" + name;
  MakeDirs(dir);
  WriteFile(dir + "/" + (as.empty() ? jar : as) + ".jar", ReadFile(JarPath(jar)));
  return dir;
}

// Where each record of a tail file begins: after the marker (when the file carries one) and the
// twelve static fields, each record is type, path, length (not for folders) and content. Read
// from the file itself: a signed archive differs in size from one packing to the next, since
// its signature's random salt is compressed with it.
std::vector<size_t> RecordOffsets(const std::string& file, bool has_marker, size_t* records_end) {
  size_t at = 0;
  if (has_marker) {
    const std::string& marker = pack::TailMarkerBytes();
    at = file.find(marker);
    if (at == std::string::npos) throw std::runtime_error("no tail marker");
    at += marker.size();
  }
  auto field = [&file, &at]() {
    size_t end = file.find('\0', at);
    if (end == std::string::npos) throw std::runtime_error("tail ends inside a field");
    std::string text = file.substr(at, end - at);
    at = end + 1;
    return text;
  };
  for (int i = 0; i < 12; ++i) field();
  // The tail properties at the file's end are no record.
  size_t end = file.size();
  const size_t footer = kTailPropertiesLengthDigits + kTailPropertiesTrailerLength;
  if (end >= footer && file.compare(end - kTailPropertiesTrailerLength, std::string::npos,
                                    kTailPropertiesTrailer) == 0) {
    end -= footer + std::stoull(file.substr(end - footer, kTailPropertiesLengthDigits));
  }
  *records_end = end;
  std::vector<size_t> offsets;
  while (at < end) {
    offsets.push_back(at);
    int type = std::stoi(field());
    field();  // path
    if (type != pack::kRecordFolder) at += std::stoull(field());
  }
  return offsets;
}

}  // namespace

const SharedArtefacts& Artefacts() {
  static const SharedArtefacts artefacts = [] {
    try {
      return MakeArtefacts();
    } catch (const std::exception& error) {
      ADD_FAILURE() << "cannot make the shared JRE and keys: " << error.what();
      return SharedArtefacts{};
    }
  }();
  return artefacts;
}

std::string UniqueAppName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + "P" + std::to_string(getpid()) + "N" + std::to_string(++counter);
}

BundleSpec FullSampleSpec(const std::string& app_name) {
  BundleSpec spec;
  spec.app_name = app_name;
  spec.gu_version = kFullSampleGuVersion;
  spec.jre_version = kSampleJreVersion;
  spec.app_version = kFullSampleAppVersion;
  return spec;
}

Bundle WriteSampleBundle(const BundleSpec& spec, const std::string& dir) {
  const SharedArtefacts& shared = Artefacts();
  std::string work = dir + "/parts-" + spec.app_name;
  MakeDirs(work);

  pack::BundleOptions options;
  options.out_dir = dir;
  options.wrapper = spec.wrapper.empty() ? WrapperBin() : spec.wrapper;
  options.tail_as_resource = spec.tail_as_resource;
  std::string key_error;
  if (!pack::ReadBinaryFile(spec.key.empty() ? shared.key_dir + "/private.der" : spec.key,
                            &options.private_key, &key_error)) {
    throw std::runtime_error(key_error);
  }
  pack::TailFields& f = options.fields;
  f.appName = spec.app_name;
  f.appVersion = spec.app_version;
  f.jreVersion = spec.jre_version;
  f.guVersion = spec.gu_version;
  f.signaturePublicKey = spec.no_key ? "" : pack::PublicKeyHex(options.private_key);
  if (spec.no_key) options.private_key.clear();
  if (!spec.tail_key_hex.empty()) f.signaturePublicKey = spec.tail_key_hex;
  f.canOverrideSplash = spec.can_override_splash;
  f.installType = spec.install_type;
  f.silentParameter = spec.silent_parameter;
  f.updateUrl = spec.update_url;
  f.skipSystemJre = spec.skip_system_jre;
  for (const auto& param : spec.params) options.params.emplace_back(param.first, param.second);
  options.site.strict = spec.states_site_rules;
  for (const std::string& key : spec.also_trust) {
    options.site.also_trust.push_back(pack::PublicKeyFileHex(key));
  }
  options.site.min_jre_version = spec.min_jre_version;
  options.site.min_app_version = spec.min_app_version;

  if (!spec.gu_version.empty()) {
    if (spec.gu_archive.empty()) {
      options.gu.dir = JarFolder(work, "gu", spec.gu_jar);
    } else {
      options.gu.archive = spec.gu_archive;
    }
    options.gu_splash = shared.splash_png;
    pack::LaunchFile launch;
    launch.main_class = spec.gu_main_class;
    launch.app_name = spec.app_name;
    launch.class_path = {spec.gu_jar + ".jar"};
    launch.compatibility_class = "quillon.compat.JreCheck";
    launch.jvm_options = spec.gu_jvm_options;
    options.gu_launch_file = work + "/QuillonLaunch";
    pack::WriteLaunchFile(options.gu_launch_file, launch);
  }
  if (!spec.jre_version.empty()) {
    options.jre.archive = spec.jre_archive.empty() ? shared.jre_archive : spec.jre_archive;
  }
  if (!spec.app_version.empty()) {
    if (spec.app_archive.empty()) {
      options.app.dir = JarFolder(work, "app", "sampleapp");
    } else {
      options.app.archive = spec.app_archive;
    }
  }

  Bundle bundle;
  bundle.app = pack::WriteBundle(options);
  bundle.executable = bundle.app + "/Contents/MacOS/" + spec.app_name;
  bundle.tail_file =
      spec.tail_as_resource ? bundle.app + "/Contents/Resources/Tail" : bundle.executable;
  std::string tail = ReadFile(bundle.tail_file);
  bundle.tail_file_size = tail.size();
  bundle.record_offsets = RecordOffsets(tail, !spec.tail_as_resource, &bundle.records_end);
  RemoveTree(work);
  return bundle;
}

WrapperHome::WrapperHome() {
  chmod(dir_.path().c_str(), 0700);
}

std::string WrapperHome::Master(const std::string& app_name) const {
  return path() + "/Library/Application Support/Quillon-" + app_name;
}

std::vector<std::string> WrapperHome::Entries(const std::string& folder) {
  std::vector<std::string> names;
  platform::UniqueDir dir(opendir(folder.c_str()));
  while (dirent* entry = dir.Next()) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> WrapperHome::VersionEntries(const std::string& app_name) const {
  std::vector<std::string> names;
  for (const std::string& name : Entries(Master(app_name))) {
    if (name.rfind("Quillon-", 0) == 0) names.push_back(name);
  }
  return names;
}

ProcessResult RunWrapper(const Bundle& bundle, const WrapperHome& home,
                         const WrapperRunOptions& options) {
  ProcessOptions process;
  process.timeout_seconds = options.timeout_seconds;
  process.cwd = options.cwd;
  process.stdin_data = options.stdin_data;
  process.env_set.push_back("QUILLON_TEST_HOME=" + home.path());
  for (const std::string& entry : options.env_set) process.env_set.push_back(entry);
  if (!options.keep_display) process.env_unset.push_back("DISPLAY");
  std::vector<std::string> argv = options.through;
  argv.push_back(bundle.executable);
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return RunProcess(argv, process);
}

std::string XzDecompress(const std::string& xz) {
  try {
    return pack::DecompressXz(xz);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "damaged xz stream: " << error.what();
    return "";
  }
}

}  // namespace testsupport
