/*
 * Turns a folder into a signed, xz-compressed stream of records, and takes such a stream apart
 * again. A listing walks the tree and fixes the order of the entries, a release record goes in
 * front, and each entry is then hashed and compressed on its way to the caller's sink. The
 * signatures cover the digest of what precedes them, so they come last. Only then is the xz stream
 * finished and its index read back, to test whether a decoder with bounded output would accept it.
 * Failures are thrown, possibly after bytes have reached the sink, so a caller must discard what
 * it received.
 */
#include "pack/archive_writer.h"

#include <fnmatch.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "archive/record_stream.h"
#include "archive/unarchiver.h"
#include "pack/cli.h"
#include "pack/keys.h"
#include "pack/progress.h"
#include "pack/records.h"
#include "platform/unique_fd.h"
#include "stream/limits.h"
#include "util/folder.h"
#include "util/helpers.h"

namespace pack {

namespace {

constexpr size_t kOutBlock = 1 << 20;
constexpr size_t kReadChunk = 1 << 20;
// What the unarchiver's fields can hold, their NUL aside.
constexpr size_t kMaxPathBytes = kEntryPathN - 1;
constexpr size_t kMaxSignatureHex = kSignatureHexN - 1;

const char* LzmaErrorText(lzma_ret ret) {
  switch (ret) {
    case LZMA_MEM_ERROR:
      return "out of memory";
    case LZMA_OPTIONS_ERROR:
      return "unsupported options";
    case LZMA_UNSUPPORTED_CHECK:
      return "unsupported integrity check";
    default:
      return "encoder error";
  }
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

struct XzWriter::State {
  ByteSink sink;
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_options_lzma lzma{};
  lzma_filter filters[2]{};
  std::vector<uint8_t> out = std::vector<uint8_t>(kOutBlock);
  uint64_t written = 0;
  // The stream's last bytes, which end in its index once it is finished.
  std::string tail;
  std::vector<XzBlock> blocks;
  bool finished = false;
  // Bytes still to go into the current block while the first blocks grow; 0 once they are
  // kXzBlockSize and the encoder's own block size splits the rest.
  size_t block = 0;
  uint64_t block_left = kXzFirstBlockSize;
};

// Each block is a fifth larger than the one before until the cap: a first size of 1000 would give
// 1000, 1200, 1440. The loop stops at the cap, so a large index neither overflows nor takes long.
// Early blocks stay small while few compressed bytes stand ahead of them, which is what
// FirstByteBeyondDecodeBound measures them against.
uint64_t XzBlockSize(size_t index) {
  uint64_t size = kXzFirstBlockSize;
  for (size_t i = 0; i < index && size < kXzBlockSize; ++i) size += size / 5;
  return std::min(size, kXzBlockSize);
}

XzWriter::XzWriter(ByteSink sink, uint32_t preset) : state_(std::make_unique<State>()) {
  State* state = state_.get();
  state->sink = std::move(sink);
  if (lzma_lzma_preset(&state->lzma, preset)) throw std::runtime_error("unsupported xz preset");
  state->lzma.dict_size = std::min<uint32_t>(state->lzma.dict_size, kXzDictionarySize);
  state->filters[0] = {LZMA_FILTER_LZMA2, &state->lzma};
  state->filters[1] = {LZMA_VLI_UNKNOWN, nullptr};
  lzma_mt mt{};
  mt.flags = 0;
  mt.block_size = kXzBlockSize;
  mt.timeout = 0;
  mt.filters = state->filters;
  mt.check = LZMA_CHECK_CRC64;
  // Every core: the blocks are independent, and the bytes are the same on any number of threads.
  // Each thread holds a block and its match finder (some 50 MB), so a machine with many cores
  // and little memory gets as many as fit a quarter of its memory.
  mt.threads = std::max<uint32_t>(lzma_cputhreads(), 1);
  // lzma_physmem gives 0 when the size is unknown, and the thread count is then left alone. An
  // estimate that fails comes back as UINT64_MAX, which brings the count down to 1 and leaves the
  // error to the encoder's set-up.
  const uint64_t memory = lzma_physmem();
  while (mt.threads > 1 && memory > 0 && lzma_stream_encoder_mt_memusage(&mt) > memory / 4) {
    --mt.threads;
  }
  lzma_ret ret = lzma_stream_encoder_mt(&state->strm, &mt);
  if (ret != LZMA_OK) throw std::runtime_error(std::string("xz: ") + LzmaErrorText(ret));
}

XzWriter::~XzWriter() {
  lzma_end(&state_->strm);
}

// Drives the encoder with one action until it is done, emptying the output buffer into the sink
// after every call. LZMA_RUN is done when its input is used up, though the encoder may still hold
// output; the barrier and the finish are done when liblzma answers LZMA_STREAM_END. The caller
// sets next_in and avail_in first.
void XzWriter::Run(int action) {
  lzma_stream& strm = state_->strm;
  for (;;) {
    strm.next_out = state_->out.data();
    strm.avail_out = state_->out.size();
    lzma_ret ret = lzma_code(&strm, static_cast<lzma_action>(action));
    size_t produced = state_->out.size() - strm.avail_out;
    if (produced) {
      const char* bytes = reinterpret_cast<const char*>(state_->out.data());
      state_->sink(bytes, produced);
      state_->written += produced;
      KeepTail(bytes, produced);
    }
    if (ret == LZMA_STREAM_END) return;
    if (ret != LZMA_OK) throw std::runtime_error(std::string("xz: ") + LzmaErrorText(ret));
    if (action == LZMA_RUN && strm.avail_in == 0) return;
  }
}

// Keeps at least the last kKeptTail bytes written, or the whole output while it is shorter.
// Trimming waits until more than twice that much has gathered, so small writes do not each move
// the buffer.
void XzWriter::KeepTail(const char* bytes, size_t length) {
  std::string& tail = state_->tail;
  if (length >= kKeptTail) {
    tail.assign(bytes + length - kKeptTail, kKeptTail);
    return;
  }
  tail.append(bytes, length);
  if (tail.size() > 2 * kKeptTail) tail.erase(0, tail.size() - kKeptTail);
}

// Feeds the encoder in pieces that end exactly on the block borders while the blocks still grow.
// With 100 bytes left in the block and 250 to write, the first piece is 100, the barrier closes
// the block, and the other 150 count against the next one. Once the blocks have reached full size,
// each call goes in as one piece.
void XzWriter::Write(const char* bytes, size_t length) {
  if (state_->finished) throw std::logic_error("xz stream already finished");
  State& state = *state_;
  while (length > 0) {
    const size_t n = state.block_left > 0 ? std::min<uint64_t>(length, state.block_left) : length;
    state.strm.next_in = reinterpret_cast<const uint8_t*>(bytes);
    state.strm.avail_in = n;
    Run(LZMA_RUN);
    bytes += n;
    length -= n;
    if (state.block_left == 0) continue;
    state.block_left -= n;
    if (state.block_left > 0) continue;
    // The block is full: end it here, without waiting for its output, so that the encoder's
    // threads go on compressing it beside the next ones.
    Run(LZMA_FULL_BARRIER);
    const uint64_t next = XzBlockSize(++state.block);
    state.block_left = next < kXzBlockSize ? next : 0;
  }
}

// Ends the stream and fills blocks(), which is empty until then. A second call does nothing, and a
// stream that was given no bytes is finished the same way.
void XzWriter::Finish() {
  if (state_->finished) return;
  state_->strm.next_in = nullptr;
  state_->strm.avail_in = 0;
  Run(LZMA_FINISH);
  state_->finished = true;
  ReadIndex();
}

// An xz stream ends in its index and a 12-byte footer, whose backward_size is the index's length.
// With a tail of 1000 bytes and an index of 40, the index starts at 1000 - 12 - 40 = 948. An index
// that does not fit in the kept tail is an error.
void XzWriter::ReadIndex() {
  const std::string& tail = state_->tail;
  lzma_stream_flags footer;
  if (tail.size() < LZMA_STREAM_HEADER_SIZE ||
      lzma_stream_footer_decode(&footer, reinterpret_cast<const uint8_t*>(tail.data()) +
                                             tail.size() - LZMA_STREAM_HEADER_SIZE) != LZMA_OK ||
      footer.backward_size > tail.size() - LZMA_STREAM_HEADER_SIZE) {
    throw std::runtime_error("xz: cannot read back the index of the stream written");
  }
  const size_t index_at = tail.size() - LZMA_STREAM_HEADER_SIZE - footer.backward_size;
  lzma_index* index = nullptr;
  uint64_t memory = UINT64_MAX;
  size_t position = 0;
  if (lzma_index_buffer_decode(&index, &memory, nullptr,
                               reinterpret_cast<const uint8_t*>(tail.data()) + index_at, &position,
                               footer.backward_size) != LZMA_OK) {
    throw std::runtime_error("xz: cannot read back the index of the stream written");
  }
  lzma_index_iter iter;
  lzma_index_iter_init(&iter, index);
  // lzma_index_iter_next returns true when no block is left. Both offsets count from the start of
  // the stream.
  while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
    state_->blocks.push_back({iter.block.compressed_file_offset,
                              iter.block.uncompressed_file_offset, iter.block.uncompressed_size});
  }
  lzma_index_end(index, nullptr);
}

const std::vector<XzBlock>& XzWriter::blocks() const {
  return state_->blocks;
}

std::string CompressXz(const std::string& bytes) {
  std::string out;
  XzWriter xz([&out](const char* b, size_t n) { out.append(b, n); });
  xz.Write(bytes.data(), bytes.size());
  xz.Finish();
  return out;
}

ArchiveStreamWriter::ArchiveStreamWriter(ByteSink sink) : sink_(std::move(sink)) {
  if (!DigestInit(&digest_)) throw std::runtime_error("cannot set up the archive digest");
}

// The bytes that the signatures cover pass through here, which keeps the digest, the sink and the
// running offset in step.
void ArchiveStreamWriter::Emit(const char* bytes, size_t length) {
  if (signed_) throw std::logic_error("nothing may follow the signature block");
  // A digest that missed bytes would sign an archive that no wrapper accepts.
  if (!DigestUpdate(&digest_, reinterpret_cast<const unsigned char*>(bytes), length)) {
    throw std::runtime_error("cannot hash the archive");
  }
  sink_(bytes, length);
  written_ += length;
}

// Runs before any byte of an entry goes out, so a refused path leaves the stream as it was. The
// limit counts bytes, not characters. The signature block's name is reserved because
// SplitArchiveStream takes a record of that name as the end of the entries.
void ArchiveStreamWriter::CheckPath(const std::string& path) const {
  if (path.empty()) throw std::invalid_argument("an archive entry needs a path");
  if (path.size() > kMaxPathBytes) {
    throw std::invalid_argument("entry path longer than " + std::to_string(kMaxPathBytes) +
                                " bytes: " + path.substr(0, 80) + "...");
  }
  if (path == kSignatureBlockPath) {
    throw std::invalid_argument("an entry may not take the signature block's name: " + path);
  }
}

// Takes records that are encoded already, such as the entries SplitArchiveStream returns. They are
// hashed like the rest, but the paths in them are not checked.
void ArchiveStreamWriter::AddStreamBytes(const std::string& bytes) {
  Emit(bytes.data(), bytes.size());
}

// Closes the digest once and signs it with each key in turn, one block per key in the order given.
// With no keys the digest stays open and the archive unsigned.
void ArchiveStreamWriter::AddSignatures(const std::vector<rsa_key*>& private_keys) {
  if (private_keys.empty()) return;
  std::unique_ptr<unsigned char[]> digest = DigestFinish(&digest_);
  if (!digest) throw std::runtime_error("cannot finish the archive digest");
  for (rsa_key* key : private_keys) {
    Bytes signature = SignDigest(key, digest.get());
    if (signature.empty()) throw std::runtime_error("cannot sign the archive digest");
    std::string hex = HexEncode(signature.data(), signature.size());
    if (hex.size() > kMaxSignatureHex) {
      throw std::invalid_argument("signature too long for an archive");
    }
    // The block's own length field must be non-zero; it repeats the signature's byte count.
    std::string block = ArchiveRecordHeader(kRecordFile, kSignatureBlockPath,
                                            static_cast<int64_t>(signature.size()));
    WriteNumber(&block, static_cast<int64_t>(signature.size()));
    WriteString(&block, hex);
    // This goes past Emit: the digest is already finished, and a signature block is not part of
    // what the next key signs.
    sink_(block.data(), block.size());
    written_ += block.size();
  }
  signed_ = true;
}

void ArchiveStreamWriter::AddFolder(const std::string& path) {
  CheckPath(path);
  std::string header = ArchiveRecordHeader(kRecordFolder, path, 0);
  Emit(header.data(), header.size());
}

void ArchiveStreamWriter::AddContent(int type, const std::string& path,
                                     const std::string& content) {
  CheckPath(path);
  std::string header = ArchiveRecordHeader(type, path, static_cast<int64_t>(content.size()));
  Emit(header.data(), header.size());
  Emit(content.data(), content.size());
}

// The header states the length before the content is read, so exactly st_size bytes must follow,
// or a reader would look for the next record in the wrong place. A file that shrinks or grows
// meanwhile is therefore an error.
void ArchiveStreamWriter::AddFile(int type, const std::string& path, const std::string& source) {
  CheckPath(path);
  struct stat st;
  int error = 0;
  // Opened without following a link: the walk resolved every link it packs to a file of the tree.
  platform::UniqueFd fd = OpenRegularPath(source, &st, &error);
  if (!fd) throw std::runtime_error(SystemFailure("cannot read", source, error));
  std::string header = ArchiveRecordHeader(type, path, static_cast<int64_t>(st.st_size));
  Emit(header.data(), header.size());
  std::vector<char> chunk(kReadChunk);
  int64_t left = st.st_size;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
    ssize_t got = read(fd.get(), chunk.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error(SystemFailure("cannot read", source));
    if (got == 0) throw std::runtime_error(source + " changed while it was archived");
    Emit(chunk.data(), static_cast<size_t>(got));
    if (progress_) progress_->Advance(static_cast<uint64_t>(got));
    left -= got;
  }
  char more;
  if (read(fd.get(), &more, 1) > 0)
    throw std::runtime_error(source + " grew while it was archived");
}

void ArchiveStreamWriter::AddSignature(rsa_key* private_key) {
  AddSignatures({private_key});
}

// Measures each block whole against the compressed bytes ahead of it, its own not counted. If 100
// decoded bytes are allowed and a block runs from 80 to 130, byte 100 is the first too many. If 60
// are allowed, the answer is 80, the block's own start, as the blocks before it passed.
std::optional<uint64_t> FirstByteBeyondDecodeBound(const std::vector<XzBlock>& blocks) {
  for (const XzBlock& block : blocks) {
    const uint64_t allowed = MaxDecodedSize(block.compressed_offset);
    if (block.uncompressed_offset + block.uncompressed_size > allowed) {
      return std::max(allowed, block.uncompressed_offset);
    }
  }
  return std::nullopt;
}

namespace {

// The folder being listed, and where it really is, for the links inside it.
struct WalkRoot {
  std::string path;
  std::string real;
};

// What a link in the tree stands for: the regular file it leads to inside the tree, whose bytes
// are packed under the link's name. An archive holds no links, and what lies outside the folder
// is not the packager's to ship (a link to /etc/shadow would hand the file to every user), so
// anything else is refused with what the link is.
std::string LinkedFile(const WalkRoot& root, const std::string& full, const Folder& folder,
                       const std::string& name) {
  // Read for the messages alone; the path to pack comes from RealPath, which follows a whole chain
  // of links. The text is built ahead of that call so that nothing comes between it and the test
  // of errno.
  std::optional<std::string> target = folder.ReadLink(name);
  const std::string shown = full + " is a link to " + (target ? *target : "?");
  std::string resolved = RealPath(full);
  if (resolved.empty()) {
    if (errno == ENOENT || errno == ENOTDIR) {
      throw std::invalid_argument(shown + ", which does not exist");
    }
    throw std::invalid_argument(SystemFailure("cannot follow the link", full));
  }
  if (!IsWithin(resolved, root.real)) {
    throw std::invalid_argument(shown + ", outside " + root.path +
                                ": only what lies inside the folder is packed (copy the file in)");
  }
  struct stat st;
  if (stat(resolved.c_str(), &st) != 0)
    throw std::runtime_error(SystemFailure("cannot read", full));
  // A linked folder would be copied whole, or loop for ever.
  if (S_ISDIR(st.st_mode))
    throw std::invalid_argument(shown + ", a folder: links to folders are not packed");
  if (!S_ISREG(st.st_mode))
    throw std::invalid_argument(shown + ", which is neither a file nor a folder");
  // AddFile does not follow links, so it needs the resolved path and not the link's own.
  return resolved;
}

// Goes depth first and throws on the first thing it cannot pack. The order found here does not
// matter, since ListArchiveEntries sorts both lists. Paths are relative to the root and have no
// leading slash.
void Walk(const WalkRoot& root, const Folder& folder, const std::string& relative,
          std::vector<std::string>* folders, std::vector<ArchiveEntry>* files) {
  int error = 0;
  std::vector<std::string> names = folder.List(&error);
  if (error != 0) throw std::runtime_error(SystemFailure("cannot list", folder.path(), error));
  for (const std::string& name : names) {
    std::string rel = relative.empty() ? name : relative + "/" + name;
    std::string full = root.path + "/" + rel;
    std::optional<struct stat> st = folder.Stat(name, &error);
    if (!st) throw std::runtime_error(SystemFailure("cannot read", full, error));
    if (S_ISLNK(st->st_mode)) {
      files->push_back({kRecordFile, rel, LinkedFile(root, full, folder, name)});
    } else if (S_ISDIR(st->st_mode)) {
      std::optional<Folder> child = folder.OpenChild(name, &error);
      if (!child) throw std::runtime_error(SystemFailure("cannot open", full, error));
      folders->push_back(rel);
      Walk(root, *child, rel, folders, files);
    } else if (S_ISREG(st->st_mode)) {
      files->push_back({kRecordFile, rel, full});
    } else {
      throw std::invalid_argument("neither a file nor a folder: " + full);
    }
  }
}

}  // namespace

// Folders come first, then plain files, then pack200 files, so a folder's record stands ahead of
// its contents. Sorting gives the same tree the same order however the file system lists it, and a
// parent sorts before its child because its path is the beginning of the child's.
std::vector<ArchiveEntry> ListArchiveEntries(const std::string& dir,
                                             const std::vector<std::string>& pack200_globs) {
  int error = 0;
  std::optional<Folder> top = Folder::OpenResolved(dir, &error);
  if (!top) throw std::runtime_error(SystemFailure("cannot list", dir, error));
  WalkRoot root{dir, RealPath(dir)};
  if (root.real.empty()) throw std::runtime_error(SystemFailure("cannot list", dir));
  std::vector<std::string> folders;
  std::vector<ArchiveEntry> files;
  Walk(root, *top, "", &folders, &files);
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end(),
            [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.path < b.path; });

  std::vector<ArchiveEntry> entries;
  std::vector<ArchiveEntry> packed;
  for (const std::string& rel : folders) entries.push_back({kRecordFolder, rel, ""});
  for (const ArchiveEntry& file : files) {
    const std::string& rel = file.path;
    // With no flags, * in a pattern matches a slash too: *.p2 takes lib/rt.p2 as well as rt.p2.
    bool is_packed = std::any_of(
        pack200_globs.begin(), pack200_globs.end(),
        [&rel](const std::string& glob) { return fnmatch(glob.c_str(), rel.c_str(), 0) == 0; });
    if (!is_packed) {
      entries.push_back(file);
      continue;
    }
    if (!EndsWith(rel, ".p2") || rel.size() == 3) {
      throw std::invalid_argument("a pack200 file must be named <name>.p2: " + rel);
    }
    // The record carries the name without its suffix, lib/rt for lib/rt.p2, while the source still
    // names the packed file.
    packed.push_back({kRecordPack200, rel.substr(0, rel.size() - 3), file.source});
  }
  entries.insert(entries.end(), packed.begin(), packed.end());
  return entries;
}

// A JRE bundle is listed as it is. A bare JRE home is moved under Contents/Home, so bin/java
// becomes Contents/Home/bin/java, and the folders a bundle has around it are added.
std::vector<ArchiveEntry> JreBundleEntries(const std::string& jre_dir,
                                           const std::vector<std::string>& pack200_globs) {
  struct stat st;
  if (stat((jre_dir + "/Contents/Home").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return ListArchiveEntries(jre_dir, pack200_globs);
  }
  if (stat((jre_dir + "/bin/java").c_str(), &st) != 0) {
    throw std::invalid_argument(jre_dir +
                                " is neither a JRE bundle (Contents/Home) nor a JRE "
                                "home (bin/java)");
  }
  std::vector<ArchiveEntry> entries = ListArchiveEntries(jre_dir, pack200_globs);
  for (ArchiveEntry& entry : entries) entry.path = "Contents/Home/" + entry.path;
  entries.push_back({kRecordFolder, "Contents", ""});
  entries.push_back({kRecordFolder, "Contents/Home", ""});
  entries.push_back({kRecordFolder, "Contents/MacOS", ""});
  for (const char* library : {"lib/libjli.so", "lib/jli/libjli.so"}) {
    std::string source = jre_dir + "/" + library;
    if (stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      entries.push_back({kRecordFile, "Contents/MacOS/libjli.so", source});
      break;
    }
  }
  // Folders, then files, then packed files, each by path: the order ListArchiveEntries keeps.
  auto group = [](int type) { return type == kRecordFolder ? 0 : type == kRecordPack200 ? 2 : 1; };
  // The added folders and the library stand at the end so far, so the order has to be made again.
  std::stable_sort(entries.begin(), entries.end(),
                   [&group](const ArchiveEntry& a, const ArchiveEntry& b) {
                     if (group(a.type) != group(b.type)) return group(a.type) < group(b.type);
                     return a.path < b.path;
                   });
  return entries;
}

// The total for the progress display, which AddFile alone advances. A release record has its bytes
// in memory and no source, so it adds nothing. A file that cannot be looked at adds nothing
// either, and fails later when it is opened.
uint64_t EntriesContentSize(const std::vector<ArchiveEntry>& entries) {
  uint64_t total = 0;
  for (const ArchiveEntry& entry : entries) {
    struct stat st;
    if (entry.type != kRecordFolder && stat(entry.source.c_str(), &st) == 0) total += st.st_size;
  }
  return total;
}

// The record becomes the first entry, ahead even of the folder it lies in. A tree that already
// holds that path is refused, as two entries would claim one place.
std::vector<ArchiveEntry> WithReleaseRecord(std::vector<ArchiveEntry> entries,
                                            const Release& release, bool jre) {
  if (release.component.empty() || release.name.empty() || release.version.empty()) {
    throw std::invalid_argument("an archive says what it is: its component, name and version");
  }
  std::string folder;
  if (jre) {
    // The slash in the second test keeps a name such as Contents/Home/jre2 from counting.
    // SplitArchiveStream asks the same question to find the record again, so the two tests must
    // agree.
    bool jdk = std::any_of(entries.begin(), entries.end(), [](const ArchiveEntry& entry) {
      return entry.path == "Contents/Home/jre" || entry.path.rfind("Contents/Home/jre/", 0) == 0;
    });
    folder = ReleaseRecordFolderOfJre(jdk) + "/";
  }
  const std::string path = folder + kReleaseRecordName;
  for (const ArchiveEntry& entry : entries) {
    if (entry.path == path) {
      throw std::invalid_argument("the tree holds " + path +
                                  " already, the place of the archive's release record");
    }
  }
  ArchiveEntry record;
  record.type = kRecordFile;
  record.path = path;
  record.content = ReleaseRecordBytes(release);
  entries.insert(entries.begin(), std::move(record));
  return entries;
}

std::vector<RsaKeyPtr> LoadSigningKeys(const std::vector<std::string>& paths) {
  std::vector<RsaKeyPtr> keys;
  for (const std::string& path : paths) {
    std::string error;
    RsaKeyPtr key = LoadPrivateKey(path, &error);
    if (!key) throw std::runtime_error(error);
    keys.push_back(std::move(key));
  }
  return keys;
}

// The pointers are borrowed: keys must outlive their use.
std::vector<rsa_key*> KeyPointers(const std::vector<RsaKeyPtr>& keys) {
  std::vector<rsa_key*> pointers;
  for (const RsaKeyPtr& key : keys) pointers.push_back(key.get());
  return pointers;
}

// Returns the archive's length before compression, signatures included. The decode bound can be
// tested only once the stream is finished, when the sink has had every byte, so output already
// delivered is worthless if this throws.
uint64_t WriteArchiveEntries(const std::vector<ArchiveEntry>& entries,
                             const std::vector<rsa_key*>& private_keys, const ByteSink& sink,
                             Progress* progress) {
  XzWriter xz(sink);
  ArchiveStreamWriter archive([&xz](const char* bytes, size_t n) { xz.Write(bytes, n); });
  archive.SetProgress(progress);
  std::vector<uint64_t> starts;
  for (const ArchiveEntry& entry : entries) {
    starts.push_back(archive.written());
    if (entry.type == kRecordFolder) {
      archive.AddFolder(entry.path);
    } else if (entry.content) {
      archive.AddContent(entry.type, entry.path, *entry.content);
    } else {
      archive.AddFile(entry.type, entry.path, entry.source);
    }
  }
  archive.AddSignatures(private_keys);
  xz.Finish();

  // The wrapper decodes what it has not verified yet only within MaxDecodedSize of the bytes it
  // has read: an archive beyond it would be refused on every user's machine.
  std::optional<uint64_t> beyond = FirstByteBeyondDecodeBound(xz.blocks());
  if (!beyond) return archive.written();
  // The entry holding the byte is the last one that starts at or before it. With starts 0, 50 and
  // 900 and byte 700, upper_bound stops at 900, holder is 2 and the entry is entries[1]. A byte in
  // the signature blocks falls to the last entry, and holder is 0 only when there are no entries.
  size_t holder =
      static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), *beyond) - starts.begin());
  const ArchiveEntry* entry = holder == 0 ? nullptr : &entries[holder - 1];
  const std::string what = !entry                  ? "the archive"
                           : entry->source.empty() ? entry->path
                                                   : entry->source;
  throw std::invalid_argument(
      what + ": compresses to so little that the archive decodes to more than " +
      std::to_string(kMaxExpansionRatio) + " times its compressed bytes plus " +
      std::to_string(kExpansionSlack >> 20) +
      " MiB, which the wrapper refuses before it can check a signature; leave the file out, or "
      "ship it compressed");
}

uint64_t WriteArchiveEntries(const std::vector<ArchiveEntry>& entries, rsa_key* private_key,
                             const ByteSink& sink, Progress* progress) {
  std::vector<rsa_key*> keys;
  if (private_key) keys.push_back(private_key);
  return WriteArchiveEntries(entries, keys, sink, progress);
}

namespace {

// The signing keys of options: its private key, then its further keys.
std::vector<RsaKeyPtr> OptionKeys(const ArchiveOptions& options) {
  std::vector<std::string> paths;
  if (!options.private_key_path.empty()) paths.push_back(options.private_key_path);
  // With neither kind of key the list stays empty and the archive is unsigned, which is no error.
  if (paths.empty() && !options.also_key_paths.empty()) {
    throw std::invalid_argument("further keys sign beside the archive's key, never alone");
  }
  paths.insert(paths.end(), options.also_key_paths.begin(), options.also_key_paths.end());
  return LoadSigningKeys(paths);
}

std::vector<ArchiveEntry> OptionEntries(const ArchiveOptions& options) {
  const bool jre = options.release.component == kComponentJre;
  std::vector<ArchiveEntry> entries = jre ? JreBundleEntries(options.dir, options.pack200_globs)
                                          : ListArchiveEntries(options.dir, options.pack200_globs);
  return WithReleaseRecord(std::move(entries), options.release, jre);
}

}  // namespace

void WriteArchive(const ArchiveOptions& options, const ByteSink& sink, Progress* progress) {
  std::vector<RsaKeyPtr> keys = OptionKeys(options);
  WriteArchiveEntries(OptionEntries(options), KeyPointers(keys), sink, progress);
}

void WriteArchiveFile(const ArchiveOptions& options, const std::string& out_path,
                      const std::string& progress_label, bool quiet) {
  // Keys and entries are settled before the output is opened, as opening empties an earlier file
  // of that name: a bad key or a refused tree leaves that file alone.
  std::vector<RsaKeyPtr> keys = OptionKeys(options);
  std::vector<ArchiveEntry> entries = OptionEntries(options);
  FilePtr out(fopen(out_path.c_str(), "wb"));
  if (!out) throw std::runtime_error(SystemFailure("cannot write", out_path));
  std::unique_ptr<Progress> progress;
  if (!progress_label.empty()) {
    progress = std::make_unique<Progress>(progress_label, EntriesContentSize(entries), quiet);
  }
  try {
    WriteArchiveEntries(
        entries, KeyPointers(keys),
        [&out, &out_path](const char* bytes, size_t n) {
          if (fwrite(bytes, 1, n, out.get()) != n) {
            throw std::runtime_error(SystemFailure("cannot write", out_path));
          }
        },
        progress.get());
  } catch (...) {
    // An archive refused or cut short is no archive: nothing is left under its name.
    out.reset();
    unlink(out_path.c_str());
    throw;
  }
  // Buffered bytes may reach the disk only now, so a full disk can show up here first. The handle
  // is released because FilePtr would otherwise close it again.
  if (fclose(out.release()) != 0) throw std::runtime_error(SystemFailure("cannot write", out_path));
}

std::string ArchiveBytes(const ArchiveOptions& options) {
  std::string bytes;
  WriteArchive(options, [&bytes](const char* b, size_t n) { bytes.append(b, n); });
  return bytes;
}

}  // namespace pack

namespace pack {

// Keeps the records up to the first signature block, an empty type or the end of the stream,
// whichever comes first, and looks for the release record among them. Without one, release stays
// empty and nothing is thrown.
ArchiveStreamParts SplitArchiveStream(const std::string& stream, bool jre) {
  ArchiveStreamParts parts;
  size_t at = 0;
  // Reads one NUL-ended text and steps past the NUL: for "ab" and "cd", each with its NUL, the
  // first call returns "ab" and moves at from 0 to 3.
  auto field = [&](const char* what) {
    size_t end = stream.find('\0', at);
    if (end == std::string::npos) {
      throw std::invalid_argument(std::string("the archive ends inside an entry's ") + what);
    }
    std::string text = stream.substr(at, end - at);
    at = end + 1;
    return text;
  };
  bool jdk = false;
  std::optional<std::string> record;
  std::string root_record;
  std::vector<std::pair<std::string, std::string>> candidates;
  while (at < stream.size()) {
    const size_t entry_start = at;
    std::string type = field("type");
    if (type.empty()) {
      // Back to the start of the record, so that the type just read does not end up in entries.
      at = entry_start;
      break;
    }
    std::string path = field("path");
    if (path == kSignatureBlockPath) {
      at = entry_start;
      break;
    }
    jdk = jdk || path == "Contents/Home/jre" || path.rfind("Contents/Home/jre/", 0) == 0;
    // A folder's record ends after its path; it has no length field to read.
    if (TextToLong(type.c_str()) == kRecordFolder) continue;
    int64_t length = TextToLong(field("length").c_str());
    // A negative length is ruled out before the cast, and comparing with what is left avoids a sum
    // that could overflow.
    if (length < 0 || static_cast<uint64_t>(length) > stream.size() - at) {
      throw std::invalid_argument("the archive ends inside the content of " + path);
    }
    if (path.size() >= strlen(kReleaseRecordName) &&
        path.compare(path.size() - strlen(kReleaseRecordName), std::string::npos,
                     kReleaseRecordName) == 0) {
      // Kept for later: the right place depends on jdk, which is settled only after the last
      // entry, while WithReleaseRecord puts the record first. The ending may match other files
      // too, so the exact path decides below.
      candidates.emplace_back(path, stream.substr(at, static_cast<size_t>(length)));
    }
    at += static_cast<size_t>(length);
  }
  parts.entries = stream.substr(0, at);
  parts.release_path =
      (jre ? ReleaseRecordFolderOfJre(jdk) + "/" : std::string()) + kReleaseRecordName;
  for (const auto& [path, content] : candidates) {
    if (path == parts.release_path) {
      parts.release = ParseReleaseRecord(content);
      if (!parts.release) throw std::invalid_argument("its release record is damaged");
    }
  }
  return parts;
}

std::string DecompressXz(const std::string& xz) {
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&stream, kLzmaMemoryLimit, 0) != LZMA_OK) {
    throw std::runtime_error("cannot set up the xz decoder");
  }
  std::string out;
  std::vector<uint8_t> chunk(kOutBlock);
  stream.next_in = reinterpret_cast<const uint8_t*>(xz.data());
  stream.avail_in = xz.size();
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK) {
    stream.next_out = chunk.data();
    stream.avail_out = chunk.size();
    // The whole input is there from the start, so each call passes LZMA_FINISH. Input that is cut
    // short then ends in an error code instead of a loop without progress, and is refused below.
    ret = lzma_code(&stream, LZMA_FINISH);
    // The append comes before the loop tests ret, because the call that ends the stream can still
    // produce bytes.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - stream.avail_out);
  }
  lzma_end(&stream);
  if (ret != LZMA_STREAM_END) throw std::invalid_argument("not a whole xz stream");
  return out;
}

}  // namespace pack
