// quillon-pack publish: the update site of a JRE, the two files an online bundle fetches below
// its update URL: Quillon-NAME-version.txt and Quillon-NAME-N-archive.p2.l2 (the JRE as a bundle
// archive with its release record). Any static web server that serves the site's folder will do.
//
// The version file (archive/release.h) holds the version on its first line, which every wrapper
// reads, and signed lines that bind it to the archive: the component, name and version, the
// archive's length and decoded length, when it was published and, with valid_days, when it
// expires. The archive and the version file are signed with the key and then with each further
// key, over one digest each: a bundle takes the first signature that verifies with a key it
// trusts, so a site signed with an old and a new key serves bundles of either.
//
// A ready archive (jre_archive) is checked with the keys given (it must verify with one of them)
// and signed again with all of them; one without a release record gets one naming the JRE and
// version given, one whose record names another release is refused.
//
// Throws UsageError for what it refuses (exit status 2) and std::runtime_error for what fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/digest.h"

namespace pack {

struct PublishOptions {
  std::string dest;  // the site's folder (created when missing)
  std::string jre_name;
  std::string jre_version;
  std::string runtime_image;           // a JRE home or bundle, packed (with a class-data archive)
  std::string jre_archive;             // a ready archive, checked and signed again
  std::string key;                     // private.der of the bundles: signs first
  std::vector<std::string> also_keys;  // further private.der files that sign too
  int64_t valid_days = 0;              // the version file expires after this many days; 0: never
  bool force = false;                  // replace a version already published
  bool quiet = false;
};

// The version file of body (VersionFileBody, or any text a test makes): body followed by a
// signature line for each key, in order. Throws std::runtime_error when a key cannot sign.
std::string SignVersionFile(const std::string& body, const std::vector<rsa_key*>& keys);

// The site's file names for a JRE name and version.
std::string VersionFileName(const std::string& jre_name);
std::string ArchiveFileName(const std::string& jre_name, const std::string& version);

// Writes both files (the archive first, so the version file never names a missing archive);
// returns the version file's path. published is the time the version file states (seconds since
// the epoch).
std::string Publish(const PublishOptions& options, int64_t published);

}  // namespace pack
