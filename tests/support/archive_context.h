// Archive contexts for tests: what the wrapper's context does (nested archives through unpack
// pipelines of their own), with a key of the test's and pack200 entries expanded by a program
// of the test's (usually FakeUnpack200), started with the project's child starter rather than
// the JVM library's spawner.
#pragma once

#include <string>

#include "archive/unarchiver.h"

namespace testsupport {

// key may be null (archives must then be unsigned); an empty unpack200 leaves pack200 entries
// unexpanded.
ArchiveContext TestArchiveContext(rsa_key* key, const std::string& unpack200 = std::string());

}  // namespace testsupport
