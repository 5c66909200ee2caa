// quillon-pack publish: the update site of a JRE, the two files an online bundle fetches below
// its update URL: Quillon-NAME-version.txt (the version, one line) and
// Quillon-NAME-N-archive.p2.l2 (the JRE as a signed bundle archive). Any static web server that
// serves the site's folder will do.
//
// Throws UsageError for what it refuses (exit status 2) and std::runtime_error for what fails.
#pragma once

#include <string>

namespace pack {

struct PublishOptions {
  std::string dest;  // the site's folder (created when missing)
  std::string jre_name;
  std::string jre_version;
  std::string runtime_image;  // a JRE home or bundle, packed (with a class-data archive)
  std::string jre_archive;    // a ready archive, copied as it is
  std::string key;            // private.der; needed for --runtime-image, checks --jre-archive
  bool force = false;         // replace a version already published
  bool quiet = false;
};

// The site's file names for a JRE name and version.
std::string VersionFileName(const std::string& jre_name);
std::string ArchiveFileName(const std::string& jre_name, const std::string& version);

// Writes both files (the archive first, so the version file never names a missing archive);
// returns the version file's path.
std::string Publish(const PublishOptions& options);

}  // namespace pack
