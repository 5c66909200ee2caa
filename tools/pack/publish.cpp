#include "pack/publish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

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

std::string VersionFileName(const std::string& jre_name) {
  return "Quillon-" + jre_name + "-version.txt";
}

std::string ArchiveFileName(const std::string& jre_name, const std::string& version) {
  return "Quillon-" + jre_name + "-" + version + "-archive.p2.l2";
}

namespace {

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

std::string Publish(const PublishOptions& o) {
  CheckFolderName("--jre-name", o.jre_name);
  CheckVersion("--jre-version", o.jre_version);
  if (o.runtime_image.empty() == o.jre_archive.empty()) {
    throw UsageError("--runtime-image", o.runtime_image,
                     "publish one JRE: either --runtime-image or --jre-archive");
  }
  if (!o.runtime_image.empty()) {
    CheckJreFolder("--runtime-image", o.runtime_image);
    if (o.key.empty()) {
      throw UsageError("--key", "", "a JRE packed for the site is signed with the bundles' key");
    }
  }
  if (!o.key.empty()) {
    struct stat st;
    if (stat(o.key.c_str(), &st) != 0) throw UsageError("--key", o.key, "no such file");
  }
  CheckNoKeyIsPublished(o);
  if (!o.jre_archive.empty()) {
    std::string der;
    if (!o.key.empty()) {
      Bytes bytes;
      if (!HexDecode(PublicKeyHexOf(o.key), &bytes)) throw std::runtime_error("bad key");
      der.assign(bytes.begin(), bytes.end());
    }
    CheckArchive("--jre-archive", o.jre_archive, der);
  }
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
  WriteFileWhole(archive, [&](FILE* out) {
    auto sink = [&](const char* bytes, size_t n) {
      if (fwrite(bytes, 1, n, out) != n)
        throw std::runtime_error(SystemFailure("cannot write", archive));
    };
    if (!o.jre_archive.empty()) {
      std::string bytes = ReadWholeFile(o.jre_archive);
      sink(bytes.data(), bytes.size());
      return;
    }
    std::string error;
    RsaKeyPtr key = LoadPrivateKey(o.key, &error);
    if (!key) throw UsageError("--key", o.key, error);
    ScratchFolder scratch("quillon-pack-publish");
    std::vector<ArchiveEntry> entries =
        JreEntriesWithClassData(o.runtime_image, {}, scratch.path());
    Progress progress("packing the JRE", EntriesContentSize(entries), o.quiet);
    WriteArchiveEntries(entries, key.get(), sink, &progress);
  });
  WriteFileWhole(version, [&](FILE* out) {
    std::string text = o.jre_version + "\n";
    if (fwrite(text.data(), 1, text.size(), out) != text.size()) {
      throw std::runtime_error(SystemFailure("cannot write", version));
    }
  });
  return version;
}

}  // namespace pack
