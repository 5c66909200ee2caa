#include "pack/archive_writer.h"

#include <dirent.h>
#include <fnmatch.h>
#include <lzma.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "archive/unarchiver.h"
#include "pack/cli.h"
#include "pack/keys.h"
#include "pack/progress.h"
#include "pack/records.h"
#include "platform/unique_fd.h"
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
  bool finished = false;
  // Bytes still to go into the current block while the first blocks grow; 0 once they are
  // kXzBlockSize and the encoder's own block size splits the rest.
  size_t block = 0;
  uint64_t block_left = kXzFirstBlockSize;
};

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
  uint32_t threads = lzma_cputhreads();
  mt.threads = std::clamp<uint32_t>(threads, 1, kXzMaxThreads);
  lzma_ret ret = lzma_stream_encoder_mt(&state->strm, &mt);
  if (ret != LZMA_OK) throw std::runtime_error(std::string("xz: ") + LzmaErrorText(ret));
}

XzWriter::~XzWriter() {
  lzma_end(&state_->strm);
}

void XzWriter::Run(int action) {
  lzma_stream& strm = state_->strm;
  for (;;) {
    strm.next_out = state_->out.data();
    strm.avail_out = state_->out.size();
    lzma_ret ret = lzma_code(&strm, static_cast<lzma_action>(action));
    size_t produced = state_->out.size() - strm.avail_out;
    if (produced) state_->sink(reinterpret_cast<const char*>(state_->out.data()), produced);
    if (ret == LZMA_STREAM_END) return;
    if (ret != LZMA_OK) throw std::runtime_error(std::string("xz: ") + LzmaErrorText(ret));
    if (action == LZMA_RUN && strm.avail_in == 0) return;
  }
}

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

void XzWriter::Finish() {
  if (state_->finished) return;
  state_->strm.next_in = nullptr;
  state_->strm.avail_in = 0;
  Run(LZMA_FINISH);
  state_->finished = true;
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

void ArchiveStreamWriter::Emit(const char* bytes, size_t length) {
  if (signed_) throw std::logic_error("nothing may follow the signature block");
  DigestUpdate(&digest_, reinterpret_cast<const unsigned char*>(bytes), length);
  sink_(bytes, length);
}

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

void ArchiveStreamWriter::AddFile(int type, const std::string& path, const std::string& source) {
  CheckPath(path);
  FilePtr file(fopen(source.c_str(), "rb"));
  struct stat st;
  if (!file || fstat(fileno(file.get()), &st) != 0) {
    throw std::runtime_error(SystemFailure("cannot read", source));
  }
  if (!S_ISREG(st.st_mode)) throw std::runtime_error("cannot read " + source + ": not a file");
  std::string header = ArchiveRecordHeader(type, path, static_cast<int64_t>(st.st_size));
  Emit(header.data(), header.size());
  std::vector<char> chunk(kReadChunk);
  int64_t left = st.st_size;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
    size_t got = fread(chunk.data(), 1, want, file.get());
    if (got == 0) throw std::runtime_error(source + " changed while it was archived");
    Emit(chunk.data(), got);
    if (progress_) progress_->Advance(got);
    left -= static_cast<int64_t>(got);
  }
  if (fgetc(file.get()) != EOF) throw std::runtime_error(source + " grew while it was archived");
}

void ArchiveStreamWriter::AddSignature(rsa_key* private_key) {
  std::unique_ptr<unsigned char[]> digest = DigestFinish(&digest_);
  if (!digest) throw std::runtime_error("cannot finish the archive digest");
  Bytes signature = SignDigest(private_key, digest.get());
  if (signature.empty()) throw std::runtime_error("cannot sign the archive digest");
  std::string hex = HexEncode(signature.data(), signature.size());
  if (hex.size() > kMaxSignatureHex)
    throw std::invalid_argument("signature too long for an archive");
  // The block's own length field must be non-zero; it repeats the signature's byte count.
  std::string block =
      ArchiveRecordHeader(kRecordFile, kSignatureBlockPath, static_cast<int64_t>(signature.size()));
  WriteNumber(&block, static_cast<int64_t>(signature.size()));
  WriteString(&block, hex);
  sink_(block.data(), block.size());
  signed_ = true;
}

namespace {

void Walk(const std::string& root, const std::string& relative, std::vector<std::string>* folders,
          std::vector<std::string>* files) {
  std::string here = relative.empty() ? root : root + "/" + relative;
  platform::UniqueDir listing(opendir(here.c_str()));
  if (!listing) throw std::runtime_error(SystemFailure("cannot list", here));
  std::vector<std::string> names;
  while (dirent* entry = listing.Next()) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  listing.reset();
  for (const std::string& name : names) {
    std::string rel = relative.empty() ? name : relative + "/" + name;
    std::string full = root + "/" + rel;
    struct stat lst;
    struct stat st;
    if (lstat(full.c_str(), &lst) != 0 || stat(full.c_str(), &st) != 0) {
      throw std::runtime_error(SystemFailure("cannot read", full));
    }
    if (S_ISDIR(st.st_mode)) {
      // An archive has no links: a linked folder would be copied whole, or loop for ever.
      if (S_ISLNK(lst.st_mode)) throw std::invalid_argument("link to a folder: " + full);
      folders->push_back(rel);
      Walk(root, rel, folders, files);
    } else if (S_ISREG(st.st_mode)) {
      files->push_back(rel);
    } else {
      throw std::invalid_argument("neither a file nor a folder: " + full);
    }
  }
}

}  // namespace

std::vector<ArchiveEntry> ListArchiveEntries(const std::string& dir,
                                             const std::vector<std::string>& pack200_globs) {
  std::vector<std::string> folders;
  std::vector<std::string> files;
  Walk(dir, "", &folders, &files);
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());

  std::vector<ArchiveEntry> entries;
  std::vector<ArchiveEntry> packed;
  for (const std::string& rel : folders) entries.push_back({kRecordFolder, rel, ""});
  for (const std::string& rel : files) {
    bool is_packed = std::any_of(
        pack200_globs.begin(), pack200_globs.end(),
        [&rel](const std::string& glob) { return fnmatch(glob.c_str(), rel.c_str(), 0) == 0; });
    std::string source = dir + "/" + rel;
    if (!is_packed) {
      entries.push_back({kRecordFile, rel, source});
      continue;
    }
    if (!EndsWith(rel, ".p2") || rel.size() == 3) {
      throw std::invalid_argument("a pack200 file must be named <name>.p2: " + rel);
    }
    packed.push_back({kRecordPack200, rel.substr(0, rel.size() - 3), source});
  }
  entries.insert(entries.end(), packed.begin(), packed.end());
  return entries;
}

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
  std::stable_sort(entries.begin(), entries.end(),
                   [&group](const ArchiveEntry& a, const ArchiveEntry& b) {
                     if (group(a.type) != group(b.type)) return group(a.type) < group(b.type);
                     return a.path < b.path;
                   });
  return entries;
}

uint64_t EntriesContentSize(const std::vector<ArchiveEntry>& entries) {
  uint64_t total = 0;
  for (const ArchiveEntry& entry : entries) {
    struct stat st;
    if (entry.type != kRecordFolder && stat(entry.source.c_str(), &st) == 0) total += st.st_size;
  }
  return total;
}

void WriteArchiveEntries(const std::vector<ArchiveEntry>& entries, rsa_key* private_key,
                         const ByteSink& sink, Progress* progress) {
  XzWriter xz(sink);
  ArchiveStreamWriter archive([&xz](const char* bytes, size_t n) { xz.Write(bytes, n); });
  archive.SetProgress(progress);
  for (const ArchiveEntry& entry : entries) {
    if (entry.type == kRecordFolder) {
      archive.AddFolder(entry.path);
    } else {
      archive.AddFile(entry.type, entry.path, entry.source);
    }
  }
  if (private_key) archive.AddSignature(private_key);
  xz.Finish();
}

void WriteArchive(const ArchiveOptions& options, const ByteSink& sink, Progress* progress) {
  RsaKeyPtr key;
  if (!options.private_key_path.empty()) {
    std::string error;
    key = LoadPrivateKey(options.private_key_path, &error);
    if (!key) throw std::runtime_error(error);
  }
  WriteArchiveEntries(ListArchiveEntries(options.dir, options.pack200_globs), key.get(), sink,
                      progress);
}

void WriteArchiveFile(const ArchiveOptions& options, const std::string& out_path,
                      const std::string& progress_label, bool quiet) {
  RsaKeyPtr key;
  if (!options.private_key_path.empty()) {
    std::string error;
    key = LoadPrivateKey(options.private_key_path, &error);
    if (!key) throw std::runtime_error(error);
  }
  std::vector<ArchiveEntry> entries = ListArchiveEntries(options.dir, options.pack200_globs);
  FilePtr out(fopen(out_path.c_str(), "wb"));
  if (!out) throw std::runtime_error(SystemFailure("cannot write", out_path));
  std::unique_ptr<Progress> progress;
  if (!progress_label.empty()) {
    progress = std::make_unique<Progress>(progress_label, EntriesContentSize(entries), quiet);
  }
  WriteArchiveEntries(
      entries, key.get(),
      [&out, &out_path](const char* bytes, size_t n) {
        if (fwrite(bytes, 1, n, out.get()) != n) {
          throw std::runtime_error(SystemFailure("cannot write", out_path));
        }
      },
      progress.get());
  if (fclose(out.release()) != 0) throw std::runtime_error(SystemFailure("cannot write", out_path));
}

std::string ArchiveBytes(const ArchiveOptions& options) {
  std::string bytes;
  WriteArchive(options, [&bytes](const char* b, size_t n) { bytes.append(b, n); });
  return bytes;
}

}  // namespace pack
