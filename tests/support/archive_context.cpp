#include "support/archive_context.h"

#include "archive/unpack_pipeline.h"
#include "util/process.h"

namespace testsupport {

ArchiveContext TestArchiveContext(rsa_key* key, const std::string& unpack200) {
  PackedEntryRunner runner;
  if (!unpack200.empty()) {
    runner = [unpack200](const std::string& packed, const std::string& unpacked) {
      RunAndWait({unpack200, packed, unpacked});
    };
  }
  return PipelineArchiveContext(key, runner);
}

}  // namespace testsupport
