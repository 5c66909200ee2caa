// The packager's bundle writer: a whole application bundle that the wrapper installs and runs.
//
//   <out>/<App Name>.app/Contents/Info.plist                   CFBundleName, CFBundleExecutable
//   <out>/<App Name>.app/Contents/MacOS/<exe>                  quillon-wrapper + TailMarker + tail
//   <out>/<App Name>.app/Contents/Resources/AppParams.excludefromsigning   the params file
//   (<out>/<App Name>.app/Contents/Resources/Tail              the tail, when not appended)
//
// The tail holds the twelve static fields and then the archive records, in the order the
// wrapper consumes them (the "Bundle layout" section of docs/formats.md is the contract):
//   GU, when a GU version is given:  nativesplash.png, QuillonGU.p2.l2, QuillonLaunch,
//                                    QuillonVersion (the GU version text)
//   JRE, when a JRE version is given: QuillonJRE.p2.l2 (a JRE bundle: Contents/Home,
//   Contents/MacOS) application, when an application version is given: QuillonApp.p2.l2,
//   QuillonVersion
// Each archive comes from a ready .p2.l2 file or is packed from a folder (signed with the given
// private key). Errors throw std::invalid_argument (inconsistent options) or
// std::runtime_error (files, keys).
#pragma once

#include <string>
#include <vector>

#include "archive/release.h"
#include "pack/archive_writer.h"
#include "pack/keys.h"
#include "pack/tail_writer.h"

namespace pack {

// The tail records' paths inside the version folders.
constexpr const char kNativeSplashName[] = "nativesplash.png";
constexpr const char kGuArchiveName[] = "QuillonGU.p2.l2";
constexpr const char kLaunchFileName[] = "QuillonLaunch";
constexpr const char kVersionMarkerName[] = "QuillonVersion";
constexpr const char kJreArchiveName[] = "QuillonJRE.p2.l2";
constexpr const char kAppArchiveName[] = "QuillonApp.p2.l2";

// Where a component's archive comes from: exactly one of the three, or none for a component
// that is not embedded.
struct ArchiveSource {
  std::string dir;      // packed (and signed) here
  std::string archive;  // a ready .p2.l2 file, taken as it is
  std::string content;  // the bytes of a ready archive that its maker checked
  bool given() const { return !dir.empty() || !archive.empty() || !content.empty(); }
};

struct BundleOptions {
  std::string out_dir;            // the folder that receives <App Name>.app
  std::string wrapper;            // the quillon-wrapper executable to copy
  std::string exe_name;           // Contents/MacOS/<exe>; the application name when empty
  bool tail_as_resource = false;  // Resources/Tail instead of appending to the executable
  TailFields fields;              // appName and the versions decide which records are written
  std::vector<Param> params;      // dynamic properties for the params file
  Bytes private_key;              // PKCS #1 DER of the key that signs archives packed from folders
  std::vector<std::string> pack200_globs;  // for archives packed from folders
  ArchiveSource gu;
  std::string gu_splash;       // nativesplash.png
  std::string gu_launch_file;  // QuillonLaunch (see quillon-pack launchfile)
  ArchiveSource jre;
  ArchiveSource app;
  bool force = false;  // replace an existing bundle of the same name
  bool quiet = true;   // no progress display on standard error
  // The rules its update site follows, stated in the tail (strict unless a test says otherwise);
  // the archives packed here carry their release records either way.
  SiteRuleOptions site;
};

// What each component's archive must say it is: the GU (kGuName and the GU version), the JRE
// (BundleJreName and the JRE version) and the application (its name and version).
Release GuRelease(const BundleOptions& options);
Release JreRelease(const BundleOptions& options);
Release AppRelease(const BundleOptions& options);
// The JRE name the bundle's runs use: the params' jre_name (the last one), else the wrapper's
// default.
std::string BundleJreName(const BundleOptions& options);

// The tail records for the options, in tail order.
std::vector<ArchiveRecord> BundleRecords(const BundleOptions& options);

// Checks the options by the wrapper's rules (pack/checks.h): the tail's fields, the params'
// total, the splash image, the launch file, a JRE folder, the site's rules (an update URL needs
// the public key; the keys also trusted import; the floor is a version), and every ready archive
// against the tail's public key and, under the strict rules, against its release record. Throws
// UsageError. The commands call it before WriteBundle; the tests that hand the wrapper a broken
// bundle on purpose write theirs without it.
void CheckBundleOptions(const BundleOptions& options);

// Writes the bundle; returns the path of the .app folder. The bundle is written beside its final
// name and takes that name only when whole. An existing bundle of that name is refused
// (UsageError), or with force replaced. A JRE packed from a folder gets a class-data archive when
// it has none (pack/jre_image.h). Checks only what it needs to write the bundle at all (names,
// components and their versions); CheckBundleOptions checks the rest.
std::string WriteBundle(const BundleOptions& options);

// The hex text of the SubjectPublicKeyInfo DER of a private key's public half (PKCS #1 DER, or a
// private.der file), as a tail's "Signature Public Key" holds it.
std::string PublicKeyHex(const Bytes& private_der);
std::string PublicKeyHexOf(const std::string& private_key_path);

// The hex text of a public key file as a tail holds it: a public.hex (line ends trimmed) as it
// is, a public.der (or any other bytes) hex-encoded. Throws std::runtime_error when it cannot be
// read.
std::string PublicKeyFileHex(const std::string& path);
// The archive of entries, compressed and signed with private_der (unsigned when empty), with the
// progress of "packing the <component>" on standard error unless quiet.
std::string PackEntries(const std::string& component, const std::vector<ArchiveEntry>& entries,
                        const Bytes& private_der, bool quiet);

}  // namespace pack
