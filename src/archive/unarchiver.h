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
// length not 0) followed by "Signature Length" and "Signature Hex" instead of content. Further
// signature blocks over the same digest may follow it (at most kMaxSignatureBlocks in all), made
// with other keys; the archive verifies when one of them verifies with a key of the context.
// Nothing after the signature blocks is read.
//
// Entry paths that begin with '/' or hold a ".." component are refused: nothing is created for
// them, their content is read, digested and dropped, and a warning is logged. Everything else is
// made relative to the opened target folder, one level at a time and never through a link
// (archive/extraction_target.h): a link standing where an entry goes is replaced, never written
// through, and the failure path removes exactly what the archive made, so files of the user's in
// the target survive a rejected archive.
//
// Nothing of an archive runs before it is verified: pack200 entries are saved as they arrive
// and expanded only once the archive's signature has verified (without a key, once it ended
// whole), with a program the caller resolves at that moment; no entry is made executable for
// its name.
//
// Bounded before verified: an entry that declares more bytes than its source can still deliver
// is refused at once, and so is a stream that goes on past that bound (the caller's bound: for
// an archive MaxDecodedSize of a compressed source of known size, or less, and a refusal by it
// is kOverBound; for a tail entry the tail's remaining bytes, and falling short of them is
// damage), and archives nest at most kMaxNestingDepth deep.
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
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "archive/digest.h"
#include "archive/extraction_target.h"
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
// The most signature blocks an archive may carry: further ones are not read.
constexpr int kMaxSignatureBlocks = 8;

// Size of the process-wide chunk buffer through which ExtractSingleEntry passes content (1 MiB).
extern const int32_t kSingleEntryChunkSize;

// How an archive extraction ended, and for a failed write the error number that says why (the
// caller names it in its alert); a refusal by a bound, and a failed download, carry their own
// sentence. Outcomes compare by their kind alone.
class [[nodiscard]] ArchiveOutcome {
 public:
  enum Kind {
    kOk,              // extracted whole; verified when a key was set
    kDamaged,         // no key set and the source ended inside an entry, or a nested archive
                      // ended damaged: what arrived stays written
    kBadSignature,    // the archive did not verify (a signature missing, wrong or unexpected, or
                      // damage while a key is set): the failure path has removed what it made
    kCannotWrite,     // a file or folder could not be made or written (error() says why): the
                      // failure path has removed what it made
    kOverBound,       // the archive broke a bound that holds before it is verified (an entry that
                      // declares more than can still arrive, a stream longer than it may be,
                      // nesting too deep, decoding to too much; detail() says which): the failure
                      // path has removed what it made
    kDownloadFailed,  // the download ended before the archive did (time, length, status, the
                      // connection; detail() says why): nothing of it is installed
  };
  ArchiveOutcome(Kind kind = kOk, int error = 0) : kind_(kind), error_(error) {}
  ArchiveOutcome(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  // The error number of a failed write; 0 for every other outcome.
  int error() const { return error_; }
  // The sentence of a bound refusal or a failed download; empty otherwise.
  const std::string& detail() const { return detail_; }
  // Why the archive was rejected, for an alert: error() as the system words it ("No space left
  // on device"), "its signature does not verify" for kBadSignature, detail() for a bound
  // refusal or a failed download; "" otherwise. Valid while the outcome lives.
  const char* cause() const;
  friend bool operator==(const ArchiveOutcome& a, const ArchiveOutcome& b) {
    return a.kind_ == b.kind_;
  }
  friend bool operator!=(const ArchiveOutcome& a, const ArchiveOutcome& b) { return !(a == b); }

 private:
  Kind kind_;
  int error_ = 0;
  std::string detail_;
};

// How the extraction of one entry (ExtractSingleEntry) ended; compared and worded like
// ArchiveOutcome.
class [[nodiscard]] EntryOutcome {
 public:
  enum Kind {
    kExtracted,     // one entry read whole and made (a refused one read and dropped)
    kNoEntry,       // the data ended before an entry began, or the entry was a signature block
                    // (its fields read and dropped)
    kDamaged,       // the source ended inside the entry or could not deliver what it declared,
                    // or a nested archive in it ended damaged; what arrived stays written
    kBadSignature,  // a nested archive in it did not verify: what the entry made is removed
    kCannotWrite,   // a file or folder could not be made or written (error() says why): what
                    // the entry made is removed
    kOverBound,     // a nested archive in it broke a bound (detail() says which): what the
                    // entry made is removed
  };
  EntryOutcome(Kind kind = kExtracted, int error = 0) : kind_(kind), error_(error) {}
  EntryOutcome(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  int error() const { return error_; }
  const std::string& detail() const { return detail_; }
  const char* cause() const;
  friend bool operator==(const EntryOutcome& a, const EntryOutcome& b) {
    return a.kind_ == b.kind_;
  }
  friend bool operator!=(const EntryOutcome& a, const EntryOutcome& b) { return !(a == b); }

 private:
  Kind kind_;
  int error_ = 0;
  std::string detail_;
};

// For test messages: the kind's name, and the cause when there is one.
std::ostream& operator<<(std::ostream& out, const ArchiveOutcome& outcome);
std::ostream& operator<<(std::ostream& out, const EntryOutcome& outcome);

// True for the outcomes after which the run cannot go on: the unarchiver (or the download) has
// logged why and removed what the archive made; the caller ends the run with status 1 (naming
// the cause in its alert).
inline bool MustEndRun(const ArchiveOutcome& outcome) {
  return outcome == ArchiveOutcome::kBadSignature || outcome == ArchiveOutcome::kCannotWrite ||
         outcome == ArchiveOutcome::kOverBound || outcome == ArchiveOutcome::kDownloadFailed;
}
inline bool MustEndRun(const EntryOutcome& outcome) {
  return outcome == EntryOutcome::kBadSignature || outcome == EntryOutcome::kCannotWrite ||
         outcome == EntryOutcome::kOverBound;
}

// A nested archive being extracted from the compressed bytes its opener was given a buffer for.
class NestedExtraction {
 public:
  virtual ~NestedExtraction() = default;
  // Called once the writer has closed the input buffer; blocks until the extraction has ended.
  [[nodiscard]] virtual ArchiveOutcome Wait() = 0;
};

struct ArchiveContext;

// Where a nested archive extracts: the target (and record) of the archive around it, and its
// own level (the outermost archive is 1).
struct NestedArchivePlace {
  std::shared_ptr<ExtractionTarget> target;
  int depth = 1;
};

// Starts extracting the compressed archive that will be written into input (closed by the
// writer at its end) into place, with context. The writer has announced on input how many
// bytes it writes (RingBuffer_announce). Never null when set; the writer may stop writing once
// input refuses bytes (the extraction has stopped reading).
using NestedArchiveOpener = std::function<std::unique_ptr<NestedExtraction>(
    RingBuffer* input, const NestedArchivePlace& place, const ArchiveContext& context)>;

// Expands a pack200 entry saved at packed into unpacked, once the archive that holds it has
// verified (or, without a key, ended whole): the program it runs is looked up only then. Its
// result is not looked at: the unpacked file is.
using PackedEntryRunner =
    std::function<void(const std::string& packed, const std::string& unpacked)>;

// The most archive-stream bytes the source will deliver in all, counted from its first byte;
// -1 while unknown. Asked at every entry: a download learns its length only with its response.
using SourceBound = std::function<int64_t()>;

// What an extraction uses from outside the archive, supplied by the caller for each call. The
// functions run on the extracting thread (a pipeline's UnArchiver thread, the caller's for
// ExtractSingleEntry), a nested archive's on its own pipeline's: a context shared by extractions
// that run at once needs functions that may run at once. Copying a context copies the functions.
struct ArchiveContext {
  // The key archives must be signed with; null: archives must carry no signature. Not owned.
  rsa_key* public_key = nullptr;
  // Further keys whose signature is taken as well (a bundle that moves to a new key trusts both
  // for a while); only with a public_key. Not owned.
  std::vector<rsa_key*> also_trusted;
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
// process-wide 1 MiB chunk buffer; a nested archive in it is extracted with context (at depth
// 1), and a pack200 entry is expanded once it arrived whole. The entry's length is held to what
// the source announced it can still deliver (RingBuffer_remaining), when it did.
// Runner thread only: the chunk buffer is shared by every call.
[[nodiscard]] EntryOutcome ExtractSingleEntry(RingBuffer* source, const std::string& target_folder,
                                              const ArchiveContext& context);

// Reads a whole archive into the existing target_folder and verifies it against the context's
// keys (context.public_key, then context.also_trusted). A missing signature while a key is set,
// no signature that verifies, a signature while no key is set, or (with a key set) a damaged
// entry takes the failure path: what the archive made is removed, what it set aside put back,
// the failure is logged and kBadSignature returned. A file or folder that cannot be made or
// written takes the same path and returns kCannotWrite with the error; a bound broken (an entry
// over what can still arrive, the stream past its bound, nesting too deep) returns kOverBound
// with its sentence. A nested archive that ends the run (MustEndRun) ends this extraction at
// once with its outcome (it has taken the failure path for both). kDamaged only without a key
// (logged). bound, when given, limits what the source can deliver (else the source's own
// announcement does, and a shortfall of it is damage).
[[nodiscard]] ArchiveOutcome ExtractArchive(RingBuffer* source, const std::string& target_folder,
                                            const ArchiveContext& context,
                                            const SourceBound& bound = {});

// ExtractArchive for a nested archive: into the target of the archive around it, at its depth.
// The target is settled by the extraction that opened it, not here.
[[nodiscard]] ArchiveOutcome ExtractArchiveInto(RingBuffer* source, const NestedArchivePlace& place,
                                                const ArchiveContext& context,
                                                const SourceBound& bound = {});
