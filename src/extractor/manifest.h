// Manifests of installed components: what an installation left in a version folder, written as
// its very last step, so that every later start can tell a whole component from one that lost
// or cut short a file since (a disk that filled, a user's clean-up tool, a crash of the file
// system), without reading a byte of the files themselves.
//
// The manifest is the file "QuillonManifest" directly inside the component's version folder
// (for a JRE, its alias folder, the one PickFolder finds; never the .plugin bundle):
//
//   QuillonManifest 1
//   <size> <relative path>
//   ...
//
// or, while an installation that goes on after its folder has its name is not finished, the
// format line and the one line "! unfinished".
//
// one line per regular file below the folder, sizes in decimal bytes, paths relative to the
// folder with "/" between levels and every byte below 0x21, "%" and 0x7f written as "%XX" (two
// upper-case hex digits), so that any file name fits on one line. Files are listed depth first,
// each folder's entries in bytewise order. Links, folders and anything else that is not a
// regular file are not listed; a link standing where a listed file was is damage.
//
// Left out, because they change legitimately after the installation: the manifest itself and
// its partial files, the `unrestricted` folder's content (launch properties), and for a GU the
// JRE version files the wrapper keeps in it ("Quillon-<name>-version.txt"). A JRE's class-data
// archives ("*.jsa": the one it brings, or the one its -Xshare:dump writes at the install, before
// the manifest) are listed like any other file: every JVM start maps them, and a cut one ends
// every start. The application's copy of java, which the launch makes in the JRE's bin folder,
// is made after the manifest and is never in it: a file the manifest does not name is no damage.
//
// WriteManifest writes it atomically: a new file "QuillonManifest.partial-<pid>" in the same
// folder (O_CREAT | O_EXCL | O_NOFOLLOW), written, fsync'd, renamed over the name, and the
// folder fsync'd. CheckManifest reads it line by line, however long it is, and stats each listed
// file by descriptor, level by level without following a link (fstatat with
// AT_SYMLINK_NOFOLLOW), keeping open only the folders above the file it is at. A folder without
// a manifest, or with one of a later format, is judged by the start's other checks only (the
// version folder's name and, for a JRE, InstalledJreLooksValid).
// One bound is shared by both sides: no line is longer than kManifestLineLimit. The writer
// refuses to list a file whose line would be longer (the component then has no manifest), and
// the reader takes a longer line as damage, so the reader accepts whatever the writer wrote.
//
// WriteManifest and CheckManifest do not log; RecordManifest and InstalledFolderIsWhole are
// the installation's and the start's steps, with their log lines. Any thread; a Folder belongs
// to its caller.
#pragma once

#include <cstddef>
#include <string>

#include "util/folder.h"

constexpr char kManifestName[] = "QuillonManifest";
constexpr char kManifestFormatLine[] = "QuillonManifest 1";
// The longest line of a manifest, its "\n" included. An archive's entry paths (at most 1023
// bytes, archives nested at most four deep) give lines of a few kilobytes even with every byte
// escaped.
constexpr size_t kManifestLineLimit = 64 * 1024;

// Which component a folder holds: each leaves out what it changes after its installation.
enum class ManifestKind { kGu, kJre, kApp };

// Writes a manifest that says the folder's installation has not finished, for a component whose
// last steps come after its folder has its name (the JRE): until WriteManifest replaces it,
// CheckManifest finds the folder damaged, so a run that ends on the way leaves a folder the next
// start installs again rather than one without a manifest. Returns 0 or the error number.
[[nodiscard]] int WriteUnfinishedManifest(const Folder& folder);

// Writes folder's manifest, replacing one that is there. Returns 0 or the error number (the
// partial file removed again; ENAMETOOLONG when a file's line would be longer than
// kManifestLineLimit); *files (may be null) gets the number of files listed.
[[nodiscard]] int WriteManifest(const Folder& folder, ManifestKind kind, size_t* files = nullptr);

struct ManifestCheck {
  enum class Verdict {
    kNoManifest,  // no manifest, or one of a format this version does not know
    kWhole,       // every listed file is a regular file of its listed size
    kDamaged,     // a listed file is missing, not a regular file or of another size, or the
                  // manifest itself cannot be read or parsed
  };
  Verdict verdict = Verdict::kNoManifest;
  // kDamaged: the first file found wrong, relative to the folder (the manifest's own name when
  // the manifest is at fault), and what is wrong with it, e.g. "has 10 bytes, 4096 expected".
  std::string file;
  std::string problem;
  size_t files = 0;  // kWhole: the number of files checked
};

// Checks folder against its manifest.
ManifestCheck CheckManifest(const Folder& folder);

// The installation's last step: writes the manifest of folder (the component's folder, its
// path for the log) and logs how many files it lists, or why it could not be written, in which
// case later starts judge the component by their other checks only, as a folder without one.
void RecordManifest(const Folder& folder, ManifestKind kind);

// The start's check of the installed version folder <master>/<entry> of component ("GU",
// "JRE", "application"): false, after one line naming the component and the file, when its
// manifest finds it damaged; true when it is whole or has no manifest (a line says which, and
// how long the check took). A folder that cannot be opened is left to the caller's own checks.
[[nodiscard]] bool InstalledFolderIsWhole(const Folder& master, const std::string& entry,
                                          const char* component);
