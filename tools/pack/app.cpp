#include "pack/app.h"

#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>

#include "extractor/update_check.h"
#include "pack/bundle_writer.h"
#include "pack/checks.h"
#include "pack/cli.h"
#include "pack/default_splash.h"
#include "pack/jre_image.h"
#include "pack/keys.h"
#include "pack/launch_file.h"
#include "pack/runtime_files.h"
#include "pack/scratch.h"
#include "pack/tail_writer.h"

namespace pack {

namespace {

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

std::string LastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  size_t at = text.rfind('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

void CheckOptions(const AppOptions& o) {
  CheckAppName("--name", o.name);
  if (!IsFolder(o.input)) throw UsageError("--input", o.input, "no such folder");
  if (o.main_jar.empty() || o.main_jar[0] == '/' || o.main_jar.find("..") != std::string::npos) {
    throw UsageError("--main-jar", o.main_jar, "the main jar is a path relative to --input");
  }
  if (!IsFile(o.input + "/" + o.main_jar)) {
    throw UsageError("--main-jar", o.main_jar, "no such file in " + o.input);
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
  if (!o.key.empty() && !IsFile(o.key)) throw UsageError("--key", o.key, "no such file");
  std::string app = o.dest + "/" + o.name + ".app";
  struct stat st;
  if (!o.force && lstat(app.c_str(), &st) == 0) {
    throw UsageError("--dest", o.dest, o.name + ".app exists already (--force replaces it)");
  }
}

// The main class as the GU will find it, looked at with the GU's own code and the java given.
std::string CheckMainClass(const AppOptions& o, const std::string& java, const std::string& gu) {
  ProgramRun run =
      RunProgram({java, "-cp", gu, kProductionGuCheckClass, o.input, o.main_jar, o.main_class});
  if (run.status == 0) return LastLine(run.output);
  throw UsageError(o.main_class.empty() ? "--main-jar" : "--main-class",
                   o.main_class.empty() ? o.main_jar : o.main_class,
                   run.status == 1
                       ? LastLine(run.output)
                       : "cannot be checked with " + java + ": " + LastLine(run.output));
}

// The key that signs the bundle: the given one, or the application's own key, made on first use.
std::string SigningKey(const AppOptions& o, bool* made) {
  *made = false;
  if (!o.key.empty()) return o.key;
  std::string key = DefaultKeyPath(o.dest, o.name);
  if (IsFile(key)) return key;
  std::string folder = key.substr(0, key.rfind('/'));
  struct stat st;
  if (stat(o.dest.c_str(), &st) != 0 && mkdir(o.dest.c_str(), 0755) != 0) {
    throw std::runtime_error(SystemFailure("cannot create", o.dest));
  }
  KeyPairDer pair;
  std::string error;
  if (!GenerateKeyPair(kDefaultKeyBits, &pair, &error)) throw std::runtime_error(error);
  // The folder holds a private key: only its owner may look into it.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error(SystemFailure("cannot create", folder));
  }
  if (!WriteKeyFiles(folder, pair, false, &error)) throw std::runtime_error(error);
  *made = true;
  return key;
}

}  // namespace

std::string DefaultKeyPath(const std::string& dest, const std::string& name) {
  return dest + "/" + name + "-signing-key/private.der";
}

AppResult BuildApp(const AppOptions& o) {
  CheckOptions(o);
  AppResult result;
  ScratchFolder scratch("quillon-pack-app");
  const std::string gu_jar = o.gu_jar.empty() ? RuntimeFile(kRuntimeGuName) : o.gu_jar;
  const std::string wrapper = o.wrapper.empty() ? RuntimeFile(kRuntimeWrapperName) : o.wrapper;

  // The JRE: given, made with jlink, or none (online).
  std::string jre_dir = o.runtime_image;
  std::string jdk;
  if (jre_dir.empty() && !o.no_jre) {
    jdk = FindJdk("--jdk", o.jdk);
    std::string modules = o.add_modules;
    if (modules.empty()) modules = ModulesOf(jdk, o.input + "/" + o.main_jar, {});
    jre_dir = scratch.path() + "/jre";
    Say(o, "making a JRE with " + jdk + "/bin/jlink: " + modules);
    JlinkRuntime(jdk, modules, jre_dir);
    result.modules = modules;
  }
  // Whatever starts the application there must be able to find its main class.
  std::string java;
  if (!jre_dir.empty()) {
    java = JreHomeOf(jre_dir) + "/bin/java";
  } else {
    try {
      java = FindJdk("--jdk", o.jdk) + "/bin/java";
    } catch (const UsageError&) {
      java.clear();  // no Java here to look with: the GU reports it on the user's machine
    }
  }
  std::string main_class = java.empty() ? o.main_class : CheckMainClass(o, java, gu_jar);

  bool key_made = false;
  result.key = SigningKey(o, &key_made);
  result.key_made = key_made;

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
  b.private_key = result.key;
  b.force = o.force;
  b.quiet = o.quiet;
  TailFields& f = b.fields;
  f.appName = o.name;
  f.appVersion = o.app_version;
  f.guVersion = kProductionGuVersion;
  f.signaturePublicKey = PublicKeyHexOf(result.key);
  f.installType = o.install_type;
  // The wrapper's placeholder: an offline bundle names no server, and none is ever asked.
  f.updateUrl = o.update_url.empty() ? ::kPlaceholderUpdateUrl : o.update_url;
  // The bundle brings or fetches its own JRE; a JRE that happens to be on the user's machine is
  // never taken instead.
  f.skipSystemJre = "1";
  if (!jre_dir.empty()) {
    f.jreVersion = JreVersionNumber(JreHomeOf(jre_dir));
    b.jre.dir = jre_dir;
  }
  result.jre_version = f.jreVersion;
  std::string jre_name = o.jre_name;
  if (jre_name.empty()) {
    std::optional<std::vector<int>> version = JavaVersionOf(JreHomeOf(jre_dir));
    jre_name = version ? "Java" + std::to_string((*version)[0]) : "Java";
  }
  result.jre_name = jre_name;
  b.params = {{"jre_name", jre_name},
              {"main_jar", o.main_jar},
              {"launch_app", "true"},
              {"console_log", o.console_log ? "true" : "false"}};
  if (!main_class.empty()) b.params.emplace_back("main_class", main_class);
  b.gu.dir = gu_dir;
  b.gu_splash = splash;
  b.gu_launch_file = launch_path;
  b.app.dir = o.input;
  CheckBundleOptions(b);
  result.app = WriteBundle(b);
  return result;
}

}  // namespace pack
