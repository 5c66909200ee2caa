// What ended runs leave in a master folder that nobody reads again: their log files beyond the
// newest kKeptLogFiles (util/logging.h), and their launch-properties files in the version
// folders' unrestricted folders. Without this, every run adds a log file and a launch-properties
// file for good.
//
// A run's own launch-properties file must stay until its Java side has read it; the GU reads it
// once, as it starts, seconds after the file was written (in this process, or in the child `java`
// that the wrapper does not wait for). A file last written more than kEndedLaunchPropertiesAge
// ago therefore belongs to a run whose Java side has read it, or never will.
//
// Runner thread, under the install lock (InstallLock), so that two runs never prune at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "util/folder.h"

constexpr std::chrono::hours kEndedLaunchPropertiesAge{1};

// Removes the launch-properties files ("QNLaunchProperties-...") older than
// kEndedLaunchPropertiesAge from the unrestricted folder of every version folder ("Quillon-...")
// of master: regular files of the calling user only; links, other users' files, other names and
// anything in a link's place are left alone. Works on descriptors. Logs one line when it removed
// any; returns how many.
size_t RemoveEndedLaunchProperties(const std::string& master);

// RemoveOldLogFiles and RemoveEndedLaunchProperties, the driver's one step for both.
void RemoveLeftoversOfEndedRuns(const std::string& master);

// Removes the temporary folders ("QuillonTemp-...") that runs which ended early (killed during an
// install, a failed download) left in master, tens of megabytes of partial JRE each. Only for a
// caller that holds the install lock (InstallLock::held): every run makes, fills and moves its
// temporary folders while it holds that lock, so while the caller holds it none of them belongs
// to a live run; except the update from the site (extractor/site_update.h), which fills its
// folders without the lock and holds each one flock'ed meanwhile: a folder locked so is left. (A
// run that goes on without the lock, which happens only when the lock cannot be opened or flock
// fails, could lose its folder to this; its writes then fail and it installs nothing.) Only folders
// of the user's own (UntrustedReason) are emptied and removed, through descriptors; links, files
// and other users' folders are left as they are. Logs each removal; returns how many.
size_t RemoveLeftoverTempFolders(const Folder& master);
