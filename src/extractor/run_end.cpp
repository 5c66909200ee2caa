#include "extractor/run_end.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "ui/failure_alert.h"
#include "util/logging.h"
#include "util/run_failure.h"

namespace {

std::atomic<bool> g_shows_ui{false};

}  // namespace

void NoteInstallFailure(const char* component, const char* cause, bool write_failed) {
  const std::string name = component;
  // The names a person knows the parts by.
  const char* known = name == "GU" ? "updater" : name == "JRE" ? "Java runtime" : component;
  if (write_failed) {
    NoteRunFailure(FailureRemedy::kFixFolder, "Its %s could not be installed: %s", known, cause);
  } else {
    NoteRunFailure(FailureRemedy::kReinstall,
                   "This copy is damaged: its %s cannot be installed (%s)", known, cause);
  }
}

void SetRunShowsUi(bool shows_ui) {
  g_shows_ui = shows_ui;
}

void EndRun(int status) {
  // Once: an alert that is being shown is never shown again by a second end.
  if (status != kExitDone && g_shows_ui.exchange(false)) {
    ShowFailureAlert(FailureToShow(), LogFilePath());
  }
  // What a quiet run held and no log file took is not lost with the process.
  ReturnConsole();
  std::fflush(nullptr);
  _exit(status);
}
