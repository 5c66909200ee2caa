#include "ui/failure_alert.h"

#include <mutex>

#include "ui/splash.h"
#include "util/logging.h"

namespace {

// Made once and never destroyed: a run may end on any thread while others still run.
std::mutex& TitleLock() {
  static std::mutex* const lock = new std::mutex();
  return *lock;
}
std::string& Title() {
  static std::string* const title = new std::string("Quillon");
  return *title;
}

}  // namespace

void SetFailureAlertTitle(const std::string& name) {
  if (name.empty()) return;
  std::lock_guard<std::mutex> hold(TitleLock());
  Title() = name;
}

std::string FailureAlertTitle() {
  std::lock_guard<std::mutex> hold(TitleLock());
  return Title();
}

RunFailure FailureToShow() {
  if (std::optional<RunFailure> noted = LastRunFailure()) return *noted;
  std::string text = LastAlertText();
  if (text.empty()) text = LastLogLine();
  if (text.empty())
    return RunFailure{FailureAlertTitle() + " could not be started.", FailureRemedy::kTryAgain};
  return RunFailure{PlainFailureText(text), FailureRemedy::kTryAgain};
}

std::string RemedyText(FailureRemedy remedy, const std::string& app_name) {
  switch (remedy) {
    case FailureRemedy::kTryAgain:
      return "Open " + app_name + " again. If it fails again, the log file says what happened.";
    case FailureRemedy::kTryAgainOnline:
      return "Check that this computer is connected to the internet, then open " + app_name +
             " again.";
    case FailureRemedy::kReinstall:
      return "Download " + app_name + " again and replace this copy of it.";
    case FailureRemedy::kFixFolder:
      return "Make room on the disk or mend the folder's permissions, then open " + app_name +
             " again.";
  }
  return std::string();
}

std::string FailureInformativeText(const RunFailure& failure, const std::string& app_name,
                                   const std::string& log_path) {
  const std::string log =
      log_path.empty() ? "No log file was written for this run." : "Log file: " + log_path;
  return RemedyText(failure.remedy, app_name) + "\n" + log;
}

platform::AlertResponse ShowFailureAlert(const RunFailure& failure, const std::string& log_path,
                                         std::chrono::milliseconds limit) {
  // The splash floats above other windows; it must not stand between the person and the alert.
  HideSplash();
  const std::string title = FailureAlertTitle();
  const std::string informative = FailureInformativeText(failure, title, log_path);
  LogMessage("[Alert] Showing the failure alert: %s\n", failure.what.c_str());
  LogMessage("[Alert] Title: %s\n", title.c_str());
  LogMessage("[Alert] Informative text: %s\n", informative.c_str());
  platform::Alert alert;
  alert.setTitle(title);
  alert.setMessageText(failure.what);
  alert.setInformativeText(informative);
  alert.addButtonWithTitle("OK");
  platform::AlertResponse response = alert.runModal(limit);
  switch (response) {
    case platform::AlertResponse::kFirstButton:
      LogMessage("[Alert] The alert was answered\n");
      break;
    case platform::AlertResponse::kTimedOut:
      LogMessage(
          "[Alert] Nobody answered the alert within %lld s\n",
          static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
      break;
    case platform::AlertResponse::kNoScreen:
      LogMessage("[Alert] No screen to show the alert on\n");
      break;
  }
  return response;
}
