#include "extractor/archive_context.h"

#include <string>

#include "archive/digest.h"
#include "archive/unpack_pipeline.h"
#include "jvm/spawner.h"

namespace {

void RunUnpack200(const std::string& packed, const std::string& unpacked) {
  // The spawner keeps pointers to these strings until it has run.
  const std::string program = Unpack200Path();
  SpawnerPtr spawner(SpawnerCreate());
  SpawnerSetExe(spawner.get(), program.c_str());
  SpawnerAppend(spawner.get(), packed.c_str());
  SpawnerAppend(spawner.get(), unpacked.c_str());
  runSpawnerAndWait(spawner.get());  // its status says nothing: the unpacked file does
}

}  // namespace

ArchiveContext RunArchiveContext() {
  return PipelineArchiveContext(ArchivePublicKey(), RunUnpack200);
}
