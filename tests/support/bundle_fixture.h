// Real bundles for the wrapper's end-to-end tests and benchmarks: the sample GU, the sample
// application and a small real JRE (made with jlink from the installed JDK), packed by the
// packager's own bundle writer into <dir>/<App Name>.app, and a home folder for the wrapper to
// install into.
//
// The JRE, the signing key and the JRE's signed archive are made once per build tree, under
// <build>/e2e-cache, behind a file lock: every test program (and every test case, which ctest
// runs as a process of its own, several at a time) finds them there ready. The GU's and the
// application's archives are small and packed for every bundle.
//
// The wrapper is run with QUILLON_TEST_HOME naming the test's home folder, so it installs below
// <home>/Library/Application Support and never into the real home.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/paths.h"

namespace testsupport {

// The JRE name that the bundles' params file gives (jre_name), unless a spec says otherwise.
constexpr char kSampleJreName[] = "TestJRE";
// The JRE version that bundles embedding the JRE carry.
constexpr char kSampleJreVersion[] = "17";
// The update URL of offline bundles: the update check's placeholder, which is never fetched.
constexpr char kOfflineUpdateUrl[] = "http://192.0.2.1/";
// The sample GU's main class and the line the sample application prints.
constexpr char kSampleGuClass[] = "quillon.samplegu.Main";
constexpr char kSampleGreeting[] = "Hello from the Quillon sample application";

struct SharedArtefacts {
  std::string jre_home;     // the jlink JRE (bin/java, lib/modules, ...)
  std::string key_dir;      // private.der, public.der, public.hex
  std::string jre_archive;  // the JRE as a bundle archive (.p2.l2), signed with the key
  std::string splash_png;   // a 64 × 32 splash image
};
// Made on first use (minutes at worst, seconds normally); fails the calling test when they
// cannot be made.
const SharedArtefacts& Artefacts();

// A name for an application that no other bundle of the run uses (letters and digits only: the
// name becomes part of folder names, where a "-" would hide the version).
std::string UniqueAppName(const std::string& prefix);

struct BundleSpec {
  std::string app_name;     // required
  std::string gu_version;   // empty: no GU embedded (the wrapper is only a launcher)
  std::string jre_version;  // empty: no JRE embedded
  std::string app_version;  // empty: no application embedded (an online build)
  std::string install_type = "perm_user";
  std::string silent_parameter;
  std::string update_url = kOfflineUpdateUrl;
  std::string skip_system_jre = "1";  // tests never copy the machine's own JDK
  std::string can_override_splash;
  std::vector<std::pair<std::string, std::string>> params = {{"jre_name", kSampleJreName}};
  // The GU's launch file: JVM options of the application (-Dquillon.gu.returnAtOnce=true makes
  // the sample GU return right after printing the launch properties).
  std::vector<std::string> gu_jvm_options;
  // The GU's jar (a jar of build/<dir>/java, packed under its own name and on the launch
  // file's class path) and the main class it names.
  std::string gu_jar = "samplegu";
  std::string gu_main_class = kSampleGuClass;
  // Ready archives that replace the packed ones (for tampered or foreign archives); the JRE's
  // defaults to the shared one.
  std::string gu_archive;
  std::string jre_archive;
  std::string app_archive;
  bool tail_as_resource = false;
  // The update site's rules the tail states: the strict ones unless a test wants a bundle of a
  // packager from before them; keys trusted beside the bundles' own (public.der files) and the
  // floors.
  bool states_site_rules = true;
  std::vector<std::string> also_trust;
  std::string min_jre_version;
  std::string min_app_version;
  // The key whose public half the tail carries and which signs the packed archives (a
  // private.der); empty: the shared one. no_key leaves the tail without any key.
  std::string key;
  bool no_key = false;
  // The tail's key text as it stands, when not empty (one that does not import, say).
  std::string tail_key_hex;
  // The wrapper program the bundle carries; empty: this build's.
  std::string wrapper;
};

struct Bundle {
  std::string app;         // <dir>/<App Name>.app
  std::string executable;  // <app>/Contents/MacOS/<App Name>
  // Offsets in the tail's file (the executable, or Resources/Tail) where each tail record
  // begins, in tail order, where the last one ends (the tail properties follow), and the file's
  // size: cutting the file at one of them leaves the records before it whole.
  std::vector<size_t> record_offsets;
  size_t records_end = 0;
  size_t tail_file_size = 0;
  std::string tail_file;
};

// The versions of the whole sample installation that FullSampleSpec gives.
constexpr char kFullSampleGuVersion[] = "5";
constexpr char kFullSampleAppVersion[] = "2";

// The whole sample installation under app_name: the sample GU, the shared JRE and the sample
// application, of the versions above.
BundleSpec FullSampleSpec(const std::string& app_name);

// Writes the bundle into dir (which must exist) with the packager's bundle writer.
Bundle WriteSampleBundle(const BundleSpec& spec, const std::string& dir);

// A fresh home folder (mode 0700, empty like a stock Linux home: the wrapper makes Library and
// its levels itself) for one wrapper run or several.
class WrapperHome {
 public:
  WrapperHome();
  const std::string& path() const { return dir_.path(); }
  // <home>/Library/Application Support/Quillon-<app_name>
  std::string Master(const std::string& app_name) const;
  // The entry names of the master folder that are version folders or JRE bundles (Quillon-...),
  // sorted; logs, QNApps and the like are left out.
  std::vector<std::string> VersionEntries(const std::string& app_name) const;
  // Every entry name of a folder, sorted (empty when it cannot be listed).
  static std::vector<std::string> Entries(const std::string& folder);

 private:
  TempDir dir_{"qhome"};
};

struct WrapperRunOptions {
  std::vector<std::string> args;
  double timeout_seconds = 120;
  std::vector<std::string> env_set;  // added to the environment (after QUILLON_TEST_HOME)
  bool keep_display = false;         // otherwise DISPLAY is unset: the splash stays headless
  std::string cwd;
  std::string stdin_data;  // written to the wrapper's standard input, then closed
  // A program (and its arguments) the wrapper is started through, such as unshare; empty: none.
  std::vector<std::string> through;
};

// Runs the bundle's executable with the home folder.
ProcessResult RunWrapper(const Bundle& bundle, const WrapperHome& home,
                         const WrapperRunOptions& options = {});

// The uncompressed content of an xz stream (for tampering with archives; pack::CompressXz makes
// a new one). Fails the calling test and returns nothing when the stream is damaged.
std::string XzDecompress(const std::string& xz);

}  // namespace testsupport
