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

constexpr std::chrono::hours kEndedLaunchPropertiesAge{1};

// Removes the launch-properties files ("QNLaunchProperties-...") older than
// kEndedLaunchPropertiesAge from the unrestricted folder of every version folder ("Quillon-...")
// of master: regular files of the calling user only; links, other users' files, other names and
// anything in a link's place are left alone. Works on descriptors. Logs one line when it removed
// any; returns how many.
size_t RemoveEndedLaunchProperties(const std::string& master);

// RemoveOldLogFiles and RemoveEndedLaunchProperties, the driver's one step for both.
void RemoveLeftoversOfEndedRuns(const std::string& master);
