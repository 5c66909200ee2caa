// The field layout of the wrapper's two configuration streams, in one place for their three
// users: the wrapper's readers (extractor/tail), the launcher's tail reader and the packager's
// writers (tools/pack/tail_writer). Header only, so the packager takes it without the extractor
// library.
//
// A size is the buffer a field is read with, its terminating NUL counted: a field holds at most
// size - 1 bytes. The readers cut a longer field there; the packager refuses one.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "archive/record_stream.h"

struct TailField {
  const char* label;  // the name the readers pass with the field (and show in warnings)
  int size;
};

// An update URL that begins with this text is the placeholder and names no server. Its host is
// an address of the TEST-NET-1 documentation range (RFC 5737), which no real server uses.
constexpr char kPlaceholderUpdateUrl[] = "http://192.0.2.1/";

// True when url begins with the whole placeholder URL (a longer URL counts too); false for none.
inline bool IsPlaceholderUpdateUrl(const std::optional<std::string>& url) {
  return url && url->compare(0, strlen(kPlaceholderUpdateUrl), kPlaceholderUpdateUrl) == 0;
}

// The twelve static fields of the tail, in stream order; the archive records follow them.
enum TailFieldIndex {
  kTailAppName,
  kTailAppVersion,
  kTailJreVersion,
  kTailGuVersion,
  kTailMinSplashMs,
  kTailSignaturePublicKey,
  kTailCanOverrideSplash,
  kTailInstallType,
  kTailSilentParameter,
  kTailRequiredJavaVersion,
  kTailUpdateUrl,
  kTailSkipSystemJre,
  kTailFieldCount,
};

inline constexpr TailField kTailFields[kTailFieldCount] = {
    {"App Name", kDefaultStringN},
    {"App Version", kDefaultStringN},
    {"JRE Version", kDefaultStringN},
    {"GU Version", kDefaultStringN},
    {"Min Splash MS", kDefaultStringN},
    {"Signature Public Key", 8192},
    {"Can Override Splash", kDefaultStringN},
    {"Install Type", kDefaultStringN},
    {"Silent Parameter", kDefaultStringN},
    {"Required Java Version", kDefaultStringN},
    {"Update URL", 5000},
    {"Skip System JRE", 2},
};

// Tail properties: named static properties beyond the twelve fields, kept after the tail's last
// record, where a wrapper that reads the records the fields announce never looks. The block lies
// at the very end of the tail's file: "Tail Properties Count", that many name/value pairs, then
// the block's length in kTailPropertiesLengthDigits decimal digits and kTailPropertiesTrailer. A
// file that does not end in the trailer has no properties. A name may come more than once.
inline constexpr char kTailPropertiesTrailer[] = "QuillonTailProps";  // 16 bytes, no NUL
inline constexpr size_t kTailPropertiesTrailerLength = sizeof(kTailPropertiesTrailer) - 1;
inline constexpr size_t kTailPropertiesLengthDigits = 20;
// The most a properties block may hold.
inline constexpr size_t kMaxTailPropertiesBytes = 1u << 20;
inline constexpr TailField kTailPropertiesCountField = {"Tail Properties Count", kDefaultNumberN};
inline constexpr TailField kTailPropertyNameField = {"Tail Property Name", kDefaultStringN};
inline constexpr TailField kTailPropertyValueField = {"Tail Property Value", 8192};

// The properties the wrapper knows. The update site's rules: "strict" (bundles of this packager
// state it; a tail without it is read as before the rules), keys trusted beside the tail's own
// (hex DER, as "Signature Public Key"; repeatable), and the floors: the lowest JRE version the
// bundle accepts from its site and launches with, and the lowest application version it launches.
inline constexpr char kSiteRulesProperty[] = "site_rules";
inline constexpr char kStrictSiteRules[] = "strict";
inline constexpr char kAlsoTrustProperty[] = "also_trust";
inline constexpr char kMinJreVersionProperty[] = "min_jre_version";
inline constexpr char kMinAppVersionProperty[] = "min_app_version";

// The params file after its marker: "Params Count", then that many name/value pairs.
inline constexpr TailField kParamsCountField = {"Params Count", kDefaultNumberN};
inline constexpr TailField kParamNameField = {"Param Name", kDefaultStringN};
inline constexpr TailField kParamValueField = {"Param Value", 200000};
