// What the failure alert says: the failure the run noted, or else its last alert in plain words,
// under the application's name, with what the person can do and where the log is.
#include "ui/failure_alert.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "platform/application.h"
#include "support/capture.h"
#include "util/logging.h"
#include "util/run_failure.h"

namespace {

// The process's failure state grows only; the steps below build on each other.
TEST(FailureToShow, TheNotedFailureElseTheLastAlertInPlainWords) {
  SetFailureAlertTitle("Sample");
  SetFailureAlertTitle("");  // no name: the one before stays
  EXPECT_EQ(FailureAlertTitle(), "Sample");
  testsupport::StdoutCapture capture;
  EXPECT_EQ(FailureToShow().what, "Sample could not be started.");
  LogMessage("[Extractor] Something went wrong\n");
  EXPECT_EQ(FailureToShow().what, "Something went wrong.");
  LogAlert("[JREDownload] Failed to download JRE version file\n");
  LogMessage("[Extractor] A later line\n");
  EXPECT_EQ(FailureToShow().what, "Failed to download JRE version file.");
  EXPECT_EQ(FailureToShow().remedy, FailureRemedy::kTryAgain);
  NoteRunFailure(FailureRemedy::kTryAgainOnline, "The Java runtime could not be downloaded");
  LogAlert("JRE LSO file does not exist\n");
  capture.Finish();
  EXPECT_EQ(FailureToShow().what, "The Java runtime could not be downloaded.")
      << "a noted failure is never displaced by a later alert";
  EXPECT_EQ(FailureToShow().remedy, FailureRemedy::kTryAgainOnline);
}

TEST(FailureInformativeText, TheRemedyNamesTheApplicationAndTheLogFollows) {
  std::set<std::string> remedies;
  for (FailureRemedy remedy : {FailureRemedy::kTryAgain, FailureRemedy::kTryAgainOnline,
                               FailureRemedy::kReinstall, FailureRemedy::kFixFolder}) {
    const std::string text =
        FailureInformativeText(RunFailure{"It failed.", remedy}, "Sample", "/m/logs/W.log");
    const size_t log = text.find("\nLog file: /m/logs/W.log");
    ASSERT_NE(log, std::string::npos) << text;
    EXPECT_EQ(log + std::string("\nLog file: /m/logs/W.log").size(), text.size()) << text;
    const std::string remedy_text = text.substr(0, log);
    EXPECT_NE(remedy_text.find("Sample"), std::string::npos) << remedy_text;
    EXPECT_EQ(remedy_text.find('['), std::string::npos) << remedy_text;
    remedies.insert(remedy_text);
  }
  EXPECT_EQ(remedies.size(), 4u) << "each remedy says something of its own";
  EXPECT_EQ(FailureInformativeText(RunFailure{"It failed.", FailureRemedy::kTryAgain}, "S", "")
                .substr(std::string(RemedyText(FailureRemedy::kTryAgain, "S")).size()),
            "\nNo log file was written for this run.");
}

// Without a screen the alert cannot be answered; the log says all it would have shown.
TEST(ShowFailureAlert, LogsTheTitleTheMessageAndTheInformativeText) {
  unsetenv("DISPLAY");
  platform::Application::Shared().runPending();
  SetFailureAlertTitle("Sample");
  testsupport::StdoutCapture capture;
  const platform::AlertResponse response = ShowFailureAlert(
      RunFailure{"The Java runtime refused to start.", FailureRemedy::kTryAgain}, "/m/W.log");
  const std::string log = capture.Finish();
  EXPECT_EQ(response, platform::AlertResponse::kNoScreen);
  EXPECT_NE(log.find("[Alert] Showing the failure alert: The Java runtime refused to start.\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Alert] Title: Sample\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[Alert] Informative text: " + RemedyText(FailureRemedy::kTryAgain, "Sample") +
                     "\nLog file: /m/W.log\n"),
            std::string::npos)
      << log;
}

}  // namespace
