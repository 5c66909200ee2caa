// quillon-pack app: an application folder shipped as a signed bundle in one step. From a folder
// of jars and its main jar it makes everything else the bundle needs: the JRE (the one given, or
// one made with the JDK's jlink, kept in the cache for the next pack: pack/jre_cache.h), the GU
// (the production GU that comes with the packager) and its launch file, a splash image, the
// signing key (pack/key_store.h), and writes NAME.app with the wrapper that comes with the
// packager.
//
// What can be refused without a JRE is refused first (names, paths, links, private keys and
// bundles in the input, a destination inside it, the options' form, the main class and the JVM
// options as the JDK's or the given JRE's JVM takes them), so a mistake never waits for a jlink;
// the JRE that ships is then tried with the same main class and options.
//
// The bundle's params file names what to start (the dynamic properties main_jar, main_class and
// jre_name) and asks the wrapper to start it itself, as `java -cp` would (launch_app); the
// production GU starts it where the wrapper cannot (no main class known). See docs/launch.md.
// It also holds the interval of the GU's update check (update_check_hours). With publish, the
// bundle's GU and application are published to that site folder once the bundle is written
// (pack/publish.h), a version of the application the site holds already refused first.
//
// Throws UsageError for what it refuses (exit status 2) and std::runtime_error for what fails.
// Single-threaded.
#pragma once

#include <string>
#include <vector>

#include "pack/publish.h"

namespace pack {

// The production GU's version: raised with every change of java/gu, so that bundles made with
// a later packager install its GU over an earlier one.
constexpr char kProductionGuVersion[] = "3";
// The production GU's classes.
constexpr char kProductionGuClass[] = "quillon.gu.Main";
constexpr char kProductionGuCompatClass[] = "quillon.gu.JreCheck";
constexpr char kProductionGuCheckClass[] = "quillon.gu.CheckJar";

struct AppOptions {
  std::string name;
  std::string input;          // the application folder
  std::string main_jar;       // relative to input
  std::string main_class;     // empty: the main jar's Main-Class
  std::string runtime_image;  // a JRE home (or bundle) to ship as it is
  std::string add_modules;    // for jlink; empty: jdeps of the main jar, or kDefaultModules
  std::string jdk;            // for jlink and jdeps; empty: the JDK of javac on the PATH
  std::string app_version = "1";
  std::string key;  // private.der; empty: the application's default key (pack/key_store.h)
  std::string splash;
  std::string install_type = "perm_user";
  std::string update_url;
  std::string jre_name;  // empty: Java<feature> of the JRE
  std::vector<std::string> java_options;
  std::vector<std::string> arguments;
  std::string dest = ".";
  std::vector<std::string> also_trust;  // public key files the bundle trusts beside its own
  std::string min_jre_version;          // empty: the embedded JRE's version (none online)
  std::string min_app_version;          // empty: none
  // The update check's interval in hours (the params file's update_check_hours): a whole or
  // fractional number, 0 for never.
  std::string update_check_hours = "24";
  // A site folder where the bundle's GU and application are published too (needs update_url).
  std::string publish;
  bool force = false;
  bool no_jre = false;  // an online bundle: the JRE comes from the update URL
  bool quiet = false;
  // The wrapper's lines on the console as well as in the log file (the params file's
  // console_log); without it the console is the application's alone.
  bool console_log = false;
  // What comes with the packager, unless given (tests).
  std::string wrapper;
  std::string gu_jar;
};

struct AppResult {
  std::string app;                   // the .app folder
  std::vector<Published> published;  // with publish: what was published, or kept
  std::string key;                   // the private key that signed it
  bool key_made = false;             // made by this run
  std::string modules;               // the modules of a JRE made with jlink; empty otherwise
  std::string jre_version;
  std::string jre_name;
};

AppResult BuildApp(const AppOptions& options);

}  // namespace pack
