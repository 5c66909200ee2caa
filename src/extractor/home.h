// The home folder a run installs below: the user database's, or for tests the one that
// kTestHomeVariable gives, by strict rules.
#pragma once

#include <optional>
#include <string>

// The home folder that the user database gives for the process's real user id, else an absolute
// $HOME; nullopt (after a log line) when there is neither. Never a fallback such as /tmp.
[[nodiscard]] std::optional<std::string> HomeFolder();

// The one way to give a run another home folder than the user database's, for tests that must
// not write into the real home. Honoured only when the process runs with its own ids (not
// set-user-id or set-group-id: platform::SecureEnvironmentValue reads the variable) and the value
// is the absolute path of an existing folder that is not a link (with or without a trailing "/"),
// owned by the real user and writable by nobody else, whose every folder above it is owned by root
// or the real user and is writable by nobody else unless sticky (so a folder in /tmp is fine).
constexpr char kTestHomeVariable[] = "QUILLON_TEST_HOME";

// The home folder that kTestHomeVariable gives, by the rules above; nullopt when it is unset,
// empty or refused, and *refused (may be null) set for a value that is refused. Logs what it
// decides when the variable is set, under component_tag (for example "[Extractor]").
[[nodiscard]] std::optional<std::string> TestHomeOverride(const char* component_tag,
                                                          bool* refused = nullptr);

// The home folder a run installs below: kTestHomeVariable's when it is set, else HomeFolder().
// When the variable is set but refused, or no home is known at all, the run cannot go on: false
// after an alert (LogAlert). needed false (a "perm_all" install, which uses no home) looks up no
// home and fails only for a refused variable. Both programs take their home through it.
[[nodiscard]] bool ChooseRunHome(const char* component_tag, bool needed,
                                 std::optional<std::string>* home);
