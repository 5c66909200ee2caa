// The wrapper's run decision: from what the tail embeds and what the master folder holds, whether
// the installed versions run as they are, or the GU, a JRE and the application are installed
// first, or the run cannot go on. A pure function of its two inputs: it opens, lists and changes
// nothing, so every row of the decision can be tried without a file.
//
// The decision, on the latest installed GU and JRE (the JRE checked for damage first when we
// embed a GU):
//   GU embedded  GU and a valid JRE installed  versions                         action
//   no           yes                            not compared                     run installed
//   no           no                                                              cannot run (1)
//   yes          yes                            our GU newer                     install, run
//   yes          yes                            our GU not newer; app embedded   install, run
//                                               and newer (or none installed)
//   yes          yes                            our GU not newer; no app         run installed
//                                               embedded, or not newer
//   yes          no                                                              install, run
// Versions are compared as integers (the text-to-number rule); only a strictly greater version
// of our own installs. "Install" always installs the GU from the tail, sets up a JRE when no
// valid one is installed and installs the application when the tail embeds one. A preparation
// (prepare-only) decides the same way and ends where the launch would come.
//
// Two facts cost a look at the master folder and matter only in some rows: whether the installed
// JRE is whole (InstalledJreLooksValid and its manifest, only when we embed a GU) and which
// application version is installed (only when our GU is not newer and we embed an
// application). DecideRun asks for them
// (RunStep::kCheckInstalledJre, kLookAtInstalledApp); the driver looks and decides again with
// the answer. Each plan's log lines begin with those of the plan that asked, so the driver logs
// only the new ones and the log reads as one decision, the look's own lines where it happened.
//
// No state; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

// What the tail embeds: the three version fields as read, and whether the run only prepares.
struct Embedded {
  std::string gu_version;   // empty: no GU embedded, the wrapper is "just a launcher"
  std::string jre_version;  // empty: no JRE record in the tail
  std::string app_version;  // empty: no application records in the tail
  bool prepare_only = false;
};

// What the master folder holds, as far as it has been looked at.
struct Installed {
  std::optional<std::string> gu;   // latest GU version folder entry (PickFolder), none: absent
  std::optional<std::string> jre;  // latest JRE version folder entry
  // Filled in after a kCheckInstalledJre plan: whether jre looked valid.
  bool jre_checked = false;
  bool jre_valid = false;
  // Filled in after a kLookAtInstalledApp plan: the latest application version folder entry.
  bool app_looked_at = false;
  std::optional<std::string> app;
};

enum class RunStep {
  kCheckInstalledJre,   // check Installed::jre and decide again
  kLookAtInstalledApp,  // pick the installed application and decide again
  kRunInstalled,        // launch the installed versions
  kInstall,             // install what the flags say, then launch
  kCannotRun,           // nothing runnable and no GU to install: the run ends with status 1
};

struct RunPlan {
  RunStep step = RunStep::kCannotRun;
  // kInstall only: no valid JRE is installed, so one is set up.
  bool set_up_jre = false;
  // kInstall only: a valid JRE is installed while the tail carries a JRE record ahead of the
  // application's records; that record is read past.
  bool skip_embedded_jre = false;
  // kInstall only: the tail embeds the application.
  bool install_app = false;
  // kRunInstalled and kInstall: the run launches at the end; false for a preparation, which ends
  // there with status 0.
  bool launch = false;
  // The decision's log lines in order, each ended with "\n".
  std::vector<std::string> lines;
};

// The plan for the run, or the next look it needs (see above).
RunPlan DecideRun(const Installed& installed, const Embedded& embedded);
