#include "support/archive_context.h"

#include "archive/unpack_pipeline.h"
#include "util/process.h"

namespace testsupport {

ArchiveContext TestArchiveContext(rsa_key* key, const std::string& unpack200) {
  PackedEntryRunner runner;
  if (!unpack200.empty()) {
    runner = [unpack200](const std::string& packed, const std::string& unpacked) {
      // As the wrapper's runner: the unpacked file, not the status, tells how it went.
      (void)RunAndWait({unpack200, packed, unpacked});
    };
  }
  return PipelineArchiveContext(key, runner);
}

}  // namespace testsupport
