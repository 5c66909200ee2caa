// The update server as an online build sees it: the names of the JRE version file and the JRE
// archive below the effective update URL, the request that fetches the version file, the rules
// that read the JRE version out of it, and the placeholder update URL that packaged builds carry
// until a real server is configured.
//
// Files below the effective update URL U (which ends in '/'), for the JRE name N and version S:
//   U + "Quillon-" N "-version.txt"       the JRE version: its text up to the first space, CR or
//                                         LF, at most kMaxJreVersionLength characters
//   U + "Quillon-" N "-" S "-archive.p2.l2"  the JRE archive
// The version file is always requested with "?time=<ms since the epoch>", so that no cache on
// the way answers with an old version; the archive is requested as it is named. The version
// file is read into memory, at most kMaxVersionFileBytes of it (the version ends long before),
// within 30 s (kVersionFileDownloadLimits), and only a 2xx answer is a version file; the copy
// kept in the GU folder is what was read.
//
// The site's rules, as the tail states them (SiteRules): a bundle that states none reads the
// version file's first line and installs the archive it names, within the bounds that hold for
// anything unverified. A strict bundle installs only what is bound to it by signatures: a version
// file signed with a key it trusts that names the component and name it wants (archive/release.h),
// not expired, offering no version below what the install tree has had (extractor/install_state.h)
// nor below the bundle's floor; and then an archive read only up to the length that file signs,
// within a deadline that length sets, its stream held to the signed decoded length, whose release
// record names what was offered.
//
// Everything here runs on the runner thread: the fetches block it until their pipeline has
// ended, and the splash calls wait for the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/release.h"
#include "extractor/tail.h"
#include "extractor/tail_format.h"
#include "stream/downloader.h"

// The longest JRE version accepted from the version file.
constexpr size_t kMaxJreVersionLength = 50;

// The most of a version file that is ever fetched: an endless one costs this much. A signed one
// with several signatures of 4096-bit keys fits well within it.
constexpr size_t kMaxVersionFileBytes = 16384;

// A strict bundle's archive download: the deadline is kSignedArchiveBaseSeconds plus the signed
// length at kSignedArchiveLeastRate bytes a second, beside the idle time-out and least rate of
// every archive download.
constexpr double kSignedArchiveBaseSeconds = 60;
constexpr double kSignedArchiveLeastRate = 16384;

// The rules the tail states for its update site (tail_format.h's properties).
struct SiteRules {
  bool strict = false;                  // site_rules is stated
  std::vector<std::string> also_trust;  // hex DER keys trusted beside the tail's own
  std::string min_jre_version;          // the floor of a JRE from the site; empty: none
  std::string min_app_version;          // the lowest application version launched; empty: none
};
SiteRules SiteRulesOf(const TailProperties& properties);

// The limits of an archive download whose version file signs its length.
DownloadLimits SignedArchiveLimits(int64_t length);

// Why an offered release may not be installed: below highest (what the install tree has had)
// or below floor (the bundle's); empty when it may. "The update site offers Java17 170001; this
// installation has had 170015: refusing a downgrade".
std::string DowngradeRefusal(const Release& offered, const std::optional<std::string>& highest,
                             const std::string& floor);

// NowMillis() as unsigned decimal text: the value of the version request's "time" query.
std::string TimeQueryValue();

// Characters a JRE version may hold: it becomes part of a folder name and of the archive URL,
// so only ASCII letters, digits, '.' and '_' are taken.
bool IsJreVersionCharacter(char c);

// <gu_folder>/Quillon-<jre_name>-version.txt, where fetched version files are kept.
std::string LocalJreVersionFilePath(const std::string& gu_folder, const std::string& jre_name);

// <update_url>Quillon-<jre_name>-version.txt?time=<TimeQueryValue()>
std::string JreVersionRequestUrl(const std::string& update_url, const std::string& jre_name);

// Fetches the JRE version file and keeps its copy in gu_folder (replacing an earlier copy, a
// link at its name removed, never followed) so that the request goes out once, whatever the
// wrapper does next; nothing is read from it. Skips the placeholder URL with "[Extractor]
// Invalid Update URL. Skipping...". A failed fetch shows only in the pipeline's own log lines
// and leaves the earlier copy as it was.
void FetchJreVersionFile(const std::string& gu_folder, const std::string& update_url,
                         const std::string& jre_name);

// Shows the splash (unless silent or prepare_only), fetches the version file (its copy kept in
// gu_folder as FetchJreVersionFile keeps it) and returns the version read from it, logging each
// byte as it is read. The version may be empty: an empty file, or one that begins with a blank.
// nullopt, after its last line, when the run cannot learn its JRE version and must end (with
// kExitFailure): the download failed (splash hidden, alert logged), the version grew past
// kMaxJreVersionLength characters, or it holds a character that IsJreVersionCharacter refuses.
[[nodiscard]] std::optional<std::string> FetchRemoteJreVersion(const std::string& gu_folder,
                                                               const std::string& update_url,
                                                               const std::string& jre_name,
                                                               bool silent, bool prepare_only);

// The strict form of FetchRemoteJreVersion: the version file is fetched and kept the same way,
// and accepted only when ParseVersionFile reads it, one of its signatures verifies with one of
// keys, it offers wanted's component and name under the version of its first line (whole
// digits, at most kMaxJreVersionLength), and it has not expired at now (seconds since the epoch).
// Its fields; nullopt, after the alert that says which test failed, when the run must end.
[[nodiscard]] std::optional<VersionFileFields> FetchSignedVersion(
    const std::string& gu_folder, const std::string& update_url, const Release& wanted,
    const std::vector<rsa_key*>& keys, int64_t now, bool silent, bool prepare_only);

// The checks of FetchSignedVersion on a version file's text, for url (named in the sentence):
// the fields, or nullopt with the sentence of the refusal in *refusal.
[[nodiscard]] std::optional<VersionFileFields> AcceptVersionFile(const std::string& text,
                                                                 const std::string& url,
                                                                 const Release& wanted,
                                                                 const std::vector<rsa_key*>& keys,
                                                                 int64_t now, std::string* refusal);

// <update_url>Quillon-<jre_name>-<version>-archive.p2.l2
std::string JreArchiveUrl(const std::string& update_url, const std::string& jre_name,
                          const std::string& version);

// The site's files of any component name (kGuName, a JRE name, an application name), named as the
// JRE's: "Quillon-<name>-version.txt", and <update_url>Quillon-<name>-<version>-archive.p2.l2.
std::string VersionFileName(const std::string& name);
std::string ArchiveUrl(const std::string& update_url, const std::string& name,
                       const std::string& version);

// What one fetch of a version file brought, and how long it took.
struct VersionFetch {
  std::optional<std::string> text;  // the file, when a 2xx answer brought it
  std::string url;                  // what was asked for, without its time query
  std::string failure;              // when there is no text: why, in words a person can read
  long status = 0;                  // the final answer's HTTP status; 0: no server answered
  double seconds = 0;               // from the request to the end of the transfer
};

// Fetches the version file of name below update_url (with its time query), within
// kVersionFileDownloadLimits, at most kMaxVersionFileBytes; keeps no copy and logs only the
// pipeline's lines.
[[nodiscard]] VersionFetch FetchVersionFileOf(const std::string& update_url,
                                              const std::string& name);

// The sentence of a fetch that brought no version file: "the update site could not be reached at
// <url> (waited 10.0 s): <failure>" when no server answered, "<url> could not be fetched:
// <failure>" otherwise.
std::string FetchFailureSentence(const VersionFetch& fetch);

// What a version file the site offers allows the wrapper to install: the release it names, and
// the bounds of its archive's download (the signed length, its deadline, the decoded length).
struct SiteOffer {
  Release release;
  DownloadLimits limits = kArchiveDownloadLimits;
  int64_t max_stream_bytes = 0;
};
SiteOffer OfferOf(const VersionFileFields& fields);

// What a strict bundle's look at its site for one component found.
struct SiteLook {
  enum class Kind {
    kOffered,       // a version file accepted: offer holds what it offers
    kNotPublished,  // the site answered 404: it serves nothing of this component
    kUnreachable,   // no server answered
    kFailed,        // another answer, or the transfer's limits
    kRefused,       // a version file that AcceptVersionFile refuses
  };
  Kind kind = Kind::kFailed;
  SiteOffer offer;
  VersionFetch fetch;
  std::string why;  // the sentence for every kind but kOffered
};

// Fetches wanted's version file (its copy kept in gu_folder, as FetchJreVersionFile keeps it,
// when gu_folder is not empty) and accepts it as FetchSignedVersion does, without a splash, an
// alert or a note for the failure alert: the caller decides what each kind means to its run.
SiteLook LookAtSite(const std::string& gu_folder, const std::string& update_url,
                    const Release& wanted, const std::vector<rsa_key*>& keys, int64_t now);
