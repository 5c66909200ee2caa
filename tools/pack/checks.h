// What the packager refuses because the wrapper would refuse it, or would misread it on the
// user's machine. Each rule is the wrapper's own, read from its headers and readers (versions
// through the record stream's text-to-number rule, names through JreNameAllowed, the launch
// property list through its own capacity, launch files through the wrapper's reader, images
// through the splash's loader, archives through the wrapper's unpack pipeline and signature
// check), never a copy.
//
// Every check throws UsageError (pack/cli.h): "OPTION VALUE: RULE", exit status 2. Runs on the
// calling thread; CheckArchive starts the pipeline's threads and waits for them.
#pragma once

#include <string>
#include <vector>

#include "archive/release.h"
#include "archive/unarchiver.h"
#include "pack/tail_writer.h"

namespace pack {

// A component version (application, GU, JRE, published JRE): decimal digits only, as the
// wrapper compares versions as integers ("1.2" reads as 1, and "1.10" after "1.2" would then
// never install).
void CheckVersion(const std::string& option, const std::string& value);

// A name that becomes part of folder names (application, JRE): what JreNameAllowed lets pick a
// folder again, so an application named "My-App" does not install anew on every run.
void CheckFolderName(const std::string& option, const std::string& value);

// The application name: a folder name (above) that is not the GU's own component name, which
// shares the master folder.
void CheckAppName(const std::string& option, const std::string& value);

// perm_user, perm_all or temporary (also spelt temp).
void CheckInstallType(const std::string& option, const std::string& value);

// Milliseconds: decimal digits (or empty, for none).
void CheckMinSplashMs(const std::string& option, const std::string& value);

// A PNG image that the splash can load (its size within the splash's limit); one that cannot be
// read says why (UnreadableReason).
void CheckSplashImage(const std::string& option, const std::string& path);

// A launch file (QuillonLaunch) that the wrapper reads whole: a version from 1 to 6, a class,
// and nothing after its last field.
void CheckLaunchFile(const std::string& option, const std::string& path);

// A JRE home: bin/java and lib/modules (the classes of a JRE of Java 9 or later); a JRE bundle
// (Contents/Home) is checked at its home.
void CheckJreFolder(const std::string& option, const std::string& dir);

// What an archive must say it is (its release record), and whether it is a JRE's (whose record
// lies in its home).
struct ArchiveExpectation {
  Release release;
  bool jre = false;
};
// Extracts the .p2.l2 archive bytes into target (an empty folder) through the wrapper's own
// unpack pipeline and signature check, with the wrapper's bounds, and returns its outcome; the
// pipeline's log lines are kept off standard output. An empty key extracts without a check.
ArchiveOutcome ExtractAsTheWrapperDoes(const std::string& archive, const std::string& target,
                                       const std::string& public_key_der);

// A .p2.l2 archive that extracts whole and verifies with the public key (DER bytes), as the
// wrapper extracts it: a file that is not an archive, a damaged one, one the wrapper's bounds
// refuse, an unsigned one or one signed with another key is refused; with expected, so is one
// whose release record is missing or names another release (the strict rules' check).
// Extracts into a temporary folder (removed again).
void CheckArchive(const std::string& option, const std::string& path,
                  const std::string& public_key_der, const ArchiveExpectation* expected = nullptr);

// The update site's rules of a tail with its fields: an update URL needs the public key (a bundle
// without one installs nothing it downloads), a key also trusted needs that key beside it and
// must import, and the floors are versions the bundle can reach: the JRE floor no higher than the
// JRE it embeds, the application floor higher than the application it embeds only with an update
// site to fetch a later one from. Every command that writes a tail calls it.
void CheckSiteRules(const SiteRuleOptions& rules, const TailFields& fields);

// The application floor's part of CheckSiteRules, for a command that checks it before the rest:
// a version, and above the embedded application's only with an update URL that is not the
// placeholder.
void CheckAppFloor(const std::string& floor, const std::string& app_version,
                   const std::string& update_url);

// The params and the static fields fit the wrapper's launch property list (its capacity, with
// what the launch adds to the list), so the properties reach the Java side whole.
void CheckLaunchPropertiesFit(const std::vector<Param>& params, const TailFields& fields);

// The static fields of a tail, each by the rule of its option above (an empty version is allowed:
// that component is not embedded).
void CheckTailFields(const TailFields& fields);

}  // namespace pack
