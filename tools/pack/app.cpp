#include "pack/app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <stdexcept>

#include "extractor/tail_format.h"
#include "pack/bundle_writer.h"
#include "pack/checks.h"
#include "pack/cli.h"
#include "pack/default_splash.h"
#include "pack/jre_cache.h"
#include "pack/jre_image.h"
#include "pack/key_store.h"
#include "pack/keys.h"
#include "pack/launch_file.h"
#include "pack/publish.h"
#include "pack/records.h"
#include "pack/runtime_files.h"
#include "pack/scratch.h"
#include "pack/tail_writer.h"
#include "util/folder.h"
#include "util/helpers.h"

namespace pack {

namespace {

// stat follows links, so a link to a regular file counts as a file; a path that cannot be looked
// at gives false, like a missing one.
bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void Say(const AppOptions& options, const std::string& line) {
  if (options.quiet) return;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Line ends at the end of the text go first, so "warning\ndemo.Main\r\n" gives "demo.Main" and not
// an empty line. Text without a line break comes back whole.
std::string LastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  size_t at = text.rfind('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

// Where path is or will be once made: the real path of its nearest existing folder, with the
// levels still to be made after it.
std::string PlannedRealPath(const std::string& path) {
  std::string real = RealPath(path);
  if (!real.empty()) return real;
  size_t slash = path.find_last_of('/', path.find_last_not_of('/'));
  if (slash == std::string::npos) return RealPath(".") + "/" + path;
  std::string parent = PlannedRealPath(slash == 0 ? "/" : path.substr(0, slash));
  return (parent == "/" ? "" : parent) + path.substr(slash);
}

bool HasParentStep(const std::string& relative) {
  std::stringstream steps(relative);
  for (std::string step; std::getline(steps, step, '/');) {
    if (step == "..") return true;
  }
  return false;
}

bool BeginsLikeAJar(const std::string& path) {
  FilePtr file(fopen(path.c_str(), "rb"));
  char head[4] = {};
  if (!file || fread(head, 1, sizeof head, file.get()) != sizeof head) return false;
  // A zip archive begins with a local file header, or (empty) with its end record.
  return std::memcmp(head, "PK\3\4", 4) == 0 || std::memcmp(head, "PK\5\6", 4) == 0;
}

// What needs no JRE and no program: names, paths, the options' form. Runs first, so a mistake
// costs a moment, not a jlink.
void CheckOptions(const AppOptions& o) {
  CheckAppName("--name", o.name);
  std::string reason = UnreadableReason(o.input);
  if (!reason.empty()) throw UsageError("--input", o.input, reason);
  if (!IsFolder(o.input)) throw UsageError("--input", o.input, "is not a folder");
  if (o.main_jar.empty() || o.main_jar[0] == '/' || HasParentStep(o.main_jar)) {
    throw UsageError("--main-jar", o.main_jar, "the main jar is a path relative to --input");
  }
  const std::string main_jar = o.input + "/" + o.main_jar;
  reason = UnreadableReason(main_jar);
  if (!reason.empty()) throw UsageError("--main-jar", o.main_jar, main_jar + " " + reason);
  if (!IsFile(main_jar)) throw UsageError("--main-jar", o.main_jar, main_jar + " is not a file");
  if (!BeginsLikeAJar(main_jar)) {
    throw UsageError("--main-jar", o.main_jar, main_jar + " is not a jar (a zip archive)");
  }
  CheckVersion("--app-version", o.app_version);
  CheckInstallType("--install-type", o.install_type);
  if (!o.runtime_image.empty() && !o.add_modules.empty()) {
    throw UsageError("--add-modules", o.add_modules,
                     "a JRE is either given (--runtime-image) or made with jlink, not both");
  }
  if (o.no_jre) {
    if (!o.runtime_image.empty() || !o.add_modules.empty() || !o.jdk.empty()) {
      throw UsageError("--no-jre", "",
                       "an online bundle embeds no JRE: leave out --runtime-image, "
                       "--add-modules and --jdk");
    }
    if (o.update_url.empty()) {
      throw UsageError("--no-jre", "", "an online bundle fetches its JRE from --update-url");
    }
    if (o.jre_name.empty()) {
      throw UsageError("--no-jre", "", "an online bundle names the JRE it fetches (--jre-name)");
    }
  }
  if (!o.runtime_image.empty()) CheckJreFolder("--runtime-image", o.runtime_image);
  if (!o.jre_name.empty()) CheckFolderName("--jre-name", o.jre_name);
  if (!o.splash.empty()) CheckSplashImage("--splash", o.splash);
  char* end = nullptr;
  const double hours = std::strtod(o.update_check_hours.c_str(), &end);
  if (o.update_check_hours.empty() || *end != '\0' || !(hours >= 0) || std::isinf(hours)) {
    throw UsageError("--update-check-hours", o.update_check_hours,
                     "a number of hours, 0 or more (a fraction allowed; 0: never)");
  }
  CheckAppFloor(o.min_app_version, o.app_version, o.update_url);
  if (!o.publish.empty() && (o.update_url.empty() || IsPlaceholderUpdateUrl(o.update_url))) {
    throw UsageError("--publish", o.publish,
                     "a site is published for bundles that look at it: give --update-url too");
  }
  for (const std::string& option : o.java_options) {
    if (option.empty() || option[0] != '-') {
      throw UsageError("--java-option", option,
                       "a JVM option begins with - (for example -Xmx512m or -Dname=value)");
    }
  }
  const std::string app = o.dest + "/" + o.name + ".app";
  struct stat st;
  if (!o.force && lstat(app.c_str(), &st) == 0) {
    throw UsageError("--dest", o.dest, o.name + ".app exists already (--force replaces it)");
  }
  // The bundle is written into --dest while --input is packed: inside it, the bundle would pack
  // itself, and with --force every earlier bundle along with it.
  if (IsWithin(PlannedRealPath(o.dest), RealPath(o.input))) {
    throw UsageError("--dest", o.dest,
                     "is inside --input " + o.input +
                         ": the bundle would pack itself; choose a destination outside the "
                         "application folder");
  }
}

// What the input folder holds that must never be installed on a user's machine: a private key,
// or a bundle (an earlier NAME.app, with its own JRE and key material).
void CheckInputTree(const AppOptions& o, const std::vector<ArchiveEntry>& entries) {
  for (const ArchiveEntry& entry : entries) {
    const std::string& path = entry.path;
    if (entry.type != kRecordFolder || path.size() < 4 ||
        path.compare(path.size() - 4, 4, ".app") != 0) {
      continue;
    }
    for (const ArchiveEntry& inner : entries) {
      if (inner.path == path + "/Contents") {
        throw UsageError("--input", o.input,
                         "holds the bundle " + o.input + "/" + path +
                             ": a bundle is never packed into another (give --dest outside "
                             "--input, and move earlier bundles out)");
      }
    }
  }
  CheckEntriesHoldNoPrivateKey("--input", o.input, entries);
}

// The main class as the GU will find it, looked at with the GU's own code and the java given.
std::string CheckMainClass(const AppOptions& o, const std::string& java, const std::string& gu) {
  // An empty main_class is still passed, as an empty last argument, so the checker sees the same
  // number of arguments either way.
  ProgramRun run =
      RunProgram({java, "-cp", gu, kProductionGuCheckClass, o.input, o.main_jar, o.main_class});
  if (run.status == 0) return LastLine(run.output);
  // Without a given class the jar is what gets blamed. Status 1 is taken as the checker's verdict
  // and shown as it is; any other failure also names the java that was run.
  throw UsageError(o.main_class.empty() ? "--main-jar" : "--main-class",
                   o.main_class.empty() ? o.main_jar : o.main_class,
                   run.status == 1
                       ? LastLine(run.output)
                       : "cannot be checked with " + java + ": " + LastLine(run.output));
}

// The JRE the bundle embeds: its archive, and the home of a copy of it here whose java checks
// the application against it.
struct BuiltJre {
  std::string archive;
  std::string home;
  std::string modules;  // of a JRE made with jlink
};

// A JRE made with the JDK's jlink, or the same JRE from the cache when an earlier pack made it.
BuiltJre JlinkedJre(const AppOptions& o, const std::string& jdk, const SigningKey& key,
                    bool uncompressed_oops, const Release& release, const std::string& scratch) {
  BuiltJre jre;
  jre.modules = o.add_modules;
  if (jre.modules.empty()) jre.modules = ModulesOf(jdk, o.input + "/" + o.main_jar, {});
  JreRecipe recipe{jdk, jre.modules, uncompressed_oops, PublicKeyHex(key.private_der),
                   release.name};
  Bytes public_der;
  if (!HexDecode(recipe.public_key_hex, &public_der)) throw std::runtime_error("bad public key");
  JreCache cache;
  const std::string tree = scratch + "/jre";
  if (mkdir(tree.c_str(), 0700) != 0)
    throw std::runtime_error(SystemFailure("cannot create", tree));
  std::optional<std::string> kept =
      cache.Find(recipe, std::string(public_der.begin(), public_der.end()), tree);
  if (kept) {
    Say(o, "reusing the JRE made with jlink (" + jre.modules + ") from " + cache.PathOf(recipe));
    std::optional<Folder> folder = Folder::Open(tree);
    // Extracted as the wrapper extracts it, which makes the JRE's programs runnable only when
    // it installs it.
    if (!folder || ChangeModeTree(*folder, "Contents",
                                  [](const struct stat&) -> mode_t { return 0755; }) != 0) {
      throw std::runtime_error(SystemFailure("cannot make runnable", tree));
    }
    jre.archive = std::move(*kept);
    jre.home = JreHomeOf(tree);
    return jre;
  }
  rmdir(tree.c_str());
  Say(o, "making a JRE with " + jdk + "/bin/jlink: " + jre.modules);
  JlinkRuntime(jdk, jre.modules, tree);
  if (JreVersionNumber(tree) != release.version) {
    throw std::runtime_error("the JRE jlink made is of version " + JreVersionNumber(tree) +
                             ", not its JDK's " + release.version);
  }
  std::vector<ArchiveEntry> entries = JreEntriesWithClassData(tree, {}, scratch);
  if (!uncompressed_oops) LeaveOutUncompressedOopsArchive(&entries);
  jre.archive = PackEntries("JRE", WithReleaseRecord(std::move(entries), release, true),
                            key.private_der, o.quiet);
  jre.home = tree;
  std::string problem;
  // The bundle does not need the cache; the next pack then makes its JRE again.
  if (!cache.Keep(recipe, jre.archive, &problem)) {
    Say(o, "quillon-pack app: note: the JRE is not kept for the next pack: " + problem);
  }
  return jre;
}

}  // namespace

AppResult BuildApp(const AppOptions& o) {
  CheckOptions(o);
  SigningKey given_key;
  if (!o.key.empty()) given_key = GivenSigningKey("--key", o.key);
  CheckHoldsNoPrivateKey("--dest", o.dest, o.key);
  const std::vector<ArchiveEntry> app_entries = ListArchiveEntries(o.input, {});
  CheckInputTree(o, app_entries);

  AppResult result;
  ScratchFolder scratch("quillon-pack-app");
  const std::string gu_jar = o.gu_jar.empty() ? RuntimeFile(kRuntimeGuName) : o.gu_jar;
  const std::string wrapper = o.wrapper.empty() ? RuntimeFile(kRuntimeWrapperName) : o.wrapper;
  const std::string app_dir = RealPath(o.input);

  // The application and its options, looked at before any JRE is made: with the given JRE, or
  // with the JDK that makes one (the same JVM).
  std::string jdk;
  if (o.runtime_image.empty()) {
    try {
      jdk = FindJdk("--jdk", o.jdk);
    } catch (const UsageError&) {
      // An online bundle needs no JDK: with no Java here to look with, the GU reports a wrong
      // main class on the user's machine.
      if (!o.no_jre) throw;
    }
  }
  const std::string java = !o.runtime_image.empty() ? JreHomeOf(o.runtime_image) + "/bin/java"
                           : !jdk.empty()           ? jdk + "/bin/java"
                                                    : "";
  std::string main_class = o.main_class;
  JavaOptionsVerdict verdict;
  if (!java.empty()) {
    main_class = CheckMainClass(o, java, gu_jar);
    verdict = TryJavaOptions(java, o.java_options, app_dir);
  }

  SigningKey key = o.key.empty() ? DefaultSigningKey(o.name) : given_key;
  result.key = key.path;
  result.key_made = key.made;
  SiteTarget site;
  site.dest = o.publish;
  site.force = o.force;
  if (!o.publish.empty()) {
    CheckHoldsNoPrivateKey("--publish", o.publish, key.path);
    CheckSiteTakes(site, {kComponentApp, o.name, o.app_version}, "--app-version");
  }
  // Packed ahead of the JRE: a tree the wrapper would refuse is refused before a jlink.
  const std::string app_archive = PackEntries(
      "application", WithReleaseRecord(app_entries, {kComponentApp, o.name, o.app_version}, false),
      key.private_der, o.quiet);

  // The JRE's name and version, which its release record carries: those of the JRE given, or
  // of the JDK whose jlink makes it.
  const std::string jre_source = !o.runtime_image.empty() ? JreHomeOf(o.runtime_image) : jdk;
  std::string jre_name = o.jre_name;
  if (jre_name.empty()) {
    std::optional<std::vector<int>> version = JavaVersionOf(jre_source);
    jre_name = version ? "Java" + std::to_string((*version)[0]) : "Java";
  }
  const Release jre_release{kComponentJre, jre_name,
                            o.no_jre ? std::string() : JreVersionNumber(jre_source)};
  BuiltJre jre;
  if (!o.runtime_image.empty()) {
    std::vector<ArchiveEntry> entries =
        JreEntriesWithClassData(o.runtime_image, {}, scratch.path());
    if (!verdict.uncompressed_oops) LeaveOutUncompressedOopsArchive(&entries);
    jre.archive = PackEntries("JRE", WithReleaseRecord(std::move(entries), jre_release, true),
                              key.private_der, o.quiet);
    jre.home = JreHomeOf(o.runtime_image);
  } else if (!o.no_jre) {
    jre = JlinkedJre(o, jdk, key, verdict.uncompressed_oops, jre_release, scratch.path());
    result.modules = jre.modules;
    // The JRE that ships holds only some modules: the application and its options must start
    // with it as they did with the JDK.
    const std::string jre_java = jre.home + "/bin/java";
    main_class = CheckMainClass(o, jre_java, gu_jar);
    TryJavaOptions(jre_java, o.java_options, app_dir);
  }

  std::string splash = o.splash;
  if (splash.empty()) {
    splash = scratch.path() + "/splash.png";
    WriteDefaultSplash(o.name, splash);
  }
  const std::string gu_dir = scratch.path() + "/gu";
  if (mkdir(gu_dir.c_str(), 0755) != 0) {
    throw std::runtime_error(SystemFailure("cannot create", gu_dir));
  }
  WriteWholeFile(gu_dir + "/gu.jar", ReadWholeFile(gu_jar));
  LaunchFile launch;
  launch.main_class = kProductionGuClass;
  launch.app_name = o.name;
  launch.class_path = {"gu.jar"};
  launch.compatibility_class = kProductionGuCompatClass;
  launch.extra_args = o.arguments;
  launch.jvm_options = o.java_options;
  const std::string launch_path = scratch.path() + "/QuillonLaunch";
  WriteLaunchFile(launch_path, launch);

  BundleOptions b;
  b.out_dir = o.dest;
  b.wrapper = wrapper;
  b.private_key = key.private_der;
  b.force = o.force;
  b.quiet = o.quiet;
  TailFields& f = b.fields;
  f.appName = o.name;
  f.appVersion = o.app_version;
  f.guVersion = kProductionGuVersion;
  f.signaturePublicKey = PublicKeyHex(key.private_der);
  f.installType = o.install_type;
  // The wrapper's placeholder: an offline bundle names no server, and none is ever asked.
  f.updateUrl = o.update_url.empty() ? ::kPlaceholderUpdateUrl : o.update_url;
  // The bundle brings or fetches its own JRE; a JRE that happens to be on the user's machine is
  // never taken instead.
  f.skipSystemJre = "1";
  if (!jre.archive.empty()) {
    f.jreVersion = jre_release.version;
    b.jre.content = jre.archive;
  }
  result.jre_version = f.jreVersion;
  for (const std::string& key : o.also_trust) b.site.also_trust.push_back(PublicKeyFileHex(key));
  b.site.min_jre_version = o.min_jre_version.empty() ? f.jreVersion : o.min_jre_version;
  b.site.min_app_version = o.min_app_version;
  result.jre_name = jre_name;
  b.params = {{"jre_name", jre_name},
              {"main_jar", o.main_jar},
              {"launch_app", "true"},
              {"console_log", o.console_log ? "true" : "false"},
              {"update_check_hours", o.update_check_hours}};
  if (!main_class.empty()) b.params.emplace_back("main_class", main_class);
  b.gu.dir = gu_dir;
  b.gu_splash = splash;
  b.gu_launch_file = launch_path;
  b.app.content = app_archive;
  CheckBundleOptions(b);
  result.app = WriteBundle(b);
  if (!o.publish.empty()) {
    std::string error;
    RsaKeyPtr signer = ImportPrivateKey(key.private_der, &error);
    if (!signer) throw std::runtime_error("cannot sign the site with " + key.path + ": " + error);
    site.signers = {signer.get()};
    site.published = static_cast<int64_t>(std::time(nullptr));
    result.published = PublishTailComponents(site, TailContent{b.fields, BundleRecords(b)});
  }
  return result;
}

}  // namespace pack
