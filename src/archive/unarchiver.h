// The unarchiver: recreates the entries of an archive stream (folders, files, pack200 files and
// nested .p2.l2 archives, written as a record stream) under a target folder while a producer
// thread fills the source RingBuffer, digests exactly the bytes it reads and checks the
// archive's signature at the end. The wrapper's tail uses the same entry layout, so one entry
// reader serves both.
//
// Entry (record-stream fields, each text followed by a NUL):
//   "Archive File Type"   decimal text: 1 folder, 2 pack200 file, anything else a file
//   "Archive File Path"   relative to the target folder, '/' separated
//   "Archive File Length" decimal text; absent for folders
//   content               exactly that many raw bytes
// The signature block is an entry whose path is "qnArcSpBlock_DigitalSignature1" (type not 1,
// length not 0) followed by "Signature Length" and "Signature Hex" instead of content.
//
// Entry paths that begin with '/' or hold a ".." component are refused: nothing is created for
// them, their content is read, digested and dropped, and a warning is logged. A target path that
// already exists as a symbolic link is replaced by what the entry makes, never written through;
// so are links met among its parent folders.
//
// The unarchiver never ends the process: every failure comes back as an outcome, and the caller
// ends the run where one must end (MustEndRun). What the unarchiver needs from outside (the key,
// the program for pack200 entries, the extraction of nested archives) comes in an ArchiveContext
// from its caller; it reads no process-wide value.
//
// Threads: ExtractArchive runs on a pipeline's UnArchiver thread, ExtractSingleEntry on the
// runner thread; neither may run on the thread that fills its source.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/digest.h"
#include "archive/record_stream.h"
#include "stream/ring_buffer.h"

// Entry paths that begin with the special-block prefix are logged as special blocks; the one
// named kSignatureBlockPath is the signature block, any other is extracted as usual.
constexpr const char kSpecialBlockPrefix[] = "qnArcSpBlock_";
constexpr const char kSignatureBlockPath[] = "qnArcSpBlock_DigitalSignature1";

// The sizes (the NUL counted) that an entry's path and the signature text are read with: a
// longer field would be read as a shorter one followed by garbage, so writers stay within them.
constexpr int kEntryPathN = kDefaultStringN;  // 1023 path bytes at most
constexpr int kSignatureHexN = 4096;          // 4095 hex digits at most

// Size of the process-wide chunk buffer through which ExtractSingleEntry passes content (1 MiB).
extern const int32_t kSingleEntryChunkSize;

// How an archive extraction ended.
enum class ArchiveOutcome {
  kOk,            // extracted whole; verified when a key was set
  kDamaged,       // no key set and the source ended inside an entry (or a nested archive ended
                  // damaged): what arrived stays written
  kBadSignature,  // the archive did not verify (a signature missing, wrong or unexpected, or
                  // damage while a key is set): the failure path has emptied the target folder
  kCannotWrite,   // a file could not be opened for writing: extraction stopped there
};

// How the extraction of one entry (ExtractSingleEntry) ended.
enum class EntryOutcome {
  kExtracted,     // one entry read whole and made (a refused one read and dropped)
  kNoEntry,       // the data ended before an entry began, or the entry was a signature block
                  // (its fields read and dropped)
  kDamaged,       // the source ended inside the entry, or a nested archive in it ended damaged;
                  // what arrived stays written
  kBadSignature,  // a nested archive in it did not verify: the target folder has been emptied
  kCannotWrite,   // a file could not be opened for writing
};

// True for the outcomes after which the run cannot go on: the unarchiver has logged why (and,
// for a bad signature, emptied the target folder), and the caller ends the run with status 1
// without logging more.
constexpr bool MustEndRun(ArchiveOutcome outcome) {
  return outcome == ArchiveOutcome::kBadSignature || outcome == ArchiveOutcome::kCannotWrite;
}
constexpr bool MustEndRun(EntryOutcome outcome) {
  return outcome == EntryOutcome::kBadSignature || outcome == EntryOutcome::kCannotWrite;
}

// A nested archive being extracted from the compressed bytes its opener was given a buffer for.
class NestedExtraction {
 public:
  virtual ~NestedExtraction() = default;
  // Called once the writer has closed the input buffer; blocks until the extraction has ended.
  virtual ArchiveOutcome Wait() = 0;
};

struct ArchiveContext;

// Starts extracting the compressed archive that will be written into input (closed by the
// writer at its end) into target_folder, with context. Never null when set; the writer may stop
// writing once input refuses bytes (the extraction has stopped reading).
using NestedArchiveOpener = std::function<std::unique_ptr<NestedExtraction>(
    RingBuffer* input, const std::string& target_folder, const ArchiveContext& context)>;

// Expands a pack200 entry saved at packed into unpacked. Its result is not looked at: the
// unpacked file is.
using PackedEntryRunner =
    std::function<void(const std::string& packed, const std::string& unpacked)>;

// What an extraction uses from outside the archive, supplied by the caller for each call. The
// functions run on the extracting thread (a pipeline's UnArchiver thread, the caller's for
// ExtractSingleEntry), a nested archive's on its own pipeline's: a context shared by extractions
// that run at once needs functions that may run at once. Copying a context copies the functions.
struct ArchiveContext {
  // The key archives must be signed with; null: archives must carry no signature. Not owned.
  rsa_key* public_key = nullptr;
  // Unset: pack200 entries are saved and removed again, and reported as not unpacked.
  PackedEntryRunner run_packed;
  // Unset: a nested archive's content is read and dropped, and its entry counts as damaged.
  NestedArchiveOpener open_nested;
};

// The unpack200 program of the JRE in use. A process-wide value of the Extractor's, set on the
// runner thread before any extraction that may meet a pack200 entry (empty until then), from
// which it builds its contexts' runners; the unarchiver itself never reads it.
void SetUnpack200Path(const std::string& path);
const std::string& Unpack200Path();

// One entry of source into target_folder, without digest or verification, through the
// process-wide 1 MiB chunk buffer; a nested archive in it is extracted with context.
// Runner thread only: the chunk buffer is shared by every call.
EntryOutcome ExtractSingleEntry(RingBuffer* source, const std::string& target_folder,
                                const ArchiveContext& context);

// Reads a whole archive into the existing target_folder and verifies it against
// context.public_key. A missing signature while a key is set, a signature that does not verify,
// a signature while no key is set, or (with a key set) a damaged entry takes the failure path:
// the target folder is emptied, the failure is logged and kBadSignature returned. A nested
// archive that ends the run (MustEndRun) ends this extraction at once with its outcome, without
// a failure path of its own. A file that cannot be opened for writing stops the extraction with
// kCannotWrite, leaving what was written. kDamaged only without a key (logged).
ArchiveOutcome ExtractArchive(RingBuffer* source, const std::string& target_folder,
                              const ArchiveContext& context);
