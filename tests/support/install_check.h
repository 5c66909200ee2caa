// Checks of what a wrapper run installed and launched, shared by the tests that disturb runs
// (killed, concurrent, planted files): whether the sample GU, application and JRE version folders
// in a master folder are whole, compared with the trees they were packed from, and what the
// launched Java side reported.
#pragma once

#include <string>
#include <vector>

#include "support/tree_snapshot.h"

namespace testsupport {

// Version folder names, as the wrapper makes them.
std::string GuFolderName(const std::string& gu_version);
std::string AppFolderName(const std::string& app_name, const std::string& app_version);
std::string JreFolderName();  // the sample JRE (kSampleJreName, kSampleJreVersion)

// Every version entry of the master folder (Quillon-..., the JRE bundle included; temporary
// folders, logs and the like left out) as one snapshot: launch properties files (one per launch)
// and partial files that a run ended early left (see Leftovers) are left out, the JRE's class-data
// archive (made anew by each installation) is compared by kind only; absolute links into the
// master folder are compared relative to it.
TreeSnapshot InstallSnapshot(const std::string& master);

// Empty when the GU, application and JRE version folders of master hold exactly what was packed
// (the sample GU's files, the sample application's jar, every file of the shared jlink JRE),
// with only the entries that installing and launching add; otherwise what is wrong.
std::string CheckInstalledAgainstSources(const std::string& master, const std::string& app_name,
                                         const std::string& gu_version,
                                         const std::string& app_version);

// What the launched sample GU reported in a run's standard output.
struct LaunchReport {
  bool in_process = false;  // the JNI launch returned 0
  bool greeted = false;     // the sample application ran
  std::string gu_folder;    // qnstat_app_dir
  std::string app_folder;   // the folder the GU started the application from
  std::string props_file;   // the launch properties file it read
};
LaunchReport ReadLaunchReport(const std::string& out);

// Every entry below folder (links not followed, and never counted) that group or others may
// write, as paths; empty when the tree is the user's alone.
std::vector<std::string> OpenToGroupOrOthers(const std::string& folder);

// Entry names of the master folder beginning with QuillonTemp- (left by runs that ended early).
std::vector<std::string> TempFolders(const std::string& master);

// What runs that ended early left under names that no run picks: temporary folders, Damaged
// entries, and partial files ("<name>.partial-...") inside the version folders, as paths
// relative to the master folder. InstallSnapshot leaves the partial files out.
std::vector<std::string> Leftovers(const std::string& master);

}  // namespace testsupport
