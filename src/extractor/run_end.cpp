#include "extractor/run_end.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "ui/failure_alert.h"
#include "util/logging.h"

namespace {

std::atomic<bool> g_shows_ui{false};

}  // namespace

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
