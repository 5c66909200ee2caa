// The field layout of the wrapper's two configuration streams, in one place for their three
// users: the wrapper's readers (extractor/tail), the launcher's tail reader and the packager's
// writers (tools/pack/tail_writer). Header only, so the packager takes it without the extractor
// library.
//
// A size is the buffer a field is read with, its terminating NUL counted: a field holds at most
// size - 1 bytes. The readers cut a longer field there; the packager refuses one.
#pragma once

#include <cstddef>

#include "archive/record_stream.h"

struct TailField {
  const char* label;  // the name the readers pass with the field (and show in warnings)
  int size;
};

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

// The params file after its marker: "Params Count", then that many name/value pairs.
inline constexpr TailField kParamsCountField = {"Params Count", kDefaultNumberN};
inline constexpr TailField kParamNameField = {"Param Name", kDefaultStringN};
inline constexpr TailField kParamValueField = {"Param Value", 200000};
