// The alert a person sees when a run that shows its UI fails: without it, a double-click on a
// broken bundle ends without a word, and the log that says why is hidden in the master folder.
// It shows what went wrong and where the log is, above everything, and waits for OK.
//
// Output: "[Alert] ..." log lines for what is shown and how it ended.
#pragma once

#include <chrono>
#include <string>

#include "platform/alert.h"

// How long a failure alert waits for OK before the run ends anyway: a person may have walked
// away, and a run must end by itself.
constexpr std::chrono::seconds kFailureAlertTimeLimit{60};

// What the alert of a failed run says: the text of the run's last LogAlert, or, when there was
// none, the run's last log line that says something (LastAlertText, LastLogLine).
std::string FailureMessage();

// The informative text under it: "Log file: <path>", or that no log file was written.
std::string FailureLogText(const std::string& log_path);

// Hides the splash, then shows message, FailureLogText(log_path) and an OK button, and waits
// until OK is clicked (or Return pressed) or limit passes. Headless (no display) it returns at
// once. Logs "[Alert] Showing the failure alert: <message>\n" and how it ended. Any thread: the
// splash and the window run on the main thread, which must serve its loop (on the main thread
// itself the loop is served while the alert waits).
platform::AlertResponse ShowFailureAlert(const std::string& message, const std::string& log_path,
                                         std::chrono::milliseconds limit = kFailureAlertTimeLimit);
