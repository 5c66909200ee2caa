// The JRE name override file kept in the master folder, and the rule for a JRE name that may name
// folders and URLs.
#pragma once

#include <optional>
#include <string>

#include "util/folder.h"

// Whether a JRE name from the params file or the override file may name folders and URLs: not
// empty, not "." or "..", and without "/", "-" or NUL. A name with "-" could never be picked.
bool JreNameAllowed(const std::string& name);

// The file in <master>/QNApps whose first field may replace the JRE name of a run.
constexpr char kJreNameOverrideFile[] = "JreNameOverride";
// Its field is read with a buffer of this many bytes: 499 characters at most.
constexpr int kJreNameOverrideSize = 500;

// The JRE name override of the master folder: the file's bytes up to its first NUL or its end, at
// most 499, taken as they stand (a line end in the file is part of the name); nullopt when the
// file cannot be opened, is not a regular file (a FIFO, a device, a link: never waited for), or
// may not be trusted (UntrustedReason; logged under component_tag). opened_line, when given, is
// logged as soon as the file is open, before it is read. Whether the text may replace the JRE
// name is the caller's rule (the wrapper and the launcher apply their own).
[[nodiscard]] std::optional<std::string> ReadJreNameOverride(
    const Folder& master_folder, const char* opened_line = nullptr,
    const char* component_tag = "[JREOverride]");
[[nodiscard]] std::optional<std::string> ReadJreNameOverride(
    const std::string& master_folder, const char* opened_line = nullptr,
    const char* component_tag = "[JREOverride]");
