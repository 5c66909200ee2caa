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

std::string VersionFileName(const std::string& name) {
  return "Quillon-" + name + "-version.txt";
}

std::string ArchiveFileName(const std::string& name, const std::string& version) {
  return "Quillon-" + name + "-" + version + "-archive.p2.l2";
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

// Writes the archive of release through write_archive (which writes its xz bytes into the sink
// and returns what they decode to), then the version file that signs it. Returns that file's path.
std::string WriteSiteFiles(const SiteTarget& site, const Release& release,
                           const std::function<uint64_t(const ByteSink&)>& write_archive) {
  const std::string archive = site.dest + "/" + ArchiveFileName(release.name, release.version);
  const std::string version = site.dest + "/" + VersionFileName(release.name);
  WrittenArchive written;
  WriteFileWhole(archive, [&](FILE* out) {
    written.decoded_length = write_archive([&](const char* bytes, size_t n) {
      if (fwrite(bytes, 1, n, out) != n) {
        throw std::runtime_error(SystemFailure("cannot write", archive));
      }
      written.length += n;
    });
  });
  VersionFileFields fields;
  fields.release = release;
  fields.length = static_cast<int64_t>(written.length);
  fields.decoded_length = static_cast<int64_t>(written.decoded_length);
  fields.published = site.published;
  if (site.valid_days > 0) fields.expires = site.published + site.valid_days * 86400;
  const std::string text = SignVersionFile(VersionFileBody(fields), site.signers);
  WriteFileWhole(version, [&](FILE* out) {
    if (fwrite(text.data(), 1, text.size(), out) != text.size()) {
      throw std::runtime_error(SystemFailure("cannot write", version));
    }
  });
  return version;
}

void EnsureSiteFolder(const std::string& dest) {
  struct stat st;
  if (stat(dest.c_str(), &st) != 0 && mkdir(dest.c_str(), 0755) != 0) {
    throw std::runtime_error(SystemFailure("cannot create", dest));
  }
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The archive stream entries of a component's tail records, flat: each plain record as the file
// it becomes, and in place of the component's own archive its entries, whose release record must
// name release.
std::string ComponentEntries(const std::vector<ArchiveRecord>& records, size_t from, size_t count,
                             const Release& release) {
  std::string entries;
  ArchiveStreamWriter stream([&entries](const char* bytes, size_t n) { entries.append(bytes, n); });
  for (size_t i = from; i < from + count && i < records.size(); ++i) {
    const ArchiveRecord& record = records[i];
    if (record.type == kRecordFolder) {
      stream.AddFolder(record.path);
    } else if (!EndsWith(record.path, ".p2.l2")) {
      stream.AddContent(record.type, record.path, record.content);
    } else {
      ArchiveStreamParts parts;
      try {
        parts = SplitArchiveStream(DecompressXz(record.content), false);
      } catch (const std::invalid_argument& error) {
        throw UsageError("--bundle", record.path, error.what());
      }
      if (!parts.release) {
        throw UsageError("--bundle", record.path,
                         "the bundle's " + release.component +
                             " archive has no release record: only what says what it is is "
                             "published");
      }
      if (*parts.release != release) {
        throw UsageError("--bundle", record.path,
                         ReleaseMismatch("the bundle's archive", *parts.release, release));
      }
      stream.AddStreamBytes(parts.entries);
    }
  }
  return entries;
}

// Writes entries as a signed archive into the sink; returns the decoded length.
uint64_t WriteEntriesArchive(const std::string& entries, const std::vector<rsa_key*>& signers,
                             const ByteSink& sink) {
  XzWriter xz(sink);
  ArchiveStreamWriter archive([&xz](const char* bytes, size_t n) { xz.Write(bytes, n); });
  archive.AddStreamBytes(entries);
  archive.AddSignatures(signers);
  xz.Finish();
  return archive.written();
}

// The entries of an archive on the site, before its signatures; empty when it cannot be read.
std::string PublishedEntries(const std::string& archive) {
  try {
    return SplitArchiveStream(DecompressXz(ReadWholeFile(archive)), false).entries;
  } catch (const std::exception&) {
    return "";
  }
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

// The keys of the key files, loaded; refused (UsageError) when one is missing or no key.
std::vector<RsaKeyPtr> SigningKeys(const std::vector<std::string>& key_paths) {
  for (size_t i = 0; i < key_paths.size(); ++i) {
    struct stat st;
    const char* option = i == 0 ? "--key" : "--also-key";
    if (stat(key_paths[i].c_str(), &st) != 0)
      throw UsageError(option, key_paths[i], "no such file");
  }
  try {
    return LoadSigningKeys(key_paths);
  } catch (const std::runtime_error& error) {
    throw UsageError("--key", key_paths[0], error.what());
  }
}

// A JRE's site files.
std::string PublishJre(const PublishOptions& o, const SiteTarget& site) {
  CheckFolderName("--jre-name", o.jre_name);
  CheckVersion("--jre-version", o.jre_version);
  if (o.runtime_image.empty() == o.jre_archive.empty()) {
    throw UsageError("--runtime-image", o.runtime_image,
                     "publish one JRE: either --runtime-image or --jre-archive");
  }
  if (!o.runtime_image.empty()) CheckJreFolder("--runtime-image", o.runtime_image);
  const Release release{kComponentJre, o.jre_name, o.jre_version};
  EnsureSiteFolder(o.dest);
  const std::string archive = o.dest + "/" + ArchiveFileName(o.jre_name, o.jre_version);
  if (Exists(archive) && !o.force) {
    throw UsageError("--jre-version", o.jre_version,
                     archive + " exists already: publish a greater version (--force replaces it)");
  }
  return WriteSiteFiles(site, release, [&](const ByteSink& sink) -> uint64_t {
    if (!o.jre_archive.empty()) return ResignArchive(o, release, site.signers, sink).decoded_length;
    ScratchFolder scratch("quillon-pack-publish");
    std::vector<ArchiveEntry> entries = WithReleaseRecord(
        JreEntriesWithClassData(o.runtime_image, {}, scratch.path()), release, true);
    Progress progress("packing the JRE", EntriesContentSize(entries), o.quiet);
    return WriteArchiveEntries(entries, site.signers, sink, &progress);
  });
}

}  // namespace

void CheckSiteTakes(const SiteTarget& site, const Release& release, const std::string& option) {
  const std::string archive = site.dest + "/" + ArchiveFileName(release.name, release.version);
  if (!site.force && Exists(archive)) {
    throw UsageError(option, release.version,
                     archive + " exists already: publish a greater version (--force replaces it)");
  }
}

std::vector<Published> PublishTailComponents(const SiteTarget& site, const TailContent& tail) {
  const TailFields& f = tail.fields;
  std::vector<Published> done;
  EnsureSiteFolder(site.dest);
  auto writer = [&site](const std::string& entries) {
    return [&site, entries](const ByteSink& sink) {
      return WriteEntriesArchive(entries, site.signers, sink);
    };
  };
  // Refused before anything is written: the site never holds half of a bundle's release.
  const Release app{kComponentApp, f.appName, f.appVersion};
  if (!f.appVersion.empty()) CheckSiteTakes(site, app, "--app-version");
  size_t at = 0;
  if (!f.guVersion.empty()) {
    const Release gu{kComponentGu, kGuName, f.guVersion};
    const std::string entries = ComponentEntries(tail.records, at, 4, gu);
    at += 4;
    const std::string archive = site.dest + "/" + ArchiveFileName(gu.name, gu.version);
    if (!site.force && Exists(archive)) {
      Published kept;
      kept.note = PublishedEntries(archive) == entries
                      ? "the site has this GU " + gu.version + " already"
                      : "the site keeps its GU " + gu.version +
                            ", which differs from this bundle's (its launch file or splash "
                            "image): installed copies take only a GU of a greater version, so "
                            "this bundle's reaches the copies it installs (--force replaces the "
                            "site's for them)";
      done.push_back(kept);
    } else {
      done.push_back({WriteSiteFiles(site, gu, writer(entries)), ""});
    }
  }
  if (!f.jreVersion.empty()) at += 1;
  if (!f.appVersion.empty()) {
    const std::string entries = ComponentEntries(tail.records, at, 2, app);
    done.push_back({WriteSiteFiles(site, app, writer(entries)), ""});
  }
  return done;
}

std::vector<Published> Publish(const PublishOptions& o, int64_t published) {
  const bool jre = !o.jre_name.empty() || !o.jre_version.empty() || !o.runtime_image.empty() ||
                   !o.jre_archive.empty();
  if (jre == !o.bundle.empty()) {
    throw UsageError("--bundle", o.bundle,
                     "publish either a JRE (--jre-name, --jre-version and its files) or the GU "
                     "and application of a bundle (--bundle)");
  }
  if (o.key.empty()) {
    throw UsageError("--key", "", "a site is signed with the bundles' key (the version file too)");
  }
  if (o.valid_days < 0) {
    throw UsageError("--valid-days", std::to_string(o.valid_days), "a number of days, 1 or more");
  }
  std::vector<std::string> key_paths = {o.key};
  key_paths.insert(key_paths.end(), o.also_keys.begin(), o.also_keys.end());
  std::vector<RsaKeyPtr> keys = SigningKeys(key_paths);
  CheckNoKeyIsPublished(o);
  SiteTarget site;
  site.dest = o.dest;
  site.signers = KeyPointers(keys);
  site.published = published;
  site.valid_days = o.valid_days;
  site.force = o.force;
  if (jre) return {Published{PublishJre(o, site), ""}};

  TailContent tail;
  try {
    tail = ReadBundleTail(o.bundle);
  } catch (const std::exception& error) {
    throw UsageError("--bundle", o.bundle, error.what());
  }
  if (tail.fields.guVersion.empty() && tail.fields.appVersion.empty()) {
    throw UsageError("--bundle", o.bundle, "embeds neither a GU nor an application");
  }
  bool signs_for_it = false;
  for (const std::string& path : key_paths) {
    signs_for_it = signs_for_it || PublicKeyHexOf(path) == tail.fields.signaturePublicKey;
  }
  if (!signs_for_it) {
    throw UsageError("--key", o.key,
                     "is not the key of " + o.bundle +
                         ": its installed copies would refuse what this site offers");
  }
  return PublishTailComponents(site, tail);
}

}  // namespace pack
