#include "extractor/archive_context.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "archive/digest.h"
#include "archive/unpack_pipeline.h"
#include "jvm/spawner.h"
#include "util/folder.h"
#include "util/logging.h"

namespace {

std::vector<rsa_key*> g_also_trusted;

ArchiveContext WithTrustedKeys(ArchiveContext context) {
  if (context.public_key) context.also_trusted = g_also_trusted;
  return context;
}

// Where a JRE bundle keeps its unpack200.
constexpr char kJreToolFolder[] = "Contents/Home/bin";
constexpr char kUnpack200Name[] = "unpack200";

void RunProgram(const std::string& program, const std::string& packed,
                const std::string& unpacked) {
  SpawnerPtr spawner(SpawnerCreate());
  SpawnerSetExe(spawner.get(), program.c_str());
  SpawnerAppend(spawner.get(), packed.c_str());
  SpawnerAppend(spawner.get(), unpacked.c_str());
  (void)runSpawnerAndWait(spawner.get());  // its status says nothing: the unpacked file does
}

void RunUnpack200(const std::string& packed, const std::string& unpacked) {
  // The spawner keeps pointers to these strings until it has run.
  const std::string program = Unpack200Path();
  RunProgram(program, packed, unpacked);
}

// The tree's unpack200, made executable now that the archive that brought it has verified: by
// descriptor, without following a link. Its path, or empty when it is not a file of the tree.
std::string ReadyTreeTool(const std::string& jre_tree) {
  int error = 0;
  std::optional<Folder> tree = Folder::Open(jre_tree, &error);
  std::optional<Folder> bin;
  if (tree) bin = tree->OpenPath(kJreToolFolder, false, 0, &error);
  if (bin) {
    std::optional<struct stat> st = bin->Stat(kUnpack200Name, &error);
    if (st && !S_ISREG(st->st_mode)) error = EINVAL;
    if (st && S_ISREG(st->st_mode)) error = bin->SetModeOf(kUnpack200Name, 0755);
  }
  std::string path = jre_tree + "/" + kJreToolFolder + "/" + kUnpack200Name;
  if (error != 0) {
    LogMessage("[Extractor] The JRE's unpack200 (%s) cannot be used: %s\n", path.c_str(),
               strerror(error));
    return std::string();
  }
  LogMessage("[Extractor] UP200 path is %s\n", path.c_str());
  return path;
}

}  // namespace

void SetAlsoTrustedKeys(std::vector<rsa_key*> keys) {
  g_also_trusted = std::move(keys);
}

std::vector<rsa_key*> TrustedKeys() {
  std::vector<rsa_key*> keys;
  if (ArchivePublicKey() == nullptr) return keys;
  keys.push_back(ArchivePublicKey());
  keys.insert(keys.end(), g_also_trusted.begin(), g_also_trusted.end());
  return keys;
}

ArchiveContext RunArchiveContext() {
  return WithTrustedKeys(PipelineArchiveContext(ArchivePublicKey(), RunUnpack200));
}

ArchiveContext JreArchiveContext(const std::string& jre_tree) {
  return WithTrustedKeys(PipelineArchiveContext(
      ArchivePublicKey(), [jre_tree](const std::string& packed, const std::string& unpacked) {
        std::string program = ReadyTreeTool(jre_tree);
        if (!program.empty()) RunProgram(program, packed, unpacked);
      }));
}
