// What a release says of itself, in the two places that bind a downloaded file to what the wrapper
// asked for: the release record inside every archive the packager writes, and the signed version
// file that an update site publishes beside the archive. Both the packager (which writes them) and
// the wrapper (which checks them) use this module, so the two can never read a field differently.
//
// Release record: an archive entry named kReleaseRecordName with three record-stream strings,
// the component (kComponentGu, kComponentJre, kComponentApp), its name (the GU's kGuName, the JRE
// name, the application name) and its version, as the version folder will be named. It lies at
// the archive's root, and for a JRE in the JRE's home (ReleaseRecordFolderOfJre), so that it stays
// in the installed version folder of every component and names the version that folder holds.
//
// Version file ("Quillon-" name "-version.txt"): the version on its first line (all a wrapper
// without these rules reads), then lines "key=value":
//   format=1  component=JRE  name=Java17  version=170015  length=<archive bytes>
//   decoded-length=<archive stream bytes>  published=<seconds since the epoch, UTC>
//   [expires=<seconds since the epoch>]  signature=<hex>...
// Every signature line is RSASSA-PSS with the archives' digest and padding (archive/digest.h) over
// the `mixed` digest of every byte before the first signature line; several lines are made with
// several keys over that one digest. Unknown keys ahead of the signatures are signed and ignored,
// so later fields can be added without breaking a wrapper that reads these.
//
// Everything here is re-entrant; the key check uses LibTomCrypt's registry (digest.h's rules).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/digest.h"
#include "util/folder.h"

// The components, as release records and version files name them (and as alerts word them).
constexpr char kComponentGu[] = "GU";
constexpr char kComponentJre[] = "JRE";
constexpr char kComponentApp[] = "application";
// The GU's name: the one its version folders carry (Quillon-Quillon-<version>-complete).
constexpr char kGuName[] = "Quillon";

constexpr char kReleaseRecordName[] = "QuillonRelease";
// A release record is three short fields; anything larger is not one.
constexpr size_t kMaxReleaseRecordBytes = 4096;

struct Release {
  std::string component;
  std::string name;
  std::string version;
};

bool operator==(const Release& a, const Release& b);
inline bool operator!=(const Release& a, const Release& b) {
  return !(a == b);
}

// The release record's content.
std::string ReleaseRecordBytes(const Release& release);
// The three fields of a release record's content; nullopt when it holds fewer, or more than
// kMaxReleaseRecordBytes.
[[nodiscard]] std::optional<Release> ParseReleaseRecord(const std::string& bytes);

// The folder of a JRE tree (a bundle, as JRE archives hold it) that keeps its release record:
// the home, where the installed version folder takes it from (Contents/Home/jre for a JDK
// bundle, Contents/Home otherwise).
std::string ReleaseRecordFolderOfJre(bool jdk_bundle);

// The release record in folder (a file directly inside it, opened without following a link).
enum class ReleaseRead { kFound, kMissing, kUnreadable };
ReleaseRead ReadReleaseRecord(const Folder& folder, Release* release);

// The sentence that says how found differs from wanted, what naming the archive ("<URL>", "the
// embedded archive"): "<what> is the signed application archive of Sample, not the JRE Java17",
// or for the version alone "<what> is the signed JRE archive of Java17 version 170001, not
// version 170015"; empty when they agree.
std::string ReleaseMismatch(const std::string& what, const Release& found, const Release& wanted);

// A version file as the packager publishes it, before its signatures.
struct VersionFileFields {
  Release release;
  int64_t length = 0;          // the archive's bytes
  int64_t decoded_length = 0;  // its archive stream's bytes
  int64_t published = 0;       // seconds since the epoch
  std::optional<int64_t> expires;
};

// The bytes every signature covers: the version's line and the fields' lines.
std::string VersionFileBody(const VersionFileFields& fields);
// The signature line that follows the body (or another signature line).
std::string VersionFileSignatureLine(const std::string& signature_hex);

struct VersionFile {
  std::string first_line;  // the version as a wrapper without these rules reads it
  VersionFileFields fields;
  std::string body;                     // every byte before the first signature line
  std::vector<std::string> signatures;  // hex, in file order
};

// The version file's lines read by the rules above; nullopt with the reason in *problem when a
// line is not "key=value", a required field is missing, doubled or not a number where one is
// due, or no signature follows. The signatures are not checked here.
[[nodiscard]] std::optional<VersionFile> ParseVersionFile(const std::string& text,
                                                          std::string* problem);

// Whether one of the file's signatures verifies over its body with one of keys (null keys are
// skipped).
[[nodiscard]] bool VersionFileVerifies(const VersionFile& file, const std::vector<rsa_key*>& keys);
