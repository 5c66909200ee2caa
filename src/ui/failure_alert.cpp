#include "ui/failure_alert.h"

#include "ui/splash.h"
#include "util/logging.h"

std::string FailureMessage() {
  std::string alert = LastAlertText();
  if (!alert.empty()) return alert;
  std::string line = LastLogLine();
  return line.empty() ? std::string("The application could not be started.") : line;
}

std::string FailureLogText(const std::string& log_path) {
  if (log_path.empty()) return "No log file was written for this run.";
  return "Log file: " + log_path;
}

platform::AlertResponse ShowFailureAlert(const std::string& message, const std::string& log_path,
                                         std::chrono::milliseconds limit) {
  // The splash floats above other windows; it must not stand between the person and the alert.
  HideSplash();
  LogMessage("[Alert] Showing the failure alert: %s\n", message.c_str());
  platform::Alert alert;
  alert.setMessageText(message);
  alert.setInformativeText(FailureLogText(log_path));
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
