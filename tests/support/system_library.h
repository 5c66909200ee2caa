// Installs for every user of the machine ("perm_all") live below /Library/Application Support,
// which a Linux machine does not have and which tests must not make. RunWithLibrary runs a
// program in a private mount namespace whose root shows the machine's own top-level folders and,
// at /Library, a folder of the test's: the install lands where the test can look at it, and
// nothing changes outside the namespace. Every call makes a namespace of its own; what the
// programs write below /Library stays in the test's folder from one call to the next.
//
// Needs root (mount namespaces, as in CI); SystemLibraryUnavailable says why it cannot be used.
#pragma once

#include <string>
#include <vector>

#include "support/paths.h"

namespace testsupport {

// "" when RunWithLibrary can be used here, else why not (for GTEST_SKIP).
std::string SystemLibraryUnavailable();

// Runs argv (a full path) with library (an existing folder) seen at /Library, in the working
// folder options.cwd (the test's own when empty), as RunProcess does otherwise.
ProcessResult RunWithLibrary(const std::string& library, const std::vector<std::string>& argv,
                             const ProcessOptions& options = {});

}  // namespace testsupport
