#include "extractor/run_decision.h"

#include "archive/record_stream.h"
#include "extractor/version_folders.h"

namespace {

// Strictly greater: an equal version of our own runs what is installed.
bool OursIsNewer(const std::string& ours, const std::string& installed_entry) {
  return TextToLong(ours.c_str()) > FolderVersion(installed_entry);
}

// The question whether the installed GU and JRE can run as they are: true when they run, false
// when the run goes on to the installation. May instead ask for the installed application.
struct InstalledAnswer {
  bool runs = false;
  bool needs_app = false;
};

InstalledAnswer RunsAsInstalled(const Installed& installed, const Embedded& embedded,
                                std::vector<std::string>* lines) {
  const bool has_gu = !embedded.gu_version.empty();
  lines->push_back("[Extractor] Latest GU version exists: " + *installed.gu + "\n");
  lines->push_back("[Extractor] Existing JRE exists: " + *installed.jre + "\n");
  if (has_gu && OursIsNewer(embedded.gu_version, *installed.gu)) {
    lines->push_back(
        "[Extractor] Our GU version is newer than existing latest version so will extract and "
        "run\n");
    return {};
  }
  lines->push_back(
      "[Extractor] Latest GU version is newer or same as our version so will just run\n");
  // Without a GU of our own, or without an application, there is nothing newer to install.
  if (!has_gu || embedded.app_version.empty()) return {true, false};
  if (!installed.app_looked_at) return {false, true};
  if (!installed.app) {
    lines->push_back("[Extractor] No app version found and we are offline so will extract\n");
    return {};
  }
  if (OursIsNewer(embedded.app_version, *installed.app)) {
    lines->push_back(
        "[Extractor] Our App version is newer than existing latest version so will extract and "
        "run\n");
    return {};
  }
  lines->push_back(
      "[Extractor] Latest App version is newer or same as our version so will just run\n");
  return {true, false};
}

}  // namespace

RunPlan DecideRun(const Installed& installed, const Embedded& embedded) {
  RunPlan plan;
  const bool has_gu = !embedded.gu_version.empty();
  // A wrapper that only launches never checks the JRE: it could not set up another one.
  if (installed.jre && has_gu && !installed.jre_checked) {
    plan.step = RunStep::kCheckInstalledJre;
    return plan;
  }
  const bool valid_jre = installed.jre && (!has_gu || installed.jre_valid);

  if (installed.gu && valid_jre) {
    InstalledAnswer answer = RunsAsInstalled(installed, embedded, &plan.lines);
    if (answer.needs_app) {
      plan.step = RunStep::kLookAtInstalledApp;
      return plan;
    }
    if (answer.runs) {
      plan.lines.push_back("[Extractor] Running without extraction now\n");
      plan.step = RunStep::kRunInstalled;
      plan.launch = !embedded.prepare_only;
      return plan;
    }
  } else {
    plan.lines.push_back(
        "[Extractor] No latest GU or JRE version exists, will check tail for online/offline "
        "info\n");
  }
  plan.lines.push_back(valid_jre ? "[Extractor] Note: Latest JRE version does exist\n"
                                 : "[Extractor] Note: No latest JRE version exists\n");
  plan.lines.push_back(installed.gu ? "[Extractor] Note: Latest GU version does exist\n"
                                    : "[Extractor] Note: No latest GU version exists\n");
  if (!has_gu) {
    plan.lines.push_back("[Extractor] Unable to run (we are just a launcher)\n");
    plan.step = RunStep::kCannotRun;
    return plan;
  }
  plan.step = RunStep::kInstall;
  plan.set_up_jre = !valid_jre;
  // The JRE's record stands between the GU's and the application's.
  plan.skip_embedded_jre =
      valid_jre && !embedded.jre_version.empty() && !embedded.app_version.empty();
  plan.install_app = !embedded.app_version.empty();
  plan.launch = !embedded.prepare_only;
  return plan;
}
