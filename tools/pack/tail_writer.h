// Writers of the wrapper's two configuration files: the params file (any prefix, ParamsMarker,
// the count, the name/value pairs) and the tail (the twelve static fields followed by archive
// records, and the tail properties at its end), either appended after TailMarker to a copy of an
// executable or written on its own as a bundle's Resources/Tail file.
//
// Every field is checked against the size the wrapper reads it with (the tables of
// extractor/tail_format.h, which the readers use too), so a file written here always reads back
// field for field; a field that would not throws std::invalid_argument. File failures throw
// std::runtime_error. Re-entrant.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pack/records.h"

namespace pack {

// The markers, as the wrapper searches for them.
const std::string& ParamsMarkerBytes();  // 64 bytes
const std::string& TailMarkerBytes();    // 128 bytes

// The wrapper's marker search drops a partial match without looking at the byte that broke it
// again, and stops at the first whole marker. Returns the bytes to put between prefix and marker
// so that the search over prefix + padding + marker ends exactly after the appended marker: empty
// when the prefix leaves no partial match, one breaking byte otherwise. Throws
// std::invalid_argument when the prefix already holds the whole marker.
std::string MarkerPadding(const std::string& prefix, const std::string& marker);

using Param = std::pair<std::string, std::string>;  // name, value

// prefix, padding, ParamsMarker, "Params Count", then each name and value.
std::string ParamsFileBytes(const std::vector<Param>& params, const std::string& prefix = "");
void WriteParamsFile(const std::string& path, const std::vector<Param>& params,
                     const std::string& prefix = "");

// The twelve static fields, in the order the wrapper reads them (kTailFields).
struct TailFields {
  std::string appName;
  std::string appVersion;
  std::string jreVersion;
  std::string guVersion;
  std::string minSplashMs;
  std::string signaturePublicKey;  // hex of the DER public key
  std::string canOverrideSplash;
  std::string installType;
  std::string silentParameter;
  std::string requiredJavaVersion;
  std::string updateUrl;
  std::string skipSystemJre;  // one character at most
};

// The tail properties (extractor/tail_format.h): name and value, in order.
using TailProperties = std::vector<Param>;

// The update site's rules as a bundle states them. Bundles of this packager state the strict
// rules; a tail without them is read as one of a packager from before them.
struct SiteRuleOptions {
  bool strict = true;
  std::vector<std::string> also_trust;  // hex DER public keys trusted beside the tail's own
  std::string
      min_jre_version;  // the lowest JRE version taken from the site and launched; empty: any
  std::string min_app_version;  // the lowest application version launched; empty: any
};

// The tail properties that state rules.
TailProperties SiteRuleProperties(const SiteRuleOptions& rules);

// The fields, then the records in order (GU, JRE, application, as the fields announce them),
// then the properties' block when there are properties.
std::string TailStreamBytes(const TailFields& fields, const std::vector<ArchiveRecord>& records,
                            const TailProperties& properties = {});

// A bundle's Resources/Tail: the stream alone, without a marker.
void WriteTailFile(const std::string& path, const TailFields& fields,
                   const std::vector<ArchiveRecord>& records,
                   const TailProperties& properties = {});

// A copy of the executable with padding, TailMarker and the stream appended, mode 0755.
void WriteExecutableWithTail(const std::string& executable, const std::string& out,
                             const TailFields& fields, const std::vector<ArchiveRecord>& records,
                             const TailProperties& properties = {});

// A tail read back, as the wrapper reads it: the twelve fields and the records they announce (the
// GU's four, the JRE's one, the application's two), in tail order.
struct TailContent {
  TailFields fields;
  std::vector<ArchiveRecord> records;
};

// The tail of the bundle app (a NAME.app folder): the one appended to an executable of
// Contents/MacOS after TailMarker, else Contents/Resources/Tail. Throws std::invalid_argument
// (saying what is wrong) when it has none or it ends before its last record.
TailContent ReadBundleTail(const std::string& app);

// Standard Base64 with '=' padding, as the wrapper decodes a splash_image value.
std::string Base64Encode(const std::string& bytes);

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace pack
