#include "pack/bundle_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "extractor/tail.h"
#include "pack/archive_writer.h"
#include "pack/checks.h"
#include "pack/cli.h"
#include "pack/jre_image.h"
#include "pack/keys.h"
#include "pack/progress.h"
#include "pack/records.h"
#include "pack/scratch.h"
#include "platform/bundle.h"
#include "util/folder.h"

namespace pack {

namespace {

void MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    throw std::runtime_error(SystemFailure("cannot create", path));
  }
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

RsaKeyPtr ImportKeyOrThrow(const Bytes& der) {
  std::string error;
  RsaKeyPtr key = ImportPrivateKey(der, &error);
  if (!key) throw std::runtime_error(error);
  return key;
}

std::string PublicKeyDer(const BundleOptions& options) {
  Bytes der;
  if (!HexDecode(options.fields.signaturePublicKey, &der)) {
    throw UsageError("--public-key-hex", options.fields.signaturePublicKey.substr(0, 16) + "...",
                     "a public key is hex");
  }
  return std::string(der.begin(), der.end());
}

// The archive bytes of one component: the ready file, or the folder packed now with its release
// record.
std::string ComponentArchive(const char* component, const ArchiveSource& source, bool jre,
                             const Release& release, const BundleOptions& options) {
  if (!source.dir.empty() && !source.archive.empty()) {
    throw std::invalid_argument(std::string("the ") + component +
                                " comes from a folder or from an archive, not both");
  }
  if (!source.content.empty()) return source.content;
  if (!source.archive.empty()) return ReadWholeFile(source.archive);
  std::unique_ptr<ScratchFolder> scratch;
  std::vector<ArchiveEntry> entries;
  if (jre) {
    scratch = std::make_unique<ScratchFolder>("quillon-pack-jre");
    entries = JreEntriesWithClassData(source.dir, options.pack200_globs, scratch->path());
  } else {
    entries = ListArchiveEntries(source.dir, options.pack200_globs);
  }
  entries = WithReleaseRecord(std::move(entries), release, jre);
  return PackEntries(component, entries, options.private_key, options.quiet);
}

void CheckEmbedded(const char* component, const std::string& version, bool content_given) {
  if (version.empty() && content_given) {
    throw std::invalid_argument(std::string("the ") + component +
                                " is given but has no version: the wrapper would not read it");
  }
  if (!version.empty() && !content_given) {
    throw std::invalid_argument(std::string("a ") + component + " version needs the " + component +
                                "'s folder or archive");
  }
}

ArchiveRecord FileContentRecord(const std::string& path, const std::string& content) {
  return ArchiveRecord{kRecordFile, path, content};
}

void WriteInfoPlist(const std::string& path, const BundleOptions& options,
                    const std::string& exe_name) {
  std::vector<std::pair<std::string, std::string>> strings = {
      {"CFBundleName", options.fields.appName},
      {"CFBundleExecutable", exe_name},
      {"CFBundlePackageType", "APPL"},
  };
  if (!options.fields.appVersion.empty()) {
    strings.emplace_back("CFBundleVersion", options.fields.appVersion);
  }
  std::optional<std::string> xml = platform::PropertyListXml(strings);
  if (!xml) throw std::runtime_error("cannot encode Info.plist");
  WriteWholeFile(path, *xml);
}

}  // namespace

std::string BundleJreName(const BundleOptions& options) {
  std::string name = kDefaultJreName;
  for (const Param& param : options.params) {
    if (param.first == "jre_name") name = param.second;
  }
  return name;
}

Release GuRelease(const BundleOptions& options) {
  return Release{kComponentGu, kGuName, options.fields.guVersion};
}

Release JreRelease(const BundleOptions& options) {
  return Release{kComponentJre, BundleJreName(options), options.fields.jreVersion};
}

Release AppRelease(const BundleOptions& options) {
  return Release{kComponentApp, options.fields.appName, options.fields.appVersion};
}

std::string PublicKeyHex(const Bytes& private_der) {
  RsaKeyPtr key = ImportKeyOrThrow(private_der);
  std::vector<unsigned char> der(4096);
  unsigned long length = der.size();
  if (rsa_export(der.data(), &length, PK_PUBLIC | PK_STD, key.get()) != CRYPT_OK) {
    throw std::runtime_error("cannot export the public key");
  }
  return HexEncode(der.data(), length);
}

std::string PublicKeyFileHex(const std::string& path) {
  std::string bytes = ReadWholeFile(path);
  std::string text = bytes;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  Bytes decoded;
  if (HexDecode(text, &decoded)) return text;
  return HexEncode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string PublicKeyHexOf(const std::string& private_key_path) {
  Bytes der;
  std::string error;
  if (!ReadBinaryFile(private_key_path, &der, &error)) throw std::runtime_error(error);
  try {
    return PublicKeyHex(der);
  } catch (const std::runtime_error& failure) {
    throw std::runtime_error(private_key_path + ": " + failure.what());
  }
}

std::string PackEntries(const std::string& component, const std::vector<ArchiveEntry>& entries,
                        const Bytes& private_der, bool quiet) {
  RsaKeyPtr key;
  if (!private_der.empty()) key = ImportKeyOrThrow(private_der);
  std::string bytes;
  Progress progress("packing the " + component, EntriesContentSize(entries), quiet);
  WriteArchiveEntries(
      entries, key.get(), [&bytes](const char* b, size_t n) { bytes.append(b, n); }, &progress);
  return bytes;
}

std::vector<ArchiveRecord> BundleRecords(const BundleOptions& options) {
  const TailFields& f = options.fields;
  CheckEmbedded("GU", f.guVersion, options.gu.given());
  CheckEmbedded("JRE", f.jreVersion, options.jre.given());
  CheckEmbedded("application", f.appVersion, options.app.given());

  std::vector<ArchiveRecord> records;
  if (!f.guVersion.empty()) {
    if (options.gu_splash.empty() || options.gu_launch_file.empty()) {
      throw std::invalid_argument("a GU needs its splash image and its launch file");
    }
    // The splash image comes first: the wrapper may overwrite it before it reads the rest.
    records.push_back(FileContentRecord(kNativeSplashName, ReadWholeFile(options.gu_splash)));
    records.push_back(FileContentRecord(
        kGuArchiveName, ComponentArchive("GU", options.gu, false, GuRelease(options), options)));
    records.push_back(FileContentRecord(kLaunchFileName, ReadWholeFile(options.gu_launch_file)));
    records.push_back(FileContentRecord(kVersionMarkerName, f.guVersion));
  }
  if (!f.jreVersion.empty()) {
    records.push_back(FileContentRecord(
        kJreArchiveName, ComponentArchive("JRE", options.jre, true, JreRelease(options), options)));
  }
  if (!f.appVersion.empty()) {
    records.push_back(FileContentRecord(
        kAppArchiveName,
        ComponentArchive("application", options.app, false, AppRelease(options), options)));
    records.push_back(FileContentRecord(kVersionMarkerName, f.appVersion));
  }
  return records;
}

void CheckBundleOptions(const BundleOptions& options) {
  const TailFields& f = options.fields;
  const std::string& name = f.appName;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    throw UsageError("--app-name", name, "the application name must be a plain folder name");
  }
  CheckTailFields(f);
  CheckSiteRules(options.site, f);
  std::string exe_name = options.exe_name.empty() ? name : options.exe_name;
  if (exe_name.find('/') != std::string::npos || exe_name == "." || exe_name == "..") {
    throw UsageError("--exe", exe_name, "the executable name must be a plain file name");
  }
  for (const Param& param : options.params) {
    if (param.first == "jre_name") CheckFolderName("--param jre_name", param.second);
  }
  CheckLaunchPropertiesFit(options.params, f);
  if (!options.gu_splash.empty()) CheckSplashImage("--gu-splash", options.gu_splash);
  if (!options.gu_launch_file.empty()) CheckLaunchFile("--gu-launch", options.gu_launch_file);
  if (!options.jre.dir.empty()) CheckJreFolder("--jre-dir", options.jre.dir);
  const std::string der = PublicKeyDer(options);
  struct ReadyArchive {
    const char* option;
    const std::string* path;
    Release release;
    bool jre;
  } archives[] = {{"--gu-archive", &options.gu.archive, GuRelease(options), false},
                  {"--jre-archive", &options.jre.archive, JreRelease(options), true},
                  {"--app-archive", &options.app.archive, AppRelease(options), false}};
  for (const ReadyArchive& archive : archives) {
    if (archive.path->empty()) continue;
    ArchiveExpectation expected{archive.release, archive.jre};
    CheckArchive(archive.option, *archive.path, der, options.site.strict ? &expected : nullptr);
  }
}

std::string WriteBundle(const BundleOptions& options) {
  const std::string& name = options.fields.appName;
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    throw UsageError("--app-name", name, "the application name must be a plain folder name");
  }
  std::string exe_name = options.exe_name.empty() ? name : options.exe_name;
  if (exe_name.find('/') != std::string::npos || exe_name == "." || exe_name == "..") {
    throw UsageError("--exe", exe_name, "the executable name must be a plain file name");
  }
  std::string app = options.out_dir + "/" + name + ".app";
  if (Exists(app) && !options.force) {
    throw UsageError("--dest", options.out_dir, name + ".app exists already (--force replaces it)");
  }
  std::vector<ArchiveRecord> records = BundleRecords(options);

  MakeFolder(options.out_dir);
  // Written under a name of its own and renamed when whole, so that a failed or interrupted run
  // never leaves a bundle that looks finished, and a replaced one stays until the new one is.
  const std::string part_name = "." + name + ".app.part-" + std::to_string(getpid());
  const std::string part = options.out_dir + "/" + part_name;
  std::optional<Folder> out = Folder::Open(options.out_dir);
  if (!out) throw std::runtime_error(SystemFailure("cannot open", options.out_dir));
  // One that stays makes the bundle's creation below fail, which says why.
  (void)out->RemoveTree(part_name);
  struct Cleanup {
    const Folder& out;
    const std::string& name;
    bool keep = false;
    ~Cleanup() {
      // A part that stays is hidden and never taken for a bundle.
      if (!keep) (void)out.RemoveTree(name);
    }
  } cleanup{*out, part_name};
  MakeFolder(part);
  MakeFolder(part + "/Contents");
  MakeFolder(part + "/Contents/MacOS");
  MakeFolder(part + "/Contents/Resources");
  WriteInfoPlist(part + "/Contents/Info.plist", options, exe_name);
  WriteParamsFile(part + "/Contents/Resources/AppParams.excludefromsigning", options.params);
  std::string exe = part + "/Contents/MacOS/" + exe_name;
  if (options.tail_as_resource) {
    WriteWholeFile(exe, ReadWholeFile(options.wrapper));
    if (chmod(exe.c_str(), 0755) != 0) {
      throw std::runtime_error(SystemFailure("cannot make executable", exe));
    }
    WriteTailFile(part + "/Contents/Resources/Tail", options.fields, records,
                  SiteRuleProperties(options.site));
  } else {
    WriteExecutableWithTail(options.wrapper, exe, options.fields, records,
                            SiteRuleProperties(options.site));
  }
  if (Exists(app)) {
    const std::string old_name = "." + name + ".app.old-" + std::to_string(getpid());
    // One that stays makes the rename below fail, which says why.
    (void)out->RemoveTree(old_name);
    if (renameat(out->fd(), (name + ".app").c_str(), out->fd(), old_name.c_str()) != 0) {
      throw std::runtime_error(SystemFailure("cannot replace", app));
    }
    // A hidden old bundle that stays is only room taken; the next pack of it removes it first.
    (void)out->RemoveTree(old_name);
  }
  if (renameat(out->fd(), part_name.c_str(), out->fd(), (name + ".app").c_str()) != 0) {
    throw std::runtime_error(SystemFailure("cannot rename " + part + " to", app));
  }
  cleanup.keep = true;
  return app;
}

}  // namespace pack
