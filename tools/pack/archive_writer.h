// The packager's archive writer: turns a folder into a .p2.l2 archive, the xz container whose
// content is the archive stream that the wrapper's unarchiver reads.
//
// The stream holds, in this order: the release record (archive/release.h: what the archive is,
// which the wrapper checks before it installs it), a folder entry (type 1) for every folder below
// the root, a file entry (type 3) for every file, a pack200 entry (type 2) for every file
// selected as pre-packed, each group sorted by its relative path (bytewise, so a folder always
// comes before what it holds), and, when private keys are given, one signature block for each:
// RSASSA-PSS (`mixed`, salt 64) over the `mixed` digest of every byte before the first block (a
// wrapper that knows one block reads the first, so the bundles' current key signs first). The
// stream is compressed with
// liblzma's multi-threaded encoder into independent blocks of kXzBlockSize bytes that each carry
// their sizes, with a CRC64 integrity check.
//
// Errors throw std::runtime_error (files, keys, the encoder) or std::invalid_argument (a tree the
// wrapper could not read back or would refuse: a path over 1023 bytes, a file named like the
// signature block, a special file, a link that is not to a file inside the tree, content that
// decodes to more than the wrapper's bound allows). Re-entrant.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/digest.h"
#include "archive/release.h"

namespace pack {

class Progress;

// Uncompressed bytes per xz block.
constexpr uint64_t kXzBlockSize = 4u << 20;
// The LZMA2 dictionary. Each of the wrapper's decoder threads holds one, so half the block keeps
// more blocks decoding within the decoder's memory for threading: the sample's first install
// takes 142 ms where it took 156 ms with the whole block, for an archive 0.3% larger.
constexpr uint32_t kXzDictionarySize = 2u << 20;
// The first blocks are smaller, each a fifth larger than the one before, from kXzFirstBlockSize up
// to kXzBlockSize. The wrapper's decoder decodes blocks on several threads but each block on one,
// and the digest takes the stream in order: had the stream only full blocks, the digest would
// wait for the first one at one thread's pace while the others sat decoded. From small first
// blocks the decoded stream is at hand almost at once and the decoder's threads keep ahead of the
// digest; a JRE's stream grows by about 0.5% for it.
constexpr uint64_t kXzFirstBlockSize = 512u << 10;

// The uncompressed size of block index (from 0) of a stream that XzWriter writes; the last
// block of a stream holds whatever is left.
uint64_t XzBlockSize(size_t index);

using ByteSink = std::function<void(const char* bytes, size_t length)>;

// One block of an xz stream, as its index lists it.
struct XzBlock {
  uint64_t compressed_offset;    // where the block begins in the xz stream
  uint64_t uncompressed_offset;  // where its bytes begin in what the stream decodes to
  uint64_t uncompressed_size;
};

// The first decoded byte that a decoder bounded by MaxDecodedSize (stream/limits.h) of the bytes
// it has read may refuse, for the blocks of a stream; nullopt when there is none. A decoder that
// has read little more than the bytes ahead of a block may already have handed on all of that
// block's bytes, so each block must end within the bound of where it begins.
std::optional<uint64_t> FirstByteBeyondDecodeBound(const std::vector<XzBlock>& blocks);

// xz compression of a byte stream into a sink, CRC64, in blocks of XzBlockSize compressed on
// every core the process may use (as many as fit a quarter of the machine's memory).
class XzWriter {
 public:
  explicit XzWriter(ByteSink sink, uint32_t preset = 6);
  ~XzWriter();
  XzWriter(const XzWriter&) = delete;
  XzWriter& operator=(const XzWriter&) = delete;

  void Write(const char* bytes, size_t length);
  // Flushes the last block, the index and the stream footer. Call once.
  void Finish();
  // The stream's blocks, read back from its index; empty until Finish.
  const std::vector<XzBlock>& blocks() const;

 private:
  // The end of the stream kept for its index and footer: a block takes at most 20 bytes of the
  // index, so the index of 50,000 blocks (200 GB of 4 MiB blocks) fits.
  static constexpr size_t kKeptTail = 1 << 20;
  void Run(int action);
  void KeepTail(const char* bytes, size_t length);
  void ReadIndex();
  struct State;
  std::unique_ptr<State> state_;
};

// The xz stream of bytes, in memory.
std::string CompressXz(const std::string& bytes);

// Writes an archive stream entry by entry, digesting every byte it writes until the signature
// block.
class ArchiveStreamWriter {
 public:
  explicit ArchiveStreamWriter(ByteSink sink);
  ArchiveStreamWriter(const ArchiveStreamWriter&) = delete;
  ArchiveStreamWriter& operator=(const ArchiveStreamWriter&) = delete;

  void AddFolder(const std::string& path);
  void AddContent(int type, const std::string& path, const std::string& content);
  // Streams the file at source as the content, without holding it in memory.
  void AddFile(int type, const std::string& path, const std::string& source);
  // Archive-stream bytes as they are: the entries of an archive that is signed again.
  void AddStreamBytes(const std::string& bytes);
  // The signature block over everything written so far. Nothing may be added afterwards.
  void AddSignature(rsa_key* private_key);
  // One signature block for each key, in order, all over the same digest. Nothing may be added
  // afterwards.
  void AddSignatures(const std::vector<rsa_key*>& private_keys);
  // Told of every piece of file content as it is written (null: nobody).
  void SetProgress(Progress* progress) { progress_ = progress; }
  // The stream bytes written so far, signature blocks included.
  uint64_t written() const { return written_; }

 private:
  void Emit(const char* bytes, size_t length);
  void CheckPath(const std::string& path) const;

  ByteSink sink_;
  hash_state digest_;
  bool signed_ = false;
  uint64_t written_ = 0;
  Progress* progress_ = nullptr;
};

struct ArchiveOptions {
  std::string dir;
  std::string private_key_path;             // empty: no signature block
  std::vector<std::string> also_key_paths;  // further keys that sign (with private_key_path)
  std::vector<std::string> pack200_globs;   // fnmatch patterns over relative paths; see below
  Release release;                          // what the archive is: its release record
};

struct ArchiveEntry {
  ArchiveEntry() = default;
  ArchiveEntry(int entry_type, std::string entry_path, std::string entry_source)
      : type(entry_type), path(std::move(entry_path)), source(std::move(entry_source)) {}

  int type = 0;
  std::string path;    // relative, as stored
  std::string source;  // the file on disk; empty for a folder or an entry of content
  std::optional<std::string> content;  // the bytes of an entry that comes from no file
};

// The entries with the release record of release put first: at the root, or for a JRE (jre set)
// in the JRE home of its bundle (ReleaseRecordFolderOfJre). Throws std::invalid_argument when
// the release names no component, name or version, or when the tree holds a file of that name
// at that place already.
std::vector<ArchiveEntry> WithReleaseRecord(std::vector<ArchiveEntry> entries,
                                            const Release& release, bool jre);

// The private keys of the files, loaded; throws std::runtime_error for one that does not load.
std::vector<RsaKeyPtr> LoadSigningKeys(const std::vector<std::string>& paths);
std::vector<rsa_key*> KeyPointers(const std::vector<RsaKeyPtr>& keys);

// The entries of dir in the order written. A file whose relative path matches one of
// pack200_globs is taken as already packed with pack200 and must be named <name>.p2: it becomes
// a type-2 entry with the path <name>, which the wrapper saves as <name>.p2 and unpacks to <name>.
// A link to a regular file inside dir is packed as a copy of that file under the link's name;
// any other link (to a folder, out of dir, to nothing) is refused with what it is.
std::vector<ArchiveEntry> ListArchiveEntries(const std::string& dir,
                                             const std::vector<std::string>& pack200_globs);

// The entries of a JRE for a JRE archive, whose tree the wrapper expects to be a JRE bundle:
// a folder holding Contents/Home is taken as such a bundle; a JRE home (holding bin/java) is
// placed below Contents/Home, with Contents/MacOS holding a copy of the JRE's launcher library
// (lib/libjli.so, else lib/jli/libjli.so) as the bundle's executable.
std::vector<ArchiveEntry> JreBundleEntries(const std::string& jre_dir,
                                           const std::vector<std::string>& pack200_globs);

// The bytes of the files that entries name (what a progress display counts).
uint64_t EntriesContentSize(const std::vector<ArchiveEntry>& entries);

// Compresses the archive stream of entries (signed by each of private_keys, in order) into sink,
// telling progress (when not null) of the file content as it goes. Returns the archive stream's
// length (what it decodes to). Refuses (invalid_argument, naming the file) an archive beyond the
// wrapper's decoding bound once it is written: the sink then holds a stream that must not be
// shipped.
uint64_t WriteArchiveEntries(const std::vector<ArchiveEntry>& entries,
                             const std::vector<rsa_key*>& private_keys, const ByteSink& sink,
                             Progress* progress = nullptr);
// The same, signed by private_key when it is not null.
uint64_t WriteArchiveEntries(const std::vector<ArchiveEntry>& entries, rsa_key* private_key,
                             const ByteSink& sink, Progress* progress = nullptr);

// The whole archive of options.dir with its release record (options.release; a JRE's in its
// home), compressed, into sink.
void WriteArchive(const ArchiveOptions& options, const ByteSink& sink,
                  Progress* progress = nullptr);
// The whole archive into a file (created or truncated). With a progress label (and not quiet),
// the progress is shown on standard error.
void WriteArchiveFile(const ArchiveOptions& options, const std::string& out_path,
                      const std::string& progress_label = "", bool quiet = true);
// The whole archive in memory, for embedding into a tail.
std::string ArchiveBytes(const ArchiveOptions& options);

// A ready archive's stream (decoded) taken apart as far as its signatures: the entries before
// the first signature block, and the release record among them. Throws std::invalid_argument
// when the stream ends inside an entry.
struct ArchiveStreamParts {
  std::string entries;             // every byte before the first signature block
  std::optional<Release> release;  // the release record at release_path, when there is one
  std::string release_path;        // where its release record lies (or would lie)
};
ArchiveStreamParts SplitArchiveStream(const std::string& stream, bool jre);

// The xz stream of an archive stream (decoded from xz); throws std::invalid_argument when it is
// not a whole xz stream.
std::string DecompressXz(const std::string& xz);

}  // namespace pack
