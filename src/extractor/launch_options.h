// The JVM options of a launch with the private JRE, tried before the in-process JVM gets them.
//
// A JVM that refuses its options while it is being created (an -Xmx it cannot reserve or that is
// too small, a -javaagent that does not exist) does not return an error: it ends the whole
// process, so neither the wrapper's fallback to a child `java` nor anything after it runs, and
// since the LSO file keeps those options the application would never start again. So a set of
// options that was not yet seen to work with this JRE is first given to a child `java` of the
// same JRE with -version (and -XX:+IgnoreUnrecognizedVMOptions, which makes that child skip what
// the in-process JVM skips: unrecognised -X and -XX options). A set it refuses is dropped for
// the next one the launch names (the application's own options, then none at all).
//
// What a check found is kept next to the LSO file in a file of the user's own,
// <master>/QNApps/JRE-CheckedOptions-<JRE folder>-<uid>, so each set is checked once per JRE:
// a new or changed LSO file or launch file brings a new set, and with it one check. The file is
// created new and moved into place through the opened QNApps folder, and read only when it is a
// regular file owned by the user and writable by nobody else; anything else is left alone and
// the check runs again.
//
// Runner thread; the check waits for its child (at most kOptionsCheckTimeoutMs).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// What a child java of the JRE made of a set of options.
enum class OptionsVerdict {
  kRefused = 0,         // it did not start: the in-process JVM would end the process
  kStarted = 1,         // it started without class-data sharing
  kStartedSharing = 2,  // it started and mapped the JRE's class-data archive
  // It had not ended within its time: nothing is known of the set, and nothing is recorded, so
  // the next launch checks it again. Never in a record.
  kUnchecked = 3,
};

// A check that takes longer than this tells nothing: the child is killed, and the launch goes on
// without that set (the next one it names), since a set that might end the process must not be
// given to the in-process JVM unchecked.
constexpr int kOptionsCheckTimeoutMs = 10000;

// The sets of one JRE that a record keeps, newest first; older ones are forgotten.
constexpr size_t kCheckedOptionSets = 8;

// The record's file name inside QNApps for the JRE version folder jre_folder and the user uid.
std::string CheckedOptionsFileName(const std::string& jre_folder, unsigned uid);

// Runs `java -XX:+IgnoreUnrecognizedVMOptions <options> -version` and says what it made of them:
// kRefused when it did not exit with 0 (a signal included), kStarted or kStartedSharing when it
// did, kUnchecked when it has not ended after timeout_ms (it is killed then), and nullopt when
// java cannot be started at all. Logs what it ran, how long it took and, for a refusal, the
// JVM's own words.
[[nodiscard]] std::optional<OptionsVerdict> CheckOptionsWithJava(
    const std::string& java, const std::vector<std::string>& options,
    int timeout_ms = kOptionsCheckTimeoutMs);

// The verdict the record of jre_folder in the master folder holds for exactly these options, or
// none when the set was not checked (or the record is not the user's own).
[[nodiscard]] std::optional<OptionsVerdict> RecordedVerdict(
    const std::string& master, const std::string& jre_folder,
    const std::vector<std::string>& options);

// Puts the verdict for these options first in the record (creating it), keeping at most
// kCheckedOptionSets sets. A record that cannot be written is logged; nothing else changes.
// kUnchecked is never recorded.
void RecordVerdict(const std::string& master, const std::string& jre_folder,
                   const std::vector<std::string>& options, OptionsVerdict verdict);

struct WorkingOptions {
  std::vector<std::string> options;
  OptionsVerdict verdict = OptionsVerdict::kStarted;
};

// The first of the candidate sets (in the launch's order of preference, not empty) that the JRE
// does not refuse, each looked up in the record or checked (and recorded) with the JRE's java
// within timeout_ms: the one the launch goes on with. A set that could not be checked (no java
// to start) counts as started and is not recorded. A refused set, and one whose check did not
// end in time (kUnchecked, not recorded), is dropped with a log line naming its options and the
// set that takes its place. When no set is left, the last one is returned as it is (the
// launch's last candidate is no options at all; a launch that still fails says so on its own).
WorkingOptions ChooseWorkingOptions(const std::string& master, const std::string& jre_folder,
                                    const std::string& java,
                                    const std::vector<std::vector<std::string>>& candidates,
                                    int timeout_ms = kOptionsCheckTimeoutMs);
