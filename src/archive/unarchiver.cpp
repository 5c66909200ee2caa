#include "archive/unarchiver.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/unique_fd.h"
#include "util/file_ops.h"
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

// What one extraction carries from entry to entry: where the entries come from and go, what
// their bytes are digested with, and what the entries so far have found.
struct Extraction {
  Extraction(RingBuffer* source, const std::string& target_folder, const ArchiveContext& context,
             unsigned char* chunk, int32_t chunk_size)
      : source(source),
        target_folder(target_folder),
        context(context),
        chunk(chunk),
        chunk_size(chunk_size) {}

  RingBuffer* source;
  const std::string& target_folder;
  const ArchiveContext& context;
  unsigned char* chunk;
  int32_t chunk_size;
  // A whole archive digests every byte before its signature block and keeps the block's
  // fields; a single entry does neither.
  StreamDigest* digest = nullptr;
  StringPool* pending = nullptr;  // fields read but not yet digested; only with digest
  bool keep_signature = false;

  // Set when the source ended inside an entry or a nested archive ended damaged; never cleared.
  bool damaged = false;
  // The signature block's fields once it has been read (kept only with keep_signature); -1
  // until then, and when the block ended before its length.
  int64_t signature_length = -1;
  std::string signature_text;
};

// The fields of an entry ahead of its length, and the names it goes by.
struct EntryHead {
  int64_t type = 0;
  std::string relative;       // the path as the archive gives it
  std::string target_path;    // where the content goes (".p2" added for a pack200 entry)
  std::string unpacked_path;  // a pack200 entry's file once unpacked
  std::string display_path;   // relative, with ".p2" for a pack200 entry: for the log
  bool refused = false;
  bool signature_block = false;
};

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// What an entry makes at path replaces a link found there: the link goes, its target is never
// touched.
void RemoveLinkAt(const std::string& path) {
  if (IsLink(path)) {
    LogMessage("\t[Unarchiver] Replacing symbolic link %s\n", path.c_str());
    unlink(path.c_str());
  }
}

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
    DigestUpdate(x.digest, reinterpret_cast<const unsigned char*>(x.pending->strings[i].c_str()),
                 x.pending->byte_counts[i]);
  }
  StringPoolFreeAll(x.pending);
}

// Moves length content bytes from the source through the chunk, digesting them, and hands each
// piece to sink. Marks the extraction damaged when the source ends first.
template <typename Sink>
void CopyContent(Extraction& x, int64_t length, Sink&& sink) {
  int64_t copied = 0;
  while (copied < length) {
    int64_t remaining = length - copied;
    int32_t want = remaining < x.chunk_size ? static_cast<int32_t>(remaining) : x.chunk_size;
    int32_t got = RingBuffer_read(x.source, x.chunk, want);
    if (got < 0) break;
    sink(x.chunk, got);
    if (x.digest) DigestUpdate(x.digest, x.chunk, static_cast<unsigned long>(got));
    copied += got;
  }
  if (copied < length) x.damaged = true;
}

void WriteAll(int fd, const unsigned char* bytes, int32_t n) {
  // Write errors are not reported: a short file shows when the archive is used.
  while (n > 0) {
    ssize_t w = write(fd, bytes, static_cast<size_t>(n));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    bytes += w;
    n -= static_cast<int32_t>(w);
  }
}

int RemoveTreeEntry(const char* path, const struct stat*, int flag, struct FTW*) {
  if (flag == FTW_DP) {
    rmdir(path);
  } else {
    unlink(path);
  }
  return 0;
}

// DeleteFolder keeps names of a dot and one character at every depth, and with them the folders
// that hold them; a failed archive must not leave any of those.
void RemoveShortDotEntries(const std::string& folder) {
  platform::UniqueDir listing(opendir(folder.c_str()));
  if (!listing) return;
  std::vector<std::string> left;
  while (dirent* entry = listing.Next()) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    left.push_back(PathJoin(folder, {name}));
  }
  for (const std::string& path : left) {
    nftw(path.c_str(), RemoveTreeEntry, 16, FTW_PHYS | FTW_DEPTH);
  }
}

// The failure path of an archive that does not verify: nothing of it may stay.
ArchiveOutcome FailArchive(const std::string& target_folder) {
  LogMessage("%s", kAsteriskRow);
  LogMessage("[Unarchiver] ERROR - unable to verify signature of hash of archive.\n");
  LogMessage("[Unarchiver] Quillon will disregard this update.\n");
  DeleteFolder(target_folder);
  RemoveShortDotEntries(target_folder);
  LogMessage("%s", kAsteriskRow);
  return ArchiveOutcome::kBadSignature;
}

EntryOutcome AsEntryOutcome(ArchiveOutcome outcome) {
  return outcome == ArchiveOutcome::kBadSignature ? EntryOutcome::kBadSignature
                                                  : EntryOutcome::kCannotWrite;
}

// Type and path, logged, with the names the entry goes by. Nullopt at the end of the data (and,
// marked damaged, when the path is missing).
std::optional<EntryHead> ReadEntryHead(Extraction& x) {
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
  entry.target_path = PathJoin(x.target_folder, {entry.relative});
  entry.unpacked_path = entry.target_path;
  entry.display_path = entry.relative;
  if (entry.type == kPack200Type) {
    entry.target_path += ".p2";
    entry.display_path += ".p2";
  }
  entry.refused = IsRefusedPath(entry.relative);
  return entry;
}

// A refused entry is announced; any other gets its parent folders, links among them replaced.
void PrepareParents(const Extraction& x, const EntryHead& entry) {
  if (entry.refused) {
    LogMessage(
        "[Unarchiver] WARNING. Refusing entry %s: its path leaves the target folder. "
        "Nothing is extracted for it.\n",
        entry.display_path.c_str());
    return;
  }
  const std::string& relative = entry.relative;
  for (size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1)) {
    std::string parent = PathJoin(x.target_folder, {relative.substr(0, slash)});
    RemoveLinkAt(parent);
    EnsureFolder(parent);
  }
}

EntryOutcome ExtractFolder(Extraction& x, const EntryHead& entry) {
  if (!entry.refused) {
    RemoveLinkAt(entry.target_path);
    EnsureFolder(entry.target_path);
    LogMessage("\t[Unarchiver] Created folder %s\n", entry.display_path.c_str());
  }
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
    x.signature_text = hex ? *hex : std::string();
  }
  return EntryOutcome::kNoEntry;
}

// The content still counts toward the digest; it only goes nowhere.
EntryOutcome DropRefusedContent(Extraction& x, int64_t length) {
  CopyContent(x, length, [](const unsigned char*, int32_t) {});
  return EntryOutcome::kExtracted;
}

// A nested archive is extracted into the same target folder while its content is read. Its
// failure to verify (or to write) is this entry's, and ends the enclosing extraction too.
EntryOutcome ExtractNestedArchive(Extraction& x, int64_t length) {
  LogMessage("\t[Unarchiver] .p2.l2 detected. Performing in sync unarchive.\n");
  RingBufferPtr input(RingBuffer_create(kNestedBufferId, kNestedBufferCapacity));
  std::unique_ptr<NestedExtraction> nested;
  if (x.context.open_nested) {
    nested = x.context.open_nested(input.get(), x.target_folder, x.context);
  }
  bool nested_open = nested != nullptr;
  CopyContent(x, length, [&](const unsigned char* bytes, int32_t n) {
    // Once the nested extraction stops reading, the rest of the content is still consumed and
    // digested, then dropped.
    if (nested_open && RingBuffer_write(input.get(), bytes, n) < 0) nested_open = false;
  });
  RingBuffer_close(input.get());
  ArchiveOutcome outcome = nested ? nested->Wait() : ArchiveOutcome::kDamaged;
  if (MustEndRun(outcome)) return AsEntryOutcome(outcome);
  if (outcome != ArchiveOutcome::kOk) x.damaged = true;
  LogMessage("\t[Unarchiver] .p2.l2 in sync unarchive complete.\n");
  return EntryOutcome::kExtracted;
}

EntryOutcome ExtractFile(Extraction& x, const EntryHead& entry, int64_t length) {
  RemoveLinkAt(entry.target_path);
  platform::UniqueFd file(
      open(entry.target_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  LogMessage("\t[Unarchiver] Extracting to file %s (length:%ld)\n", entry.display_path.c_str(),
             static_cast<long>(length));
  if (!file) {
    LogMessage(
        "\t[Unarchiver] *************************** Unable to extract archive file. Unable to "
        "open file for writing.\n");
    return EntryOutcome::kCannotWrite;
  }
  CopyContent(x, length,
              [&](const unsigned char* bytes, int32_t n) { WriteAll(file.get(), bytes, n); });
  file.reset();
  LogMessage("[Unarchiver] Extracted %s length:%d\n", entry.display_path.c_str(),
             static_cast<int>(length));
  return EntryOutcome::kExtracted;
}

// The packed file is expanded next to itself and then removed.
void UnpackPackedEntry(const Extraction& x, const EntryHead& entry) {
  LogMessage("\t[Unarchiver] Requires unpacking200...\n");
  RemoveLinkAt(entry.unpacked_path);
  if (x.context.run_packed) x.context.run_packed(entry.target_path, entry.unpacked_path);
  if (!FileExists(entry.unpacked_path)) {
    LogMessage("\t[Unarchiver] ERROR: unpack200 (%s) does not exist!\n",
               entry.unpacked_path.c_str());
  }
  unlink(entry.target_path.c_str());
}

// Reads the next entry and makes what it describes.
EntryOutcome ExtractNextEntry(Extraction& x) {
  StringPoolFreeAll(x.pending);
  std::optional<EntryHead> head = ReadEntryHead(x);
  if (!head) return EntryOutcome::kNoEntry;
  const EntryHead& entry = *head;
  PrepareParents(x, entry);
  if (entry.type == kFolderType) return ExtractFolder(x, entry);

  std::optional<std::string> length_text =
      RbReadStringN(x.source, "Archive File Length", kDefaultNumberN, x.pending);
  if (!length_text) x.damaged = true;
  int64_t length = length_text ? TextToLong(length_text->c_str()) : -1;
  if (length == 0) return SkipEmptyFile(x, entry);
  if (entry.signature_block) return ReadSignatureBlock(x);

  HashPending(x);
  if (entry.refused) return DropRefusedContent(x, length);
  EntryOutcome outcome = EndsWith(entry.target_path, "p2.l2") ? ExtractNestedArchive(x, length)
                                                              : ExtractFile(x, entry, length);
  if (outcome != EntryOutcome::kExtracted) return outcome;
  if (entry.target_path.find("unpack200") != std::string::npos) {
    ChMod755Recursive(entry.target_path);
  }
  if (entry.type == kPack200Type) UnpackPackedEntry(x, entry);
  return EntryOutcome::kExtracted;
}

// The end of a whole archive: its damage and its signature decide.
ArchiveOutcome VerifyArchive(Extraction& x) {
  rsa_key* key = x.context.public_key;
  if (x.damaged) {
    LogMessage("[Unarchiver] WARNING. The archive ended inside an entry: it is damaged.\n");
    if (key) return FailArchive(x.target_folder);
  }
  if (x.signature_length == -1) {
    if (key) return FailArchive(x.target_folder);
  } else {
    LogMessage("[Unarchiver] Verifying signature\n");
    std::unique_ptr<unsigned char[]> digest64 = DigestFinish(x.digest);
    int capacity = static_cast<int>(x.signature_text.size() / 2 + 2);
    std::vector<unsigned char> signature(static_cast<size_t>(capacity));
    int signature_bytes = HexToBytes(signature.data(), capacity, x.signature_text.c_str());
    LogMessage("[Unarchiver] Produced a signature of length %d\n", signature_bytes);
    if (!digest64 ||
        !VerifyDigestSignature(signature.data(), static_cast<unsigned long>(signature_bytes),
                               digest64.get(), key)) {
      return FailArchive(x.target_folder);
    }
    LogMessage("[Unarchiver] Archive signature verified.\n");
  }
  LogMessage("[Unarchiver] [END] Extracting archive %s\n", x.target_folder.c_str());
  return x.damaged ? ArchiveOutcome::kDamaged : ArchiveOutcome::kOk;
}

}  // namespace

void SetUnpack200Path(const std::string& path) {
  g_unpack200_path = path;
}

const std::string& Unpack200Path() {
  return g_unpack200_path;
}

EntryOutcome ExtractSingleEntry(RingBuffer* source, const std::string& target_folder,
                                const ArchiveContext& context) {
  Extraction x(source, target_folder, context, g_single_entry_chunk, kSingleEntryChunkSize);
  EntryOutcome outcome = ExtractNextEntry(x);
  if (MustEndRun(outcome)) return outcome;
  return x.damaged ? EntryOutcome::kDamaged : outcome;
}

ArchiveOutcome ExtractArchive(RingBuffer* source, const std::string& target_folder,
                              const ArchiveContext& context) {
  LogMessage("[Unarchiver] [START] Extracting archive %s\n", target_folder.c_str());
  fflush(stdout);

  StreamDigest digest;  // hashes on threads of its own while the entries are written
  StringPool pending;
  std::vector<unsigned char> chunk(kArchiveChunkSize);
  Extraction x(source, target_folder, context, chunk.data(), static_cast<int32_t>(chunk.size()));
  x.digest = &digest;
  x.pending = &pending;
  x.keep_signature = true;
  EntryOutcome outcome;
  while ((outcome = ExtractNextEntry(x)) == EntryOutcome::kExtracted) {
  }
  StringPoolFreeAll(&pending);
  if (outcome == EntryOutcome::kBadSignature) return ArchiveOutcome::kBadSignature;
  if (outcome == EntryOutcome::kCannotWrite) return ArchiveOutcome::kCannotWrite;
  return VerifyArchive(x);
}
