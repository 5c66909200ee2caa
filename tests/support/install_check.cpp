// ctest-needs: java_jars
#include "support/install_check.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/release.h"
#include "support/bundle_fixture.h"
#include "support/paths.h"

namespace testsupport {
namespace {

// Checks on disk what a wrapper run left in a master folder and reads the output of the launched
// Java side. The main check rebuilds the expected folder names from the versions it is given, then
// compares files, directory entries and links with their sources, adding one text per mismatch to
// a shared problem string, so a single call reports all of them. The snapshot and leftover
// functions share the test for partial files: what one hides, the other lists. The code only reads
// the disk and keeps no state between calls.
constexpr char kClassDataArchive[] = "lib/server/classes.jsa";

// The size test must come first: with a tail longer than the text the subtraction would wrap
// around to a huge position and compare would throw.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Only the last path component counts: "lib/a.jar.partial-7" is partial, while "x.partial-7/a.jar"
// is not.
bool IsPartialFile(const std::string& rel) {
  size_t slash = rel.rfind('/');
  std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  return name.find(".partial-") != std::string::npos;
}

// Expects a path relative to the master folder. The slash before "unrestricted" means that a
// version folder has to precede it, so "unrestricted/QNLaunchProperties-1" on its own does not
// match.
bool IsLaunchPropertiesFile(const std::string& rel) {
  size_t slash = rel.rfind('/');
  std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  return name.rfind("QNLaunchProperties-", 0) == 0 &&
         rel.find("/unrestricted/") != std::string::npos;
}

// Takes the rest of the line after the first occurrence of marker: with marker "dir = ", the text
// "dir = /a\nnext" gives "/a". A last line without a newline is read to its end. A missing marker
// and an empty value both give "".
std::string ValueAfter(const std::string& out, const std::string& marker) {
  size_t at = out.find(marker);
  if (at == std::string::npos) return "";
  size_t start = at + marker.size();
  size_t end = out.find('\n', start);
  return out.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Compares one file of an installed folder with the bytes it should hold.
void ExpectFile(const std::string& path, const std::string& want, const std::string& label,
                std::string* problems) {
  // lstat rather than stat, so a symbolic link is reported even when it leads to a file with the
  // right bytes.
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *problems += label + ": " + path + " is missing or not a file\n";
  } else if (ReadFile(path) != want) {
    *problems += label + ": " + path + " does not hold the packed bytes\n";
  }
}

// The names directly in folder, apart from the allowed ones, are reported.
void ExpectOnly(const std::string& folder, const std::vector<std::string>& allowed,
                const std::string& label, std::string* problems) {
  // Reports extras only. An allowed name that is absent passes here, so required files need an
  // ExpectFile of their own.
  for (const std::string& name : WrapperHome::Entries(folder)) {
    bool known = false;
    for (const std::string& ok : allowed) known = known || ok == name;
    if (!known) *problems += label + ": unexpected entry " + folder + "/" + name + "\n";
  }
}

}  // namespace

// The GU takes the same pattern as an application named "Quillon": version "1.2" gives
// "Quillon-Quillon-1.2-complete".
std::string GuFolderName(const std::string& gu_version) {
  return "Quillon-Quillon-" + gu_version + "-complete";
}

std::string AppFolderName(const std::string& app_name, const std::string& app_version) {
  return "Quillon-" + app_name + "-" + app_version + "-complete";
}

std::string JreFolderName() {
  return std::string("Quillon-") + kSampleJreName + "-" + kSampleJreVersion + "-complete";
}

TreeSnapshot InstallSnapshot(const std::string& master) {
  SnapshotOptions options;
  options.link_prefix = master;
  options.skip = [](const std::string& rel) {
    // A path without a slash is an entry of the master folder itself. The hyphen in the prefix
    // matters: "QuillonTemp-1" does not begin with "Quillon-" and is skipped.
    if (rel.find('/') == std::string::npos) {
      return rel.rfind("Quillon-", 0) != 0;  // logs, QNApps, temporary folders, Damaged
    }
    return IsLaunchPropertiesFile(rel) || IsPartialFile(rel);
  };
  // Compared by suffix because paths here begin with the version folder's name. The JRE comparison
  // further down starts inside that folder and can use equality.
  options.kind_only = [](const std::string& rel) { return EndsWith(rel, kClassDataArchive); };
  return SnapshotTree(master, options);
}

std::string CheckInstalledAgainstSources(const std::string& master, const std::string& app_name,
                                         const std::string& gu_version,
                                         const std::string& app_version) {
  std::string problems;
  const SharedArtefacts& shared = Artefacts();

  std::string gu = master + "/" + GuFolderName(gu_version);
  ExpectFile(gu + "/samplegu.jar", ReadFile(JavaJarDir() + "/samplegu.jar"), "GU", &problems);
  ExpectFile(gu + "/QuillonVersion", gu_version, "GU", &problems);
  ExpectFile(gu + "/nativesplash.png", ReadFile(shared.splash_png), "GU", &problems);
  if (ReadFile(gu + "/QuillonLaunch").find(kSampleGuClass) == std::string::npos) {
    problems += "GU: " + gu + "/QuillonLaunch does not name the GU's class\n";
  }
  ExpectFile(gu + "/" + kReleaseRecordName, ReleaseRecordBytes({kComponentGu, kGuName, gu_version}),
             "GU", &problems);
  ExpectOnly(gu,
             {"samplegu.jar", "QuillonVersion", "nativesplash.png", "QuillonLaunch", "unrestricted",
              "QuillonManifest", kReleaseRecordName},
             "GU", &problems);

  std::string app = master + "/" + AppFolderName(app_name, app_version);
  ExpectFile(app + "/sampleapp.jar", ReadFile(JavaJarDir() + "/sampleapp.jar"), "application",
             &problems);
  ExpectFile(app + "/QuillonVersion", app_version, "application", &problems);
  ExpectFile(app + "/" + kReleaseRecordName,
             ReleaseRecordBytes({kComponentApp, app_name, app_version}), "application", &problems);
  ExpectOnly(
      app,
      {"sampleapp.jar", "QuillonVersion", "unrestricted", "QuillonManifest", kReleaseRecordName},
      "application", &problems);

  // The JRE folder holds the jlink JRE whole, plus the application's copy of java, the manifest
  // of the installation and the archive's release record.
  std::string jre = master + "/" + JreFolderName();
  SnapshotOptions jre_options;
  jre_options.modes = false;
  jre_options.skip = [&app_name](const std::string& rel) {
    return rel == kClassDataArchive || rel == "bin/" + app_name || rel == "QuillonManifest" ||
           rel == kReleaseRecordName || IsPartialFile(rel);
  };
  SnapshotOptions source_options = jre_options;
  source_options.follow_links = true;
  std::string jre_diff = TreeDifferences(SnapshotTree(shared.jre_home, source_options),
                                         SnapshotTree(jre, jre_options));
  if (!jre_diff.empty()) problems += "JRE " + jre + ":\n" + jre_diff;
  ExpectFile(jre + "/" + kReleaseRecordName,
             ReleaseRecordBytes({kComponentJre, kSampleJreName, kSampleJreVersion}), "JRE",
             &problems);
  std::string copy = jre + "/bin/" + app_name;
  if (PathExists(copy)) ExpectFile(copy, ReadFile(shared.jre_home + "/bin/java"), "JRE", &problems);

  // Its bundle leads to it: Contents/Home is a link to the folder, the executable a link to the
  // launcher library inside it.
  std::string bundle = jre + ".plugin";
  std::vector<char> target(4096);
  ssize_t length = readlink((bundle + "/Contents/Home").c_str(), target.data(), target.size());
  if (length < 0 || std::string(target.data(), static_cast<size_t>(length)) != jre) {
    problems += "JRE bundle: " + bundle + "/Contents/Home is not a link to " + jre + "\n";
  }
  std::string library = bundle + "/Contents/MacOS/libjli.so";
  char resolved[PATH_MAX];
  if (realpath(library.c_str(), resolved) == nullptr ||
      std::string(resolved) != jre + "/lib/libjli.so") {
    problems += "JRE bundle: " + library + " does not lead to the JRE's libjli.so\n";
  }
  ExpectOnly(bundle, {"Contents", "unrestricted"}, "JRE bundle", &problems);
  ExpectOnly(bundle + "/Contents", {"Home", "MacOS"}, "JRE bundle", &problems);
  ExpectOnly(bundle + "/Contents/MacOS", {"libjli.so"}, "JRE bundle", &problems);
  return problems;
}

// The markers must match the printed text exactly, down to the run of spaces before
// qnstat_app_dir. A line that never appeared leaves its flag false or its string empty.
LaunchReport ReadLaunchReport(const std::string& out) {
  LaunchReport report;
  report.in_process = out.find("[Extractor] Return code for JNI launch was 0") != std::string::npos;
  report.greeted = out.find(kSampleGreeting) != std::string::npos;
  report.gu_folder = ValueAfter(out, "[GU]   qnstat_app_dir = ");
  report.app_folder = ValueAfter(out, "[GU] Starting quillon.sample.Hello from ");
  std::string props = ValueAfter(out, "[GU] Launch properties from ");
  // The path is followed by a colon in the output, so "/m/props:" becomes "/m/props". The empty
  // test guards back(), which is undefined on an empty string.
  if (!props.empty() && props.back() == ':') props.pop_back();
  report.props_file = props;
  return report;
}

std::vector<std::string> Leftovers(const std::string& master) {
  std::vector<std::string> left;
  for (const std::string& name : WrapperHome::Entries(master)) {
    if (name.rfind("QuillonTemp-", 0) == 0) left.push_back(name);
    if (name == "Damaged") {
      for (const std::string& inside : WrapperHome::Entries(master + "/" + name)) {
        left.push_back(name + "/" + inside);
      }
    }
    // Temporary folders and Damaged stop here, since neither name begins with "Quillon-"; only
    // version entries are searched for partial files.
    if (name.rfind("Quillon-", 0) != 0) continue;
    // Taken without InstallSnapshot's options, whose skip rule would hide the very files looked
    // for.
    for (const auto& entry : SnapshotTree(master + "/" + name)) {
      if (IsPartialFile(entry.first)) left.push_back(name + "/" + entry.first);
    }
  }
  return left;
}

// Recurses depth first, with a folder listed before its contents. The folder passed in is not
// tested itself, only what lies below it.
std::vector<std::string> OpenToGroupOrOthers(const std::string& folder) {
  std::vector<std::string> open;
  for (const std::string& name : WrapperHome::Entries(folder)) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    // Links are passed over because their own mode bits say nothing about who can write the
    // target. Entries that lstat cannot read are passed over as well.
    if (lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    // Mode 0775 has the group write bit and is reported; 0755 has neither bit and is not.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) open.push_back(path);
    if (S_ISDIR(st.st_mode)) {
      for (const std::string& inner : OpenToGroupOrOthers(path)) open.push_back(inner);
    }
  }
  return open;
}

std::vector<std::string> TempFolders(const std::string& master) {
  std::vector<std::string> temps;
  for (const std::string& name : WrapperHome::Entries(master)) {
    // Goes by the name alone, so a plain file with this prefix is listed too.
    if (name.rfind("QuillonTemp-", 0) == 0) temps.push_back(name);
  }
  return temps;
}

}  // namespace testsupport
