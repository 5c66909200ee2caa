// The wrapper's two configuration sources, both record streams written by the packager:
//   - the params file (Resources/AppParams.excludefromsigning, else
//     Resources/params.lproj/locversion.plist): any bytes, ParamsMarker, "Params Count", then that
//     many name/value pairs of dynamic properties;
//   - the tail, appended to the executable after TailMarker (else the whole Resources/Tail file):
//     twelve static fields, then the archive records of the GU, the JRE and the application.
// Both are found by their markers and read through a FileReader stage. Every property goes into
// the launch property list; known dynamic properties fill DynamicSettings and two process-wide
// values; the tail's public key becomes the process-wide archive key.
//
// The field layout of both streams is extractor/tail_format.h.
//
// Everything here runs on the runner thread. Nothing here ends the process: a reader that cannot
// go on (a missing file or marker, a params file or tail that ends before the fields it
// announces, with an alert that names the file) logs why and returns a failure, after which the
// run ends with kExitFailure (extractor/run_end.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "extractor/launch_props.h"
#include "stream/ring_buffer.h"
#include "util/folder.h"

constexpr int kParamsMarkerLength = 64;
constexpr int kTailMarkerLength = 128;

// The read size of FindMarker. The executable is searched up to the tail on every start, a few
// hundred kilobytes.
constexpr size_t kMarkerSearchBlockSize = 64 * 1024;

// The markers, assembled at run time byte by byte: no build of the wrapper may hold TailMarker as
// one run of bytes, or the search of the executable would stop at that copy instead of the one
// the packager appended.
std::vector<unsigned char> ParamsMarker();
std::vector<unsigned char> TailMarker();

// The tail properties (extractor/tail_format.h), name and value, in file order.
using TailProperties = std::vector<std::pair<std::string, std::string>>;

// The twelve static fields of the tail, in their order there, and the tail properties. Owned by
// the Extractor for the life of the process. A field is absent only in a TailInfo not made by
// ReadTail.
struct TailInfo {
  std::optional<std::string> appName;
  std::optional<std::string> appVersion;
  std::optional<std::string> jreVersion;
  std::optional<std::string> guVersion;
  std::optional<std::string> minSplashMs;
  std::optional<std::string> signaturePublicKey;
  std::optional<std::string> canOverrideSplash;
  std::optional<std::string> installType;
  std::optional<std::string> silentParameter;
  std::optional<std::string> requiredJavaVersion;
  std::optional<std::string> updateUrl;
  std::optional<std::string> skipSystemJre;
  TailProperties properties;  // from OpenTailStream
};

constexpr const char* kDefaultJreName = "Mac64JRE";

// What the Extractor takes from known dynamic properties. The last occurrence of a name decides.
struct DynamicSettings {
  std::optional<std::string> dynamicUpdateUrl;
  bool wrapperAutotest = false;
  bool showNoUi = false;  // becomes the run's silent flag
  std::string jreName = kDefaultJreName;
  std::optional<std::vector<unsigned char>> splashImage;  // decoded image file
  // console_log: false gives standard output and error to the Java program alone, the wrapper's
  // lines going to the log file (util/logging.h); anything else, or none, keeps them on the
  // console too.
  bool consoleLog = true;
  // launch_app: true when the GU hosts an application that the wrapper starts itself, as `java
  // -cp` would (extractor/launch.h), its main jar and main class named by main_jar and
  // main_class.
  bool launchApp = false;
  std::string mainJar;
  std::string mainClass;
};

// What ApplyTail decided.
struct [[nodiscard]] TailOutcome {
  bool silent = false;
  // The effective update URL: the tail's "Update URL", or, when that is "D", the dynamic
  // update_url (empty when the params file gave none). Not yet ended with "/".
  std::string updateUrl;
  bool updateUrlIsDynamic = false;
  bool keyRefused = false;  // "Signature Public Key" holds a key that does not import
};

// Reads file from its position and counts a run of matched marker bytes; a byte that does not
// continue the run resets the count to 0 and is not compared with the marker's first byte again.
// Returns the bytes consumed through the end of the marker (the file then stands right after it),
// or -1 after "Could not find marker: <label>" at the end of the file. A file that can seek is
// read in blocks of kMarkerSearchBlockSize bytes and set back to just after the marker; one that
// cannot (a pipe) is read a byte at a time, so that nothing after the marker is consumed.
[[nodiscard]] int64_t FindMarker(FILE* file, const unsigned char* marker, int length,
                                 const char* label);

// The file at path opened for reading when it is a regular file (through a link at its last
// component only when follow_link is set: a program may be started through a link to it),
// never blocking on open; nullptr otherwise. A FIFO or a device in a bundle's place must not
// hold a run. The caller owns the stream.
FILE* OpenRegularStream(const std::string& path, bool follow_link);

// Opens the params file of the bundle whose Contents/MacOS folder is exe_dir, finds the marker
// and returns the FileReader buffer that delivers the stream after it. The caller reads and
// closes the buffer (ApplyDynamicProperties does both). nullptr, after a log line, when the file
// cannot be opened (anything but a regular file, a link included, is not opened, and opening
// never waits), holds no marker or its stage cannot start (the file is closed then).
RingBuffer* OpenParamsStream(const std::string& exe_dir, const std::vector<unsigned char>& marker);

// Opens the executable (exe_path as started) and returns the buffer that delivers the stream
// after its marker; without a marker, the whole <exe_dir>/../Resources/Tail. The buffer stays
// open for the archive records; the caller closes it. The tail properties at the file's end go
// into *properties (when given; empty when the file has none). nullptr, after a log line, when
// neither file can be read, and after the "Damaged tail" alert when the file ends in the
// properties' trailer but its block cannot be read. Only regular files are read, and opening
// never waits: the executable may be reached through a link, Resources/Tail may not.
RingBuffer* OpenTailStream(const std::string& exe_path, const std::string& exe_dir,
                           const std::vector<unsigned char>& marker,
                           TailProperties* properties = nullptr);

// The tail properties block at the end of file, whose tail begins at tail_start: true with the
// properties (none when the file does not end in the trailer), false with the reason in *problem
// when the trailer is there but the block does not read back whole within the tail.
[[nodiscard]] bool ReadTailProperties(FILE* file, int64_t tail_start, TailProperties* properties,
                                      std::string* problem);

// The properties as the tail's block holds them (the writer's side of ReadTailProperties).
std::string TailPropertiesBlock(const TailProperties& properties);

// Reads the count and the pairs, logs each, adds each to the list as a dynamic property, applies
// the known names to settings and to the process-wide force-spawn flag and splash buffer value,
// decides whose console it is (DecideConsole with settings->consoleLog), and closes the params
// buffer. False after the "Damaged params file" alert when the stream ends
// early; the buffer is closed then too, and what was read before stays applied.
[[nodiscard]] bool ApplyDynamicProperties(RingBuffer* params, LaunchProps* list,
                                          DynamicSettings* settings);

// Reads the twelve static fields; the buffer stays open for the archive records. nullopt after
// the "Damaged tail" alert when the stream ends before them (the buffer is left open).
[[nodiscard]] std::optional<TailInfo> ReadTail(RingBuffer* tail);

// Chooses the update URL, decides the silent flag from user_args (the arguments after the program
// path), ends the "Extracting tail" section, adds the static properties and imports the public
// key as the process-wide archive key (which stays unset without a key). A key that is given but
// does not import is the alert "The bundle's public key cannot be imported" and
// TailOutcome::keyRefused: the run must end, for nothing could be checked with it.
[[nodiscard]] TailOutcome ApplyTail(const TailInfo& tail, const DynamicSettings& settings,
                                    const std::vector<std::string>& user_args, LaunchProps* list);

// When can_override is exactly "1" and image holds bytes, replaces the file name of folder with
// them (mode 0644). The new content is written beside it, in a file created new in the opened
// folder, and renamed over it, so the target is never left half written and a link at its name
// is replaced, never written through; when that cannot be done, logs it and keeps the native
// image. The path form opens the folder that holds target.
void OverrideSplashImage(const std::optional<std::string>& can_override,
                         const std::optional<std::vector<unsigned char>>& image,
                         const Folder& folder, const std::string& name);
void OverrideSplashImage(const std::optional<std::string>& can_override,
                         const std::optional<std::vector<unsigned char>>& image,
                         const std::string& target);

// The process-wide force-spawn flag (read by the application launch) and splash buffer value
// (pixels, read by the splash window at every resize and redraw); false and 0 at process start.
// Written by ApplyDynamicProperties before any reader runs; readable from any thread.
bool ForceSpawnFlag();
void SetForceSpawnFlag(bool force_spawn);
int32_t SplashBufferValue();
void SetSplashBufferValue(int32_t pixels);
