#include "pack/checks.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "archive/digest.h"
#include "archive/record_stream.h"
#include "archive/unarchiver.h"
#include "archive/unpack_pipeline.h"
#include "extractor/install_state.h"
#include "extractor/jre_name_override.h"
#include "extractor/launch_file.h"
#include "extractor/launch_props.h"
#include "extractor/tail_format.h"
#include "pack/cli.h"
#include "pack/keys.h"
#include "pack/scratch.h"
#include "platform/image.h"
#include "stream/ring_buffer.h"
#include "util/helpers.h"

namespace pack {

namespace {

// The GU's component name in the master folder, which the application's folders share.
constexpr char kGuComponentName[] = "Quillon";
// Versions the wrapper's text-to-number rule reads without overflow.
constexpr size_t kMaxVersionDigits = 18;

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void CheckVersion(const std::string& option, const std::string& value) {
  if (!AllDigits(value) || value.size() > kMaxVersionDigits) {
    throw UsageError(option, value,
                     "a version is a whole number of at most 18 digits (the wrapper compares "
                     "versions as integers: 1.2 would read as 1, and 1.10 would not follow it)");
  }
  // The wrapper's own reading must give the number written.
  if (std::to_string(TextToLong(value.c_str())) != std::to_string(std::stoll(value))) {
    throw UsageError(option, value, "the wrapper reads this version differently");
  }
}

void CheckFolderName(const std::string& option, const std::string& value) {
  if (!JreNameAllowed(value)) {
    throw UsageError(option, value,
                     "a name that becomes part of folder names may not be empty, . or .., nor "
                     "hold -, / or NUL (the wrapper could not find its folder again)");
  }
}

void CheckAppName(const std::string& option, const std::string& value) {
  CheckFolderName(option, value);
  if (value == kGuComponentName) {
    throw UsageError(option, value, "the GU's folders in the master folder take this name");
  }
}

void CheckInstallType(const std::string& option, const std::string& value) {
  // The wrapper takes anything else for a temporary install, so a typo would silently install
  // there: only the two permanent types and the two spellings of a temporary one are accepted.
  if (value != "perm_user" && value != "perm_all" && value != "temporary" && value != "temp") {
    throw UsageError(option, value, "must be perm_user, perm_all or temporary (temp)");
  }
}

void CheckMinSplashMs(const std::string& option, const std::string& value) {
  if (value.empty()) return;
  if (!AllDigits(value) || value.size() > kMaxVersionDigits) {
    throw UsageError(option, value, "a time in milliseconds is a whole number");
  }
}

void CheckSplashImage(const std::string& option, const std::string& path) {
  const std::string reason = UnreadableReason(path);
  if (!reason.empty()) throw UsageError(option, path, reason);
  if (!IsRegularFile(path)) throw UsageError(option, path, "is not a regular file");
  if (!platform::Image::FromFile(path)) {
    throw UsageError(option, path,
                     "the splash shows PNG images of at most " +
                         std::to_string(platform::kMaxImageDimension) + " x " +
                         std::to_string(platform::kMaxImageDimension) +
                         " pixels, and this is none it can load");
  }
}

void CheckLaunchFile(const std::string& option, const std::string& path) {
  if (!IsRegularFile(path)) throw UsageError(option, path, "no such file");
  std::optional<LaunchFile> launch;
  CaptureStandardOutput([&] { launch = ReadLaunchFile(path); });
  if (!launch) throw UsageError(option, path, "cannot be read");
  const char* rule = nullptr;
  if (launch->version < 1 || launch->version > 6) {
    rule = "a launch file begins with its version, 1 to 6 (quillon-pack launchfile writes one)";
  } else if (launch->main_class.empty()) {
    rule = "a launch file names the GU's main class";
  } else if (launch->class_path_count < 0 ||
             launch->class_path.size() != static_cast<size_t>(launch->class_path_count) ||
             launch->extra_arg_count < 0 ||
             launch->extra_args.size() != static_cast<size_t>(launch->extra_arg_count) ||
             launch->app_options.size() !=
                 static_cast<size_t>(std::max(0, launch->app_option_count))) {
    rule = "the launch file ends inside its lists";
  }
  if (rule) throw UsageError(option, path, rule);
}

void CheckJreFolder(const std::string& option, const std::string& dir) {
  if (!IsFolder(dir)) throw UsageError(option, dir, "no such folder");
  std::string home = IsFolder(dir + "/Contents/Home") ? dir + "/Contents/Home" : dir;
  for (const char* needed : {"bin/java", "lib/modules"}) {
    if (!IsRegularFile(home + "/" + needed)) {
      throw UsageError(option, dir,
                       std::string("a JRE holds ") + needed +
                           " (the wrapper takes a JRE without it for a broken one)");
    }
  }
}

ArchiveOutcome ExtractAsTheWrapperDoes(const std::string& archive, const std::string& target,
                                       const std::string& public_key_der) {
  ArchiveOutcome outcome = ArchiveOutcome::kDamaged;
  CaptureStandardOutput([&] {
    RsaKeyPtr key(public_key_der.empty() ? nullptr
                                         : ImportPublicKey(reinterpret_cast<const unsigned char*>(
                                                               public_key_der.data()),
                                                           public_key_der.size()));
    RingBufferPtr input(RingBuffer_create(5, 1048576));
    // Announced as the wrapper's file reader announces an archive's size, which bounds what it
    // may decode to.
    RingBuffer_announce(input.get(), static_cast<int64_t>(archive.size()));
    std::unique_ptr<UnpackPipeline> pipeline = StartUnpackPipeline(
        input.get(), target, PipelineArchiveContext(key.get(), PackedEntryRunner()));
    constexpr size_t kPiece = 1 << 20;
    for (size_t at = 0; at < archive.size(); at += kPiece) {
      const size_t n = std::min(kPiece, archive.size() - at);
      if (RingBuffer_write(input.get(), archive.data() + at, static_cast<int32_t>(n)) < 0) break;
    }
    RingBuffer_close(input.get());
    outcome = pipeline->Wait();
  });
  return outcome;
}

void CheckArchive(const std::string& option, const std::string& path,
                  const std::string& public_key_der, const ArchiveExpectation* expected) {
  const std::string reason = UnreadableReason(path);
  if (!reason.empty()) throw UsageError(option, path, reason);
  ScratchFolder target("quillon-pack-check");
  ArchiveOutcome outcome =
      ExtractAsTheWrapperDoes(ReadWholeFile(path), target.path(), public_key_der);
  if (outcome == ArchiveOutcome::kOk) {
    if (!expected) return;
    std::optional<Folder> tree = Folder::Open(target.path());
    std::optional<Folder> folder =
        tree && expected->jre ? JreReleaseFolder(*tree) : std::move(tree);
    std::string refusal = folder ? ReleaseRefusal(*folder, expected->release, "the archive")
                                 : "the archive's tree cannot be opened";
    if (!refusal.empty()) throw UsageError(option, path, refusal);
    return;
  }
  if (outcome == ArchiveOutcome::kOverBound) {
    throw UsageError(option, path, std::string("the wrapper refuses it: ") + outcome.cause());
  }
  throw UsageError(option, path,
                   outcome == ArchiveOutcome::kBadSignature
                       ? "the archive does not verify with the bundle's key (not an archive, "
                         "damaged, unsigned, or signed with another key)"
                       : "the wrapper cannot extract it whole (not a .p2.l2 archive, or damaged)");
}

void CheckSiteRules(const SiteRuleOptions& rules, const TailFields& fields) {
  if (!fields.updateUrl.empty() && fields.signaturePublicKey.empty()) {
    throw UsageError("--update-url", fields.updateUrl,
                     "an update URL needs the bundle's public key (--key or a public key "
                     "option): a bundle without one installs nothing it downloads");
  }
  for (const std::string& hex : rules.also_trust) {
    if (fields.signaturePublicKey.empty()) {
      throw UsageError("--also-trust", hex.substr(0, 16) + "...",
                       "a key is trusted beside the bundle's own public key, never alone");
    }
    Bytes der;
    RsaKeyPtr key;
    if (HexDecode(hex, &der)) {
      CaptureStandardOutput(
          [&] { key.reset(ImportPublicKey(der.data(), static_cast<unsigned long>(der.size()))); });
    }
    if (!key) throw UsageError("--also-trust", hex.substr(0, 16) + "...", "not a public key");
  }
  if (!rules.min_jre_version.empty()) {
    CheckVersion("--min-jre-version", rules.min_jre_version);
    // The embedded JRE is what a first start installs: below the floor, no start could launch.
    if (!fields.jreVersion.empty() &&
        TextToLong(rules.min_jre_version.c_str()) > TextToLong(fields.jreVersion.c_str())) {
      throw UsageError("--min-jre-version", rules.min_jre_version,
                       "is above the JRE version " + fields.jreVersion +
                           " the bundle embeds: its own JRE would never be launched");
    }
  }
  CheckAppFloor(rules.min_app_version, fields.appVersion, fields.updateUrl);
}

void CheckAppFloor(const std::string& floor, const std::string& app_version,
                   const std::string& update_url) {
  if (floor.empty()) return;
  CheckVersion("--min-app-version", floor);
  const bool has_site = !update_url.empty() && !IsPlaceholderUpdateUrl(update_url);
  if (!has_site && !app_version.empty() &&
      TextToLong(floor.c_str()) > TextToLong(app_version.c_str())) {
    throw UsageError("--min-app-version", floor,
                     "is above the application version " + app_version +
                         " the bundle embeds, and the bundle has no update site (--update-url) "
                         "to fetch a later one from");
  }
}

void CheckLaunchPropertiesFit(const std::vector<Param>& params, const TailFields& fields) {
  // The wrapper's list, filled as the wrapper fills it: every dynamic property (which must fit
  // the list's capacity), then the static ones (the silent run's show_no_ui among them), for
  // which the list grows. The launch copies it into a larger buffer for its own additions.
  LaunchProps list = LaunchPropsCreate(kLaunchPropsCapacity);
  bool fits = true;
  for (const Param& param : params)
    fits = fits && AddDynamicProperty(&list, param.first, param.second) == 0;
  const std::pair<const char*, const std::string*> statics[] = {
      {"update_url", &fields.updateUrl},
      {"install_type", &fields.installType},
      {"min_splash_ms", &fields.minSplashMs},
      {"qnsig_public_key", &fields.signaturePublicKey},
      {"can_override_splash", &fields.canOverrideSplash},
      {"app_name", &fields.appName},
      {"wrapper_app_version", &fields.appVersion},
      {"wrapper_gu_version", &fields.guVersion},
      {"silent_parameter", &fields.silentParameter},
      {"java_version", &fields.requiredJavaVersion},
      {"skip_system_jre", &fields.skipSystemJre},
  };
  for (const auto& item : statics)
    fits = fits && AddStaticProperty(&list, item.first, *item.second) == 0;
  static const std::string kTrue = "true";
  fits = fits && AddStaticProperty(&list, "show_no_ui", kTrue) == 0;
  if (!fits) {
    size_t total = 0;
    for (const Param& param : params) total += param.first.size() + param.second.size() + 9;
    throw UsageError(
        "--param",
        std::to_string(params.size()) + " properties of " + std::to_string(total) + " bytes",
        "the params and the tail's fields must fit the wrapper's launch property "
        "list of " +
            std::to_string(kLaunchPropsCapacity) + " bytes");
  }
}

void CheckTailFields(const TailFields& f) {
  CheckAppName("--app-name", f.appName);
  if (!f.appVersion.empty()) CheckVersion("--app-version", f.appVersion);
  if (!f.guVersion.empty()) CheckVersion("--gu-version", f.guVersion);
  if (!f.jreVersion.empty()) CheckVersion("--jre-version", f.jreVersion);
  CheckMinSplashMs("--min-splash-ms", f.minSplashMs);
  if (!f.installType.empty()) CheckInstallType("--install-type", f.installType);
}

}  // namespace pack
