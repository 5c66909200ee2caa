// quillon-pack extract: extracts and verifies a .p2.l2 archive exactly as the wrapper does (the
// same unpack pipeline, unarchiver and signature check), so a packager can check an archive
// before shipping it.
//   quillon-pack extract --archive FILE --dir DIR [--pubkey public.der | --public-key-file
//       public.hex] [--unpack200 PROGRAM]
// With a public key the archive must carry a valid signature; without one it must carry none.
// DIR is made (with its missing parents) when it does not exist; files already in it stay
// theirs: a failed check or write removes exactly what the archive made, and puts back any
// file of the same name that an entry had set aside, as the wrapper does.
// Exit status: 0 when the archive extracted whole and verified; 1 otherwise (then removing the
// folders that were made for DIR). The wrapper's log of every entry is shown with --verbose;
// otherwise one summary line, or the log's warnings when the extraction failed.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/digest.h"
#include "archive/unarchiver.h"
#include "archive/unpack_pipeline.h"
#include "extractor/archive_context.h"
#include "pack/cli.h"
#include "pack/command.h"
#include "pack/extract_report.h"
#include "pack/keys.h"
#include "pack/progress.h"
#include "pack/tail_writer.h"
#include "util/helpers.h"

namespace pack {
namespace {

// The feeding side of the pipeline, as the wrapper's archive self-test feeds it.
constexpr int32_t kInputBufferId = 5;
constexpr int32_t kInputBufferCapacity = 1048576;
constexpr size_t kReadBlock = 51200;

struct ExtractOptions {
  std::string archive;
  std::string dir;
  std::string pubkey_der;
  std::string pubkey_hex_file;
  std::string unpack200;
  bool verbose = false;  // the unarchiver's whole log instead of a summary
  bool quiet = false;    // no progress display
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "quillon-pack extract: %s\n", message.c_str());
  throw CLI::RuntimeError(1);
}

// Makes dir and its missing parents (mode 0755). Returns the folders it made, deepest last.
std::vector<std::string> MakeTargetFolder(const std::string& dir) {
  std::vector<std::string> made;
  std::string path;
  size_t at = 0;
  while (at <= dir.size()) {
    size_t slash = dir.find('/', at);
    if (slash == std::string::npos) slash = dir.size();
    path = dir.substr(0, slash);
    at = slash + 1;
    if (path.empty()) continue;
    if (mkdir(path.c_str(), 0755) == 0) {
      made.push_back(path);
    } else if (errno != EEXIST) {
      Fail("cannot make " + path + ": " + strerror(errno));
    }
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Fail(dir + " is not a folder");
  return made;
}

// Removes the folders MakeTargetFolder made, as far as they are empty.
void RemoveMadeFolders(const std::vector<std::string>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) rmdir(it->c_str());
}

void SetKey(const ExtractOptions& o) {
  Bytes der;
  std::string error;
  if (!o.pubkey_der.empty()) {
    if (!ReadBinaryFile(o.pubkey_der, &der, &error)) Fail(error);
  } else if (!o.pubkey_hex_file.empty()) {
    std::string hex = ReadWholeFile(o.pubkey_hex_file);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    if (!HexDecode(hex, &der)) Fail(o.pubkey_hex_file + " is not hex");
  } else {
    return;
  }
  rsa_key* key = ImportPublicKey(der.data(), der.size());
  if (!key) Fail("cannot import the public key");
  SetArchivePublicKey(key);  // process-wide for the rest of the run, as in the wrapper
}

const PackCommand kExtractCommand([](CLI::App& app) {
  auto o = std::make_shared<ExtractOptions>();
  CLI::App* c = app.add_subcommand("extract", "Extract and verify a .p2.l2 archive");
  c->add_option("--archive", o->archive, "The .p2.l2 archive to extract")
      ->required()
      ->check(CLI::ExistingFile);
  c->add_option("--dir", o->dir, "Folder to extract into (made when missing)")->required();
  auto* der = c->add_option("--pubkey", o->pubkey_der,
                            "public.der the archive must be signed with (default: unsigned)")
                  ->check(CLI::ExistingFile);
  c->add_option("--public-key-file", o->pubkey_hex_file, "public.hex, in place of --pubkey")
      ->check(CLI::ExistingFile)
      ->excludes(der);
  c->add_option("--unpack200", o->unpack200,
                "Program for pack200 entries (default: none, they count as damage)");
  c->add_flag("--verbose", o->verbose,
              "Show the unarchiver's log of every entry (default: a summary line)");
  c->add_flag("--quiet", o->quiet, "No progress display on standard error");
  c->callback([o]() {
    SetKey(*o);
    SetUnpack200Path(o->unpack200);
    FilePtr file(fopen(o->archive.c_str(), "rb"));
    if (!file) Fail(SystemFailure("cannot read", o->archive));
    struct stat st {};
    const bool regular = fstat(fileno(file.get()), &st) == 0 && S_ISREG(st.st_mode);
    uint64_t size = regular ? static_cast<uint64_t>(st.st_size) : 0;
    const std::vector<std::string> made = MakeTargetFolder(o->dir);
    ArchiveOutcome outcome = ArchiveOutcome::kDamaged;
    std::string log = RunLogged(o->verbose, [&] {
      Progress progress("extracting " + o->archive, size, o->quiet || o->verbose);
      RingBufferPtr input(RingBuffer_create(kInputBufferId, kInputBufferCapacity));
      // The archive's size bounds what it can decode to.
      if (regular) RingBuffer_announce(input.get(), static_cast<int64_t>(st.st_size));
      std::unique_ptr<UnpackPipeline> pipeline =
          StartUnpackPipeline(input.get(), o->dir, RunArchiveContext());
      std::vector<char> block(kReadBlock);
      size_t got;
      while ((got = fread(block.data(), 1, block.size(), file.get())) > 0) {
        // The UnLZMAer closes its input once the xz stream has ended: the rest is not needed.
        if (RingBuffer_write(input.get(), block.data(), static_cast<int32_t>(got)) < 0) break;
        progress.Advance(got);
      }
      RingBuffer_close(input.get());
      outcome = pipeline->Wait();
    });
    if (outcome != ArchiveOutcome::kOk) {
      std::fputs(ProblemLines(log).c_str(), stderr);
      RemoveMadeFolders(made);
    }
    if (outcome == ArchiveOutcome::kCannotWrite) {
      Fail(std::string("cannot write: ") + outcome.cause());
    }
    if (MustEndRun(outcome)) throw CLI::RuntimeError(1);
    if (outcome != ArchiveOutcome::kOk) Fail("the archive is damaged");
    std::printf("%s\n", ExtractionSummary(o->dir).c_str());
    std::fflush(stdout);
  });
});

}  // namespace
}  // namespace pack
