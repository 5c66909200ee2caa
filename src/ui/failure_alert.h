// The alert a person sees when a run that shows its UI fails: without it, a double-click on a
// broken bundle ends without a word, and the log that says why is hidden in the master folder.
// It names the application in its title, says in one plain sentence what failed and why, what
// the person can do about it and where the log is, above everything, and waits for OK.
//
// Output: "[Alert] ..." log lines for what is shown and how it ended.
#pragma once

#include <chrono>
#include <string>

#include "platform/alert.h"
#include "util/run_failure.h"

// How long a failure alert waits for OK before the run ends anyway: a person may have walked
// away, and a run must end by itself.
constexpr std::chrono::seconds kFailureAlertTimeLimit{60};

// The application's name, the alert's title: the wrapper's entry sets it from the executable's
// name, then from the bundle's own name once it has read it. "Quillon" until set. Any thread.
void SetFailureAlertTitle(const std::string& name);
std::string FailureAlertTitle();

// What the alert of a failed run says, and the remedy it offers: the last failure noted
// (util/run_failure.h); when none was, the run's last LogAlert in plain words (PlainFailureText),
// else the run's last log line that says something, with kTryAgain; with neither, that the
// application could not be started.
RunFailure FailureToShow();

// What the person can do, as a sentence that names the application.
std::string RemedyText(FailureRemedy remedy, const std::string& app_name);

// The informative text under the message: the remedy, then "Log file: <path>", or that no log
// file was written.
std::string FailureInformativeText(const RunFailure& failure, const std::string& app_name,
                                   const std::string& log_path);

// Hides the splash, then shows the failure (FailureToShow) under the application's name with
// FailureInformativeText and an OK button, and waits until OK is clicked (or Return pressed) or
// limit passes. Headless (no display) it returns at once. Logs "[Alert] Showing the failure
// alert: <message>\n", then the title and the informative text each on a line of its own, and
// how it ended. Any thread: the splash and the window run on the main thread, which must serve
// its loop (on the main thread itself the loop is served while the alert waits).
platform::AlertResponse ShowFailureAlert(const RunFailure& failure, const std::string& log_path,
                                         std::chrono::milliseconds limit = kFailureAlertTimeLimit);
