#include "archive/unarchiver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <vector>

#include "stream/limits.h"
#include "util/helpers.h"
#include "util/logging.h"

const int32_t kSingleEntryChunkSize = 1048576;

namespace {

// The single-entry chunk buffer: static storage, so it exists before the entry point runs and
// is never released while the runner thread might still use it.
unsigned char g_single_entry_chunk[1048576];

std::string g_unpack200_path;

constexpr int64_t kFolderType = 1;
constexpr int64_t kPack200Type = 2;
// The buffer that feeds a nested archive's extraction while its entry is read.
constexpr int32_t kNestedBufferId = 5;
constexpr int32_t kNestedBufferCapacity = 1048576;
// Each ExtractArchive call has a chunk buffer of its own, the size of the single-entry one.
constexpr size_t kArchiveChunkSize = 1048576;
constexpr const char kAsteriskRow[] =
    "***********************************************************************\n";

// A pack200 entry saved while its archive was read, expanded once the archive has verified.
struct PackedEntry {
  std::vector<std::string> parent;  // the folders from the target down to the entry
  std::string packed_name;          // <name>.p2, as saved
  std::string unpacked_name;
  std::string packed_path;  // for the program, which takes paths
  std::string unpacked_path;
};

// What one extraction carries from entry to entry: where the entries come from and go, what
// their bytes are digested with, and what the entries so far have found.
struct Extraction {
  Extraction(RingBuffer* source, std::shared_ptr<ExtractionTarget> target, int depth,
             const ArchiveContext& context, unsigned char* chunk, int32_t chunk_size)
      : source(source),
        target(std::move(target)),
        depth(depth),
        context(context),
        chunk(chunk),
        chunk_size(chunk_size) {}

  const std::string& target_folder() const { return target->path(); }

  RingBuffer* source;
  std::shared_ptr<ExtractionTarget> target;
  // The archive level being read: 0 for a single tail entry, 1 for an outermost archive.
  int depth;
  const ArchiveContext& context;
  unsigned char* chunk;
  int32_t chunk_size;
  SourceBound bound;  // unset: the source's own announcement
  // A whole archive digests every byte before its signature block and keeps the block's
  // fields; a single entry does neither.
  StreamDigest* digest = nullptr;
  StringPool* pending = nullptr;  // fields read but not yet digested; only with digest
  bool keep_signature = false;

  // Set when the source ended inside an entry, promised more than it can deliver, or a nested
  // archive ended damaged; never cleared.
  bool damaged = false;
  // The signature block's fields once it has been read (kept only with keep_signature); -1
  // until then, and when the block ended before its length. signatures holds the hex text of
  // the first block and of every further one.
  int64_t signature_length = -1;
  std::vector<std::string> signatures;
  // Packed entries waiting for the archive's check.
  std::vector<PackedEntry> packed;
  // A failed write: what could not be made, and why. The failure path of a nested archive
  // that failed has run already when nested_failed is set.
  std::string unwritable;
  int write_error = 0;
  bool nested_failed = false;
  // The bound the archive broke, for its failure block and its outcome.
  std::string over_bound;
};

// The fields of an entry ahead of its length, and the names it goes by.
struct EntryHead {
  int64_t type = 0;
  std::string relative;             // the path as the archive gives it
  std::vector<std::string> parent;  // its folders below the target ("" and "." dropped)
  std::string name;                 // its last component (".p2" added for a pack200 entry)
  std::string unpacked_name;        // a pack200 entry's file once unpacked
  bool names_a_folder = false;      // no last component, or a trailing '/'
  std::string target_path;          // where the content goes, for the log and programs
  std::string unpacked_path;
  std::string display_path;  // relative, with ".p2" for a pack200 entry: for the log
  bool refused = false;
  bool signature_block = false;
};

bool EndsWith(const std::string& text, const char* suffix) {
  size_t n = strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

// An absolute path or one with a ".." component would reach outside the target folder.
bool IsRefusedPath(const std::string& relative) {
  if (!relative.empty() && relative[0] == '/') return true;
  for (const std::string& component : SplitByChar(relative, '/')) {
    if (component == "..") return true;
  }
  return false;
}

// Feeds each pending field (its text and the bytes its read consumed) to the digest, in the
// order read, and empties the pool.
void HashPending(Extraction& x) {
  if (!x.digest || !x.pending) return;
  for (int32_t i = 0; i < x.pending->count; ++i) {
    // A digest that missed bytes cannot match the signature, which then refuses the archive.
    (void)DigestUpdate(x.digest,
                       reinterpret_cast<const unsigned char*>(x.pending->strings[i].c_str()),
                       x.pending->byte_counts[i]);
  }
  StringPoolFreeAll(x.pending);
}

// The most the source delivers in all; -1 when nobody knows.
int64_t SourceLimit(const Extraction& x) {
  return x.bound ? x.bound() : RingBuffer_readLimit(x.source);
}

// Bytes the source can still deliver at most; -1 when nobody knows.
int64_t RemainingInSource(const Extraction& x) {
  int64_t limit = SourceLimit(x);
  if (limit < 0) return -1;
  int64_t read = RingBuffer_bytesRead(x.source);
  return limit > read ? limit - read : 0;
}

// Records a refusal by the bound of an archive and stops the extraction with it.
EntryOutcome OverBound(Extraction& x, std::string detail) {
  x.over_bound = detail;
  return EntryOutcome(EntryOutcome::kOverBound, std::move(detail));
}

// An archive's stream that has gone on past its bound: whatever follows is refused unread.
bool PastBound(const Extraction& x) {
  if (!x.bound) return false;
  int64_t limit = x.bound();
  return limit >= 0 && RingBuffer_bytesRead(x.source) > limit;
}

EntryOutcome RefusePastBound(Extraction& x) {
  LogMessage("[Unarchiver] WARNING. The archive goes on past the %" PRId64
             " bytes it may hold: it is refused.\n",
             SourceLimit(x));
  return OverBound(x,
                   "it goes on past the " + std::to_string(SourceLimit(x)) + " bytes it may hold");
}

// Moves length content bytes from the source through the chunk, digesting them, and hands each
// piece to sink, which returns false to stop (a failed write). Marks the extraction damaged
// when the source ends first. False when the sink stopped.
template <typename Sink>
[[nodiscard]] bool CopyContent(Extraction& x, int64_t length, Sink&& sink) {
  int64_t copied = 0;
  while (copied < length) {
    int64_t remaining = length - copied;
    int32_t want = remaining < x.chunk_size ? static_cast<int32_t>(remaining) : x.chunk_size;
    int32_t got = RingBuffer_read(x.source, x.chunk, want);
    if (got < 0) break;
    // A digest that missed bytes cannot match the signature, which then refuses the archive.
    if (x.digest) (void)DigestUpdate(x.digest, x.chunk, static_cast<unsigned long>(got));
    copied += got;
    if (!sink(x.chunk, got)) return false;
  }
  if (copied < length) x.damaged = true;
  return true;
}

// The failure block, then what the archive made is removed: nothing of it may stay.
void RunFailurePath(Extraction& x, const char* reason_line) {
  LogMessage("%s", kAsteriskRow);
  LogMessage("%s", reason_line);
  LogMessage("[Unarchiver] Quillon will disregard this update.\n");
  int left = x.target->Undo();
  if (left != 0) {
    LogMessage("[Unarchiver] Could not remove all that the archive made in %s: %s\n",
               x.target_folder().c_str(), strerror(left));
  }
  LogMessage("%s", kAsteriskRow);
}

ArchiveOutcome FailArchive(Extraction& x) {
  RunFailurePath(x, "[Unarchiver] ERROR - unable to verify signature of hash of archive.\n");
  return ArchiveOutcome::kBadSignature;
}

void FailWrite(Extraction& x) {
  std::string line = "[Unarchiver] ERROR - unable to write " + x.unwritable + ": " +
                     strerror(x.write_error) + ".\n";
  RunFailurePath(x, line.c_str());
}

void FailBound(Extraction& x) {
  std::string line = "[Unarchiver] ERROR - the archive is refused: " + x.over_bound + ".\n";
  RunFailurePath(x, line.c_str());
}

// Records a write that failed and stops the extraction with it.
EntryOutcome WriteFailed(Extraction& x, const std::string& what, int error) {
  x.unwritable = what;
  x.write_error = error != 0 ? error : EIO;
  return EntryOutcome(EntryOutcome::kCannotWrite, x.write_error);
}

// The entry's side of a nested archive's outcome that ends the run, and back.
EntryOutcome AsEntryOutcome(const ArchiveOutcome& outcome) {
  if (outcome == ArchiveOutcome::kBadSignature) return EntryOutcome(EntryOutcome::kBadSignature);
  if (outcome == ArchiveOutcome::kCannotWrite) {
    return EntryOutcome(EntryOutcome::kCannotWrite, outcome.error());
  }
  return EntryOutcome(EntryOutcome::kOverBound, outcome.detail());
}

ArchiveOutcome AsArchiveOutcome(const EntryOutcome& outcome) {
  if (outcome == EntryOutcome::kBadSignature) return ArchiveOutcome(ArchiveOutcome::kBadSignature);
  if (outcome == EntryOutcome::kCannotWrite) {
    return ArchiveOutcome(ArchiveOutcome::kCannotWrite, outcome.error());
  }
  return ArchiveOutcome(ArchiveOutcome::kOverBound, outcome.detail());
}

// Type and path, logged, with the names the entry goes by. Nullopt at the end of the data (and,
// marked damaged, when the path is missing).
[[nodiscard]] std::optional<EntryHead> ReadEntryHead(Extraction& x) {
  std::optional<std::string> type_text = RbReadString(x.source, "Archive File Type", x.pending);
  if (!type_text || type_text->empty()) {
    LogMessage("[Unarchiver] WARNING. EOF encountered.\n");
    return std::nullopt;
  }
  std::optional<std::string> path =
      RbReadStringN(x.source, "Archive File Path", kEntryPathN, x.pending);
  if (!path) {
    LogMessage("[Unarchiver] WARNING. EOF encountered.\n");
    x.damaged = true;
    return std::nullopt;
  }
  EntryHead entry;
  entry.relative = *path;
  if (StartsWith(entry.relative, kSpecialBlockPrefix)) {
    LogMessage("[Unarchiver] Found special block %s\n", entry.relative.c_str());
    entry.signature_block = entry.relative == kSignatureBlockPath;
  }
  entry.type = TextToLong(type_text->c_str());
  LogMessage("[Unarchiver] Extracting %s (::%ld from %s)\n", entry.relative.c_str(),
             static_cast<long>(entry.type), type_text->c_str());
  entry.target_path = PathJoin(x.target_folder(), {entry.relative});
  entry.unpacked_path = entry.target_path;
  entry.display_path = entry.relative;
  if (entry.type == kPack200Type) {
    entry.target_path += ".p2";
    entry.display_path += ".p2";
  }
  entry.refused = IsRefusedPath(entry.relative);
  for (const std::string& part : SplitByChar(entry.relative, '/')) {
    if (!part.empty() && part != ".") entry.parent.push_back(part);
  }
  entry.names_a_folder = entry.parent.empty() || entry.relative.back() == '/';
  if (!entry.parent.empty()) {
    entry.unpacked_name = entry.parent.back();
    entry.parent.pop_back();
    entry.name = entry.unpacked_name + (entry.type == kPack200Type ? ".p2" : "");
  }
  return entry;
}

// A refused entry is announced; any other gets its parent folders, links among them replaced.
// The folder that holds the entry, or nullopt after a failed write (or for a refused entry).
[[nodiscard]] std::optional<Folder> PrepareParents(Extraction& x, const EntryHead& entry,
                                                   EntryOutcome* failure) {
  if (entry.refused) {
    LogMessage(
        "[Unarchiver] WARNING. Refusing entry %s: its path leaves the target folder. "
        "Nothing is extracted for it.\n",
        entry.display_path.c_str());
    return std::nullopt;
  }
  int error = 0;
  std::optional<Folder> parent = x.target->MakeFolders(entry.parent, &error);
  if (!parent) {
    std::string folder = JoinRelative(entry.parent);
    LogMessage("\t[Unarchiver] *************************** Unable to create folder %s.\n",
               folder.c_str());
    *failure = WriteFailed(x, folder, error);
  }
  return parent;
}

EntryOutcome ExtractFolder(Extraction& x, const EntryHead& entry) {
  // A path of no component names the target itself, which is there already.
  if (!entry.unpacked_name.empty()) {
    std::vector<std::string> whole = entry.parent;
    whole.push_back(entry.unpacked_name);
    int error = 0;
    if (!x.target->MakeFolders(whole, &error)) {
      LogMessage("\t[Unarchiver] *************************** Unable to create folder %s.\n",
                 entry.display_path.c_str());
      return WriteFailed(x, entry.display_path, error);
    }
  }
  LogMessage("\t[Unarchiver] Created folder %s\n", entry.display_path.c_str());
  HashPending(x);
  return EntryOutcome::kExtracted;
}

EntryOutcome SkipEmptyFile(Extraction& x, const EntryHead& entry) {
  LogMessage("\t[Unarchiver] Skipping empty file %s\n", entry.display_path.c_str());
  HashPending(x);
  return EntryOutcome::kExtracted;
}

// Neither the block's own fields nor its signature are part of the digest.
EntryOutcome ReadSignatureBlock(Extraction& x) {
  int64_t length = RbReadLong(x.source, "Signature Length", nullptr);
  std::optional<std::string> hex =
      RbReadStringN(x.source, "Signature Hex", kSignatureHexN, nullptr);
  if (x.keep_signature) {
    x.signature_length = length;
    x.signatures.push_back(hex ? *hex : std::string());
  }
  return EntryOutcome::kNoEntry;
}

// Further signature blocks over the same digest, each made with another key, may follow the
// first; the stream ends after them, and anything else there is neither read further nor made.
void ReadFurtherSignatures(Extraction& x) {
  while (x.signatures.size() < static_cast<size_t>(kMaxSignatureBlocks) && !PastBound(x)) {
    std::optional<std::string> type = RbReadString(x.source, "Archive File Type", nullptr);
    if (!type || type->empty()) return;
    std::optional<std::string> path =
        RbReadStringN(x.source, "Archive File Path", kEntryPathN, nullptr);
    if (!path || *path != kSignatureBlockPath || TextToLong(type->c_str()) == kFolderType) return;
    std::optional<std::string> length =
        RbReadStringN(x.source, "Archive File Length", kDefaultNumberN, nullptr);
    if (!length || TextToLong(length->c_str()) == 0) return;
    LogMessage("[Unarchiver] Found a further signature block\n");
    // Always kNoEntry: what it read is in x.signatures.
    (void)ReadSignatureBlock(x);
  }
}

// The content still counts toward the digest; it only goes nowhere.
EntryOutcome DropRefusedContent(Extraction& x, int64_t length) {
  // Its sink never stops it; a source that ends early marks the extraction damaged.
  (void)CopyContent(x, length, [](const unsigned char*, int32_t) { return true; });
  return EntryOutcome::kExtracted;
}

// A nested archive is extracted into the same target while its content is read. Its failure to
// verify (or to write) is this entry's, and ends the enclosing extraction too.
EntryOutcome ExtractNestedArchive(Extraction& x, const EntryHead& entry, int64_t length) {
  if (x.depth + 1 > kMaxNestingDepth) {
    LogMessage(
        "[Unarchiver] WARNING. Nested archive %s would be level %d, deeper than %d: the archive "
        "is refused.\n",
        entry.display_path.c_str(), x.depth + 1, kMaxNestingDepth);
    return OverBound(x, "its nested archive " + entry.display_path + " would be level " +
                            std::to_string(x.depth + 1) + ", deeper than " +
                            std::to_string(kMaxNestingDepth));
  }
  LogMessage("\t[Unarchiver] .p2.l2 detected. Performing in sync unarchive.\n");
  RingBufferPtr input(RingBuffer_create(kNestedBufferId, kNestedBufferCapacity));
  // The nested archive's compressed size is this entry's length: it bounds what it decodes to.
  RingBuffer_announce(input.get(), length > 0 ? length : 0);
  std::unique_ptr<NestedExtraction> nested;
  if (x.context.open_nested) {
    nested =
        x.context.open_nested(input.get(), NestedArchivePlace{x.target, x.depth + 1}, x.context);
  }
  bool nested_open = nested != nullptr;
  // Its sink never stops it; a source that ends early marks the extraction damaged.
  (void)CopyContent(x, length, [&](const unsigned char* bytes, int32_t n) {
    // Once the nested extraction stops reading, the rest of the content is still consumed and
    // digested, then dropped.
    if (nested_open && RingBuffer_write(input.get(), bytes, n) < 0) nested_open = false;
    return true;
  });
  RingBuffer_close(input.get());
  ArchiveOutcome outcome = nested ? nested->Wait() : ArchiveOutcome::kDamaged;
  if (MustEndRun(outcome)) {
    x.nested_failed = true;
    return AsEntryOutcome(outcome);
  }
  if (outcome != ArchiveOutcome::kOk) x.damaged = true;
  LogMessage("\t[Unarchiver] .p2.l2 in sync unarchive complete.\n");
  return EntryOutcome::kExtracted;
}

EntryOutcome ExtractFile(Extraction& x, const EntryHead& entry, const Folder& parent,
                         int64_t length) {
  int error = 0;
  platform::UniqueFd file;
  if (entry.names_a_folder) {
    error = EISDIR;
  } else {
    file = x.target->MakeFile(parent, entry.parent, entry.name, &error);
  }
  LogMessage("\t[Unarchiver] Extracting to file %s (length:%" PRId64 ")\n",
             entry.display_path.c_str(), length);
  if (!file) {
    LogMessage(
        "\t[Unarchiver] *************************** Unable to extract archive file. Unable to "
        "open file for writing.\n");
    return WriteFailed(x, entry.display_path, error);
  }
  ExtractedFileWriter writer(file.get());
  bool written = CopyContent(x, length, [&](const unsigned char* bytes, int32_t n) {
    error = writer.Write(bytes, static_cast<size_t>(n));
    return error == 0;
  });
  if (written) writer.Finish();
  // A failed close can be the first word of a full disk (or of a network file system).
  if (close(file.release()) != 0 && written) {
    error = errno;
    written = false;
  }
  if (!written) {
    LogMessage(
        "\t[Unarchiver] *************************** Unable to extract archive file. Unable to "
        "write the file.\n");
    return WriteFailed(x, entry.display_path, error);
  }
  LogMessage("[Unarchiver] Extracted %s length:%" PRId64 "\n", entry.display_path.c_str(), length);
  return EntryOutcome::kExtracted;
}

// Expands the packed entries saved so far, each next to itself, and removes the packed files.
// Runs only once what holds them is known good: the archive verified (or ended whole without a
// key), or a single entry arrived whole.
void UnpackPackedEntries(Extraction& x) {
  for (const PackedEntry& packed : x.packed) {
    LogMessage("\t[Unarchiver] Requires unpacking200...\n");
    int error = 0;
    std::optional<Folder> parent = x.target->OpenFolders(packed.parent, &error);
    if (parent && x.target->ClearName(*parent, packed.parent, packed.unpacked_name, &error)) {
      if (x.context.run_packed) x.context.run_packed(packed.packed_path, packed.unpacked_path);
    }
    std::optional<struct stat> st =
        parent ? parent->Stat(packed.unpacked_name) : std::optional<struct stat>();
    if (st && S_ISREG(st->st_mode)) {
      x.target->NoteMade(packed.parent, packed.unpacked_name);
      LogMessage("[Utils] File exists: %s\n", packed.unpacked_path.c_str());
    } else {
      LogMessage("[Utils] File does NOT exist: %s\n", packed.unpacked_path.c_str());
      LogMessage("\t[Unarchiver] ERROR: unpack200 (%s) does not exist!\n",
                 packed.unpacked_path.c_str());
    }
    if (parent) unlinkat(parent->fd(), packed.packed_name.c_str(), 0);
  }
  x.packed.clear();
}

// Reads the next entry and makes what it describes.
EntryOutcome ExtractNextEntry(Extraction& x) {
  StringPoolFreeAll(x.pending);
  std::optional<EntryHead> head = ReadEntryHead(x);
  if (!head) return EntryOutcome::kNoEntry;
  const EntryHead& entry = *head;
  if (PastBound(x)) return RefusePastBound(x);
  EntryOutcome failure = EntryOutcome::kExtracted;
  std::optional<Folder> parent = PrepareParents(x, entry, &failure);
  if (failure != EntryOutcome::kExtracted) return failure;
  if (entry.type == kFolderType) {
    if (entry.refused) {
      HashPending(x);
      return EntryOutcome::kExtracted;
    }
    return ExtractFolder(x, entry);
  }

  std::optional<std::string> length_text =
      RbReadStringN(x.source, "Archive File Length", kDefaultNumberN, x.pending);
  if (!length_text) x.damaged = true;
  int64_t length = length_text ? TextToLong(length_text->c_str()) : -1;
  if (length == 0) return SkipEmptyFile(x, entry);
  if (entry.signature_block) return ReadSignatureBlock(x);

  HashPending(x);
  // More than can still arrive: nothing is written for it, and nothing after it is read. For an
  // archive that is its bound's refusal; a tail's entry is cut short.
  int64_t remaining = RemainingInSource(x);
  if (remaining >= 0 && length > remaining) {
    const std::string detail = "entry " + entry.display_path + " declares " +
                               std::to_string(length) + " bytes, more than the " +
                               std::to_string(remaining) + " that can still arrive";
    LogMessage("[Unarchiver] WARNING. Entry %s declares %" PRId64 " bytes, more than the %" PRId64
               " that can still arrive: the archive is %s.\n",
               entry.display_path.c_str(), length, remaining, x.bound ? "refused" : "damaged");
    if (x.bound) return OverBound(x, detail);
    x.damaged = true;
    return EntryOutcome::kDamaged;
  }
  if (entry.refused) return DropRefusedContent(x, length);
  EntryOutcome outcome = EndsWith(entry.target_path, "p2.l2")
                             ? ExtractNestedArchive(x, entry, length)
                             : ExtractFile(x, entry, *parent, length);
  if (outcome != EntryOutcome::kExtracted) return outcome;
  if (entry.type == kPack200Type) {
    x.packed.push_back(PackedEntry{entry.parent, entry.name, entry.unpacked_name, entry.target_path,
                                   entry.unpacked_path});
    if (x.depth > 0) {
      LogMessage("\t[Unarchiver] Unpacking %s waits for the end of the archive and its check.\n",
                 entry.display_path.c_str());
    }
  }
  return EntryOutcome::kExtracted;
}

// Whether one of the archive's signatures verifies over digest64 with one of the context's keys,
// in the order they come (the bundle's own key first). Without a key nothing verifies.
[[nodiscard]] bool AnySignatureVerifies(const Extraction& x, const unsigned char* digest64) {
  std::vector<rsa_key*> keys;
  if (x.context.public_key) {
    keys.push_back(x.context.public_key);
    keys.insert(keys.end(), x.context.also_trusted.begin(), x.context.also_trusted.end());
  }
  for (const std::string& text : x.signatures) {
    int capacity = static_cast<int>(text.size() / 2 + 2);
    std::vector<unsigned char> signature(static_cast<size_t>(capacity));
    int signature_bytes = HexToBytes(signature.data(), capacity, text.c_str());
    LogMessage("[Unarchiver] Produced a signature of length %d\n", signature_bytes);
    for (rsa_key* key : keys) {
      if (key &&
          VerifyDigestSignature(signature.data(), static_cast<unsigned long>(signature_bytes),
                                digest64, key)) {
        return true;
      }
    }
  }
  return false;
}

// The end of a whole archive: its damage and its signature decide. The packed entries are
// expanded only here, once the archive is known good.
ArchiveOutcome VerifyArchive(Extraction& x) {
  rsa_key* key = x.context.public_key;
  if (x.damaged) {
    LogMessage("[Unarchiver] WARNING. The archive ended inside an entry: it is damaged.\n");
    if (key) return FailArchive(x);
  }
  if (x.signature_length == -1) {
    if (key) return FailArchive(x);
  } else {
    LogMessage("[Unarchiver] Verifying signature\n");
    std::unique_ptr<unsigned char[]> digest64 = DigestFinish(x.digest);
    if (!digest64 || !AnySignatureVerifies(x, digest64.get())) return FailArchive(x);
    LogMessage("[Unarchiver] Archive signature verified.\n");
  }
  if (!x.damaged) {
    UnpackPackedEntries(x);
  } else if (!x.packed.empty()) {
    LogMessage("[Unarchiver] The packed entries of a damaged archive are not unpacked.\n");
  }
  LogMessage("[Unarchiver] [END] Extracting archive %s\n", x.target_folder().c_str());
  return x.damaged ? ArchiveOutcome::kDamaged : ArchiveOutcome::kOk;
}

ArchiveOutcome RunArchive(RingBuffer* source, std::shared_ptr<ExtractionTarget> target, int depth,
                          const ArchiveContext& context, const SourceBound& bound) {
  StreamDigest digest;  // hashes on threads of its own while the entries are written
  StringPool pending;
  std::vector<unsigned char> chunk(kArchiveChunkSize);
  Extraction x(source, std::move(target), depth, context, chunk.data(),
               static_cast<int32_t>(chunk.size()));
  x.bound = bound;
  x.digest = &digest;
  x.pending = &pending;
  x.keep_signature = true;
  EntryOutcome outcome;
  while ((outcome = ExtractNextEntry(x)) == EntryOutcome::kExtracted) {
  }
  StringPoolFreeAll(&pending);
  if (MustEndRun(outcome)) {
    // A nested archive that failed has taken the failure path for both.
    if (!x.nested_failed) {
      if (outcome == EntryOutcome::kCannotWrite) FailWrite(x);
      if (outcome == EntryOutcome::kOverBound) FailBound(x);
    }
    return AsArchiveOutcome(outcome);
  }
  if (x.signature_length != -1) ReadFurtherSignatures(x);
  // The signature blocks count toward the bound as well.
  if (PastBound(x)) {
    outcome = RefusePastBound(x);
    FailBound(x);
    return AsArchiveOutcome(outcome);
  }
  return VerifyArchive(x);
}

const char* CauseOf(int error) {
  return error != 0 ? strerror(error) : "";
}

const char* KindName(ArchiveOutcome::Kind kind) {
  switch (kind) {
    case ArchiveOutcome::kOk:
      return "kOk";
    case ArchiveOutcome::kDamaged:
      return "kDamaged";
    case ArchiveOutcome::kBadSignature:
      return "kBadSignature";
    case ArchiveOutcome::kCannotWrite:
      return "kCannotWrite";
    case ArchiveOutcome::kOverBound:
      return "kOverBound";
    case ArchiveOutcome::kDownloadFailed:
      return "kDownloadFailed";
  }
  return "?";
}

const char* KindName(EntryOutcome::Kind kind) {
  switch (kind) {
    case EntryOutcome::kExtracted:
      return "kExtracted";
    case EntryOutcome::kNoEntry:
      return "kNoEntry";
    case EntryOutcome::kDamaged:
      return "kDamaged";
    case EntryOutcome::kBadSignature:
      return "kBadSignature";
    case EntryOutcome::kCannotWrite:
      return "kCannotWrite";
    case EntryOutcome::kOverBound:
      return "kOverBound";
  }
  return "?";
}

// A target that cannot be opened is a write that failed before the first entry.
void LogUnopenableTarget(const std::string& folder, int error) {
  LogMessage("\t[Unarchiver] *************************** Unable to open the target folder %s: %s\n",
             folder.c_str(), strerror(error));
}

}  // namespace

// A person reading the alert of a rejected archive learns why it was rejected.
constexpr char kBadSignatureCause[] = "its signature does not verify";

const char* ArchiveOutcome::cause() const {
  if (kind_ == kBadSignature) return kBadSignatureCause;
  return detail_.empty() ? CauseOf(error_) : detail_.c_str();
}

const char* EntryOutcome::cause() const {
  if (kind_ == kBadSignature) return kBadSignatureCause;
  return detail_.empty() ? CauseOf(error_) : detail_.c_str();
}

std::ostream& operator<<(std::ostream& out, const ArchiveOutcome& outcome) {
  out << KindName(outcome.kind());
  if (outcome.error() != 0 || !outcome.detail().empty()) out << " (" << outcome.cause() << ")";
  return out;
}

std::ostream& operator<<(std::ostream& out, const EntryOutcome& outcome) {
  out << KindName(outcome.kind());
  if (outcome.error() != 0 || !outcome.detail().empty()) out << " (" << outcome.cause() << ")";
  return out;
}

void SetUnpack200Path(const std::string& path) {
  g_unpack200_path = path;
}

const std::string& Unpack200Path() {
  return g_unpack200_path;
}

EntryOutcome ExtractSingleEntry(RingBuffer* source, const std::string& target_folder,
                                const ArchiveContext& context) {
  int error = 0;
  std::shared_ptr<ExtractionTarget> target = ExtractionTarget::Open(target_folder, &error);
  if (!target) {
    LogUnopenableTarget(target_folder, error);
    return EntryOutcome(EntryOutcome::kCannotWrite, error);
  }
  Extraction x(source, target, 0, context, g_single_entry_chunk, kSingleEntryChunkSize);
  EntryOutcome outcome = ExtractNextEntry(x);
  if (outcome == EntryOutcome::kCannotWrite && !x.nested_failed) FailWrite(x);
  if (MustEndRun(outcome)) return outcome;
  if (x.damaged) {
    target->Restore();
    return EntryOutcome::kDamaged;
  }
  // A tail record has no check of its own: a packed one is expanded once it arrived whole.
  UnpackPackedEntries(x);
  target->Commit();
  return outcome;
}

ArchiveOutcome ExtractArchive(RingBuffer* source, const std::string& target_folder,
                              const ArchiveContext& context, const SourceBound& bound) {
  LogMessage("[Unarchiver] [START] Extracting archive %s\n", target_folder.c_str());
  fflush(stdout);
  int error = 0;
  std::shared_ptr<ExtractionTarget> target = ExtractionTarget::Open(target_folder, &error);
  if (!target) {
    LogUnopenableTarget(target_folder, error);
    return ArchiveOutcome(ArchiveOutcome::kCannotWrite, error);
  }
  ArchiveOutcome outcome = RunArchive(source, target, 1, context, bound);
  if (outcome == ArchiveOutcome::kOk) {
    target->Commit();
  } else if (outcome == ArchiveOutcome::kDamaged) {
    target->Restore();
  }
  return outcome;
}

ArchiveOutcome ExtractArchiveInto(RingBuffer* source, const NestedArchivePlace& place,
                                  const ArchiveContext& context, const SourceBound& bound) {
  LogMessage("[Unarchiver] [START] Extracting archive %s\n", place.target->path().c_str());
  fflush(stdout);
  return RunArchive(source, place.target, place.depth, context, bound);
}
