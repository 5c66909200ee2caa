#include "pack/publish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

#include "archive/release.h"
#include "pack/archive_writer.h"
#include "pack/bundle_writer.h"
#include "pack/checks.h"
#include "pack/cli.h"
#include "pack/jre_image.h"
#include "pack/key_store.h"
#include "pack/keys.h"
#include "pack/progress.h"
#include "pack/scratch.h"
#include "pack/tail_writer.h"
#include "util/helpers.h"

namespace pack {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Writes through a temporary name beside the file, renamed when whole: a server never serves
// half a file under the name.
void WriteFileWhole(const std::string& path, const std::function<void(FILE*)>& body) {
  const std::string part = path + ".part-" + std::to_string(getpid());
  FilePtr out(fopen(part.c_str(), "wb"));
  if (!out) throw std::runtime_error(SystemFailure("cannot write", part));
  try {
    body(out.get());
    if (fclose(out.release()) != 0) throw std::runtime_error(SystemFailure("cannot write", part));
  } catch (...) {
    std::remove(part.c_str());
    throw;
  }
  if (rename(part.c_str(), path.c_str()) != 0) {
    int error = errno;
    std::remove(part.c_str());
    throw std::runtime_error(SystemFailure("cannot rename " + part + " to", path, error));
  }
}

}  // namespace

std::string SignVersionFile(const std::string& body, const std::vector<rsa_key*>& keys) {
  hash_state state;
  if (!DigestInit(&state) ||
      !DigestUpdate(&state, reinterpret_cast<const unsigned char*>(body.data()), body.size())) {
    throw std::runtime_error("cannot digest the version file");
  }
  std::unique_ptr<unsigned char[]> digest = DigestFinish(&state);
  if (!digest) throw std::runtime_error("cannot digest the version file");
  std::string text = body;
  for (rsa_key* key : keys) {
    Bytes signature = SignDigest(key, digest.get());
    if (signature.empty()) throw std::runtime_error("cannot sign the version file");
    text += VersionFileSignatureLine(HexEncode(signature.data(), signature.size()));
  }
  return text;
}

std::string VersionFileName(const std::string& jre_name) {
  return "Quillon-" + jre_name + "-version.txt";
}

std::string ArchiveFileName(const std::string& jre_name, const std::string& version) {
  return "Quillon-" + jre_name + "-" + version + "-archive.p2.l2";
}

namespace {

// The archive as written: its bytes' count and what they decode to.
struct WrittenArchive {
  uint64_t length = 0;
  uint64_t decoded_length = 0;
};

// A ready archive checked with one of the keys, its release record checked (or added), and its
// entries signed again with every key, into sink.
WrittenArchive ResignArchive(const PublishOptions& o, const Release& release,
                             const std::vector<rsa_key*>& keys, const ByteSink& sink) {
  std::vector<std::string> candidates = {o.key};
  candidates.insert(candidates.end(), o.also_keys.begin(), o.also_keys.end());
  std::optional<UsageError> refusal;
  bool verified = false;
  for (const std::string& key : candidates) {
    Bytes der;
    if (!HexDecode(PublicKeyHexOf(key), &der)) throw std::runtime_error("bad key " + key);
    try {
      CheckArchive("--jre-archive", o.jre_archive, std::string(der.begin(), der.end()));
      verified = true;
      break;
    } catch (const UsageError& error) {
      if (!refusal) refusal = error;
    }
  }
  if (!verified) throw *refusal;
  ArchiveStreamParts parts;
  try {
    parts = SplitArchiveStream(DecompressXz(ReadWholeFile(o.jre_archive)), true);
  } catch (const std::invalid_argument& error) {
    throw UsageError("--jre-archive", o.jre_archive, error.what());
  }
  if (parts.release && *parts.release != release) {
    throw UsageError("--jre-archive", o.jre_archive,
                     ReleaseMismatch("the archive", *parts.release, release));
  }
  WrittenArchive written;
  XzWriter xz([&](const char* bytes, size_t n) {
    written.length += n;
    sink(bytes, n);
  });
  ArchiveStreamWriter archive([&xz](const char* bytes, size_t n) { xz.Write(bytes, n); });
  if (!parts.release) {
    archive.AddContent(kRecordFile, parts.release_path, ReleaseRecordBytes(release));
  }
  archive.AddStreamBytes(parts.entries);
  archive.AddSignatures(keys);
  xz.Finish();
  written.decoded_length = archive.written();
  return written;
}

// The site is served to everybody: neither the site's folder nor the JRE packed into it may
// hold a private key.
void CheckNoKeyIsPublished(const PublishOptions& o) {
  CheckHoldsNoPrivateKey("--dest", o.dest, o.key);
  if (!o.runtime_image.empty()) {
    CheckEntriesHoldNoPrivateKey("--runtime-image", o.runtime_image,
                                 ListArchiveEntries(o.runtime_image, {}));
  }
}

}  // namespace

std::string Publish(const PublishOptions& o, int64_t published) {
  CheckFolderName("--jre-name", o.jre_name);
  CheckVersion("--jre-version", o.jre_version);
  if (o.runtime_image.empty() == o.jre_archive.empty()) {
    throw UsageError("--runtime-image", o.runtime_image,
                     "publish one JRE: either --runtime-image or --jre-archive");
  }
  if (!o.runtime_image.empty()) CheckJreFolder("--runtime-image", o.runtime_image);
  if (o.key.empty()) {
    throw UsageError("--key", "", "a site is signed with the bundles' key (the version file too)");
  }
  if (o.valid_days < 0) {
    throw UsageError("--valid-days", std::to_string(o.valid_days), "a number of days, 1 or more");
  }
  std::vector<std::string> key_paths = {o.key};
  key_paths.insert(key_paths.end(), o.also_keys.begin(), o.also_keys.end());
  for (size_t i = 0; i < key_paths.size(); ++i) {
    struct stat st;
    const char* option = i == 0 ? "--key" : "--also-key";
    if (stat(key_paths[i].c_str(), &st) != 0)
      throw UsageError(option, key_paths[i], "no such file");
  }
  CheckNoKeyIsPublished(o);
  std::vector<RsaKeyPtr> keys;
  try {
    keys = LoadSigningKeys(key_paths);
  } catch (const std::runtime_error& error) {
    throw UsageError("--key", o.key, error.what());
  }
  const std::vector<rsa_key*> signers = KeyPointers(keys);
  const Release release{kComponentJre, o.jre_name, o.jre_version};

  struct stat st;
  if (stat(o.dest.c_str(), &st) != 0 && mkdir(o.dest.c_str(), 0755) != 0) {
    throw std::runtime_error(SystemFailure("cannot create", o.dest));
  }
  const std::string archive = o.dest + "/" + ArchiveFileName(o.jre_name, o.jre_version);
  const std::string version = o.dest + "/" + VersionFileName(o.jre_name);
  if (Exists(archive) && !o.force) {
    throw UsageError("--jre-version", o.jre_version,
                     archive + " exists already: publish a greater version (--force replaces it)");
  }
  WrittenArchive written;
  WriteFileWhole(archive, [&](FILE* out) {
    auto sink = [&](const char* bytes, size_t n) {
      if (fwrite(bytes, 1, n, out) != n)
        throw std::runtime_error(SystemFailure("cannot write", archive));
    };
    if (!o.jre_archive.empty()) {
      written = ResignArchive(o, release, signers, sink);
      return;
    }
    ScratchFolder scratch("quillon-pack-publish");
    std::vector<ArchiveEntry> entries = WithReleaseRecord(
        JreEntriesWithClassData(o.runtime_image, {}, scratch.path()), release, true);
    Progress progress("packing the JRE", EntriesContentSize(entries), o.quiet);
    written.decoded_length = WriteArchiveEntries(
        entries, signers,
        [&](const char* bytes, size_t n) {
          written.length += n;
          sink(bytes, n);
        },
        &progress);
  });

  VersionFileFields fields;
  fields.release = release;
  fields.length = static_cast<int64_t>(written.length);
  fields.decoded_length = static_cast<int64_t>(written.decoded_length);
  fields.published = published;
  if (o.valid_days > 0) fields.expires = published + o.valid_days * 86400;
  const std::string text = SignVersionFile(VersionFileBody(fields), signers);
  WriteFileWhole(version, [&](FILE* out) {
    if (fwrite(text.data(), 1, text.size(), out) != text.size()) {
      throw std::runtime_error(SystemFailure("cannot write", version));
    }
  });
  return version;
}

}  // namespace pack
