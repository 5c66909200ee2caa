// What a person is told when a run fails: one plain sentence of what failed and the system's
// reason, and what they can do about it. The log keeps its own lines for whoever reads it; this
// is the text for someone who double-clicked an application and sees an alert instead of it.
//
// The step that meets a failure notes it where it knows both the failure and its reason (a
// download's URL and the server's answer, an exception's text, an errno's words); the run's end
// shows the last failure noted (ui/failure_alert.h). A later note replaces an earlier one: the
// failure that ends the run is the last one met. Any thread; one process-wide lock guards it.
#pragma once

#include <optional>
#include <string>

// What a person can do about a failure. The alert turns it into a sentence that names the
// application.
enum class FailureRemedy {
  kTryAgain,        // something that may pass: open the application again
  kTryAgainOnline,  // a download: check the connection, then open it again
  kReinstall,       // the bundle or what it installed is damaged: download it again
  kFixFolder,       // a folder or the disk: make room or mend the permissions, then open again
};

struct RunFailure {
  std::string what;  // one sentence, ending with a full stop
  FailureRemedy remedy = FailureRemedy::kTryAgain;
};

// Notes the failure: what is a plain sentence for a person (no log tags), printf-style; a full
// stop is added when it ends without one.
void NoteRunFailure(FailureRemedy remedy, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The last failure noted, or nullopt when none was.
std::optional<RunFailure> LastRunFailure();

// A log line's text as a person may read it: bracketed tags such as "[JREDownload] " and the
// closing "Cannot run!" dropped, and a full stop at the end. For failures that noted nothing of
// their own.
std::string PlainFailureText(const std::string& log_text);
