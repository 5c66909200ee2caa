// quillon-pack publish: an update site, the files bundles fetch below their update URL: for each
// component (the JRE, the GU, the application) a version file Quillon-NAME-version.txt and the
// archive it names, Quillon-NAME-N-archive.p2.l2, with its release record. NAME is the JRE's name,
// the GU's (Quillon) or the application's, as the bundles name them. Any static web server that
// serves the site's folder will do.
//
// The version file (archive/release.h) holds the version on its first line, which every wrapper
// reads, and signed lines that bind it to the archive: the component, name and version, the
// archive's length and decoded length, when it was published and, with valid_days, when it
// expires. The archive and the version file are signed with the key and then with each further
// key, over one digest each: a bundle takes the first signature that verifies with a key it
// trusts, so a site signed with an old and a new key serves bundles of either.
//
// A JRE is packed from a JRE home, or taken from a ready archive (jre_archive), which is checked
// with the keys given (it must verify with one of them) and signed again with all of them; one
// without a release record gets one naming the JRE and version given, one whose record names
// another release is refused. The GU and the application are published from a bundle's tail:
// each archive holds what the tail's records of that component install into its version folder
// (the GU's splash image, archive, launch file and version marker; the application's archive and
// version marker), the entries of the component's own archive (its release record among them)
// taken flat into the one archive, so that an install from the site leaves what an install from
// the tail leaves.
//
// Throws UsageError for what it refuses (exit status 2) and std::runtime_error for what fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/digest.h"
#include "archive/release.h"
#include "pack/tail_writer.h"

namespace pack {

struct PublishOptions {
  std::string dest;  // the site's folder (created when missing)
  std::string jre_name;
  std::string jre_version;
  std::string runtime_image;           // a JRE home or bundle, packed (with a class-data archive)
  std::string jre_archive;             // a ready archive, checked and signed again
  std::string bundle;                  // a NAME.app whose GU and application are published
  std::string key;                     // private.der of the bundles: signs first
  std::vector<std::string> also_keys;  // further private.der files that sign too
  int64_t valid_days = 0;              // the version file expires after this many days; 0: never
  bool force = false;                  // replace a version already published
  bool quiet = false;
};

// The version file of body (VersionFileBody, or any text a test makes): body followed by a
// signature line for each key, in order. Throws std::runtime_error when a key cannot sign.
std::string SignVersionFile(const std::string& body, const std::vector<rsa_key*>& keys);

// The site's file names for a component's name and version.
std::string VersionFileName(const std::string& name);
std::string ArchiveFileName(const std::string& name, const std::string& version);

// Where a site is written, and how: its folder, the keys that sign (the bundles' own first), the
// time its version files state (seconds since the epoch), how many days they hold (0: for ever),
// and whether a version already on the site is replaced.
struct SiteTarget {
  std::string dest;
  std::vector<rsa_key*> signers;
  int64_t published = 0;
  int64_t valid_days = 0;
  bool force = false;
};

// What publishing one component did: the version file written, or why nothing was (a note for
// the person publishing: the same files are on the site already; the site keeps another GU of
// the same version).
struct Published {
  std::string version_file;
  std::string note;
};

// Refuses (UsageError naming option) a release of the application whose archive the site holds
// already, unless site.force: a command that publishes after other work checks first.
void CheckSiteTakes(const SiteTarget& site, const Release& release, const std::string& option);

// Publishes the GU and the application of a tail (as ReadBundleTail reads it, or BundleRecords
// writes it), each when the tail embeds it. An application version the site holds already is
// refused (UsageError) unless site.force. A GU version the site holds already is left as it is
// when its archive holds the same entries; one that differs (another launch file or splash image)
// is replaced only with site.force, else kept with a note: installed copies take only a GU of a
// greater version, so what differs reaches the copies that install this bundle from now on.
std::vector<Published> PublishTailComponents(const SiteTarget& site, const TailContent& tail);

// Writes the site files the options name: a JRE's two files (the archive first, so the version
// file never names a missing archive), or those of a bundle's GU and application (the bundle's
// own key among the keys). published is the time the version files state (seconds since the
// epoch).
std::vector<Published> Publish(const PublishOptions& options, int64_t published);

}  // namespace pack
