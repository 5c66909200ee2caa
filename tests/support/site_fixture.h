// Update sites for the wrapper's end-to-end tests: version files signed as quillon-pack publish
// signs them (any key, any field, so a test can forge, replay, relabel or let one expire), and
// the lengths of a ready archive that such a file signs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/release.h"
#include "support/paths.h"

namespace testsupport {

// The private key files a test signs with: the bundles' own (Artefacts().key_dir) and a second
// pair made once per build tree, trusted by no bundle unless a test says so.
std::string BundleKeyFile();
std::string OtherKeyFile();

// The fields of a version file for the archive bytes: its length and what its xz stream decodes
// to, published now.
VersionFileFields FieldsFor(const Release& release, const std::string& archive);

// The version file text of fields, signed with each private key file in order.
std::string SignedVersionFile(const VersionFileFields& fields,
                              const std::vector<std::string>& key_files);

// The commit whose wrapper knows none of the update site's rules, release records, signed version
// files, tail properties or further signature blocks: the wrapper installed copies carry.
constexpr char kWrapperWithoutSiteRules[] = "01a01edd39e6ed093208ebc09039e665738b01dc";

// The quillon-wrapper built from the sources of commit (git archive of the source tree's
// repository, configured and built once per build tree, a minute or two). Empty, with the reason
// in *why_not, when the repository does not hold that commit (a shallow clone) or the build fails.
std::string WrapperBuiltFrom(const std::string& commit, std::string* why_not);

// Writes the JRE's site files into folder: the version file of the release, signed with the
// bundles' key, and the archive beside it under the release's name.
void WriteJreSite(const std::string& folder, const Release& release, const std::string& archive);

}  // namespace testsupport
