// JRE provisioning: the private JRE that every application runs on, installed in the master
// folder. SetUpJre extracts the JRE archive that an offline build carries in its tail, or, for an
// online build, copies a compatible system JRE or downloads the archive from the update server;
// every new JRE then gets the same finishing steps. Also the check that an installed JRE is whole
// (the mirror of those steps) and where a broken one goes, where java and unpack200 lie in a JRE
// bundle, and which unpack200 the unarchiver uses.
//
// Layout of an installed JRE, for V = VersionFolderPath(master, JRE name, JRE version):
//   V                 the alias folder, holding the JRE home (bin/java, lib/...); PickFolder finds
//                     it, and applications start from V/bin
//   V.plugin          a bundle: Contents/Home (Contents/Home/jre for a JDK bundle) is a link to V,
//                     Contents/MacOS/<executable> a link to a library of the JRE, so that the
//                     bundle loads and reaches the JRE's files through its links
// A JRE archive extracts to a bundle: Contents/Home/bin/java... (or Contents/Home/jre/...) and
// Contents/MacOS.
//
// Every file step is a system call on descriptors relative to an opened folder of the master
// folder, never following a link found at a name (no chmod, ls, readlink, mv, rm, rmdir or ln
// program is started); the one program the setup starts is the new JRE's own java
// (-Xshare:dump, for a JRE that brings no class-data archive), waited for. What the setup makes is
// writable by the user alone (bin 0755, java and unpack200 0755).
//
// Everything here runs on the runner thread.
#pragma once

#include <string>

#include "extractor/run_context.h"
#include "extractor/run_end.h"
#include "util/folder.h"

constexpr char kJreBundleSuffix[] = ".plugin";

// Provides a new JRE and installs it in the master folder; returns its bundle path
// (<master>/VersionFolderName(master, JRE name, version, true) + ".plugin": the version folder
// name, or one beside it when another user's folder holds that name). Offline builds (a JRE Version
// in the tail) extract the tail's next record (run.tail stands at the JRE's record); online builds
// copy a system JRE that passes the search, or download the version file and the archive from
// run.update_url. Version files are saved in run.gu_folder, whose cacerts (when present) replaces
// the new JRE's store; the splash is shown only when the run is neither silent nor a preparation.
// Reads the rest from the run: master (run.master_folder, else the folder at run.master), JRE name,
// the tail's Skip System JRE and Required Java Version, and what the system JRE search needs. Stops
// the run (kExitFailure, after its last line) when no temporary folder can be made, the tail's
// record is damaged, the download or its extraction fails, the new tree cannot be flushed to the
// disk (MakeDurable) or no version is known, and with the
// stops of the steps it calls (update check, system search and its compatibility test). A failed
// archive signature still ends the process in the unarchiver.
[[nodiscard]] StepResult<std::string> SetUpJre(const RunContext& run);

// The two halves of installing a JRE the site offers (a version file of run.update_url accepted
// for the run's JRE name, at a version the caller found newer than what is installed and no
// downgrade) beside the JREs installed, for an update that downloads without the install lock and
// finishes under it. DownloadSiteJre fills the temporary folder temp_name of master (made by the
// caller, empty) from the site, held to the offer's bounds, and checks its release record; it
// returns the version, or stops the run (kExitFailure, after the alert, the folder removed).
// FinishSiteJre then gives it the finishing steps SetUpJre gives every new JRE and returns the
// bundle path. The splash is shown unless the run is silent or a preparation.
StepResult<std::string> DownloadSiteJre(const RunContext& run, const Folder& master,
                                        const std::string& temp_name, const SiteOffer& offer);
StepResult<std::string> FinishSiteJre(const RunContext& run, const Folder& master,
                                      const std::string& temp_name, const std::string& version);

// Whether the JRE version folder jre_folder is whole: bin/java, and the JRE's classes, which a
// JRE up to Java 8 keeps in lib/rt.jar (or jre/lib/rt.jar in a JDK layout) and a later one in
// lib/modules; and the end of its setup (SetUpJre's last steps, InitialiseOsxJre), which comes
// after the folder has its name: its bundle (<folder>.plugin) leads to it through Contents/Home
// (or Contents/Home/jre), the bundle's executable link leads to a file whenever the folder holds
// a library to link to, and lib/jspawnhelper, when there is one, is executable by everyone. A run
// that ended during that setup leaves a folder that looks whole beside a bundle that cannot
// start it. Logs each file it tests (FileExists) and what it finds unfinished.
[[nodiscard]] bool InstalledJreLooksValid(const std::string& jre_folder);

// Moves the broken version folder <master>/<entry> of a component ("JRE", "GU",
// "application": for the log line when there is nowhere to put it) into <master>/Damaged under
// its own name, replacing what an earlier move left there; when Damaged is not the user's own, a
// new temporary folder takes it instead. True when the entry is gone from the master folder.
[[nodiscard]] bool MoveIntoDamaged(const Folder& master, const std::string& entry,
                                   const char* component);

// Moves the broken JRE version folder <master>/<jre_entry> out of the way, into <master>/Damaged
// (created when missing; when it is not the user's own, a new temporary folder instead) under
// its own name, and logs that the wrapper will set up another.
void MoveToDamaged(const Folder& master, const std::string& jre_entry);
void MoveToDamaged(const std::string& master, const std::string& jre_entry);

// Points the unarchiver's unpack200 at the JRE bundle's own tool and logs it.
void SelectUnpack200(const std::string& bundle);

// Rearranges the freshly extracted bundle B (a path ending in ".plugin") into the installed
// layout and returns the alias folder A (B without ".plugin"): the JRE home's entries are moved
// to A, its hidden files deleted, the home replaced by a link to A, and the executable link of
// Contents/MacOS kept (or made to point at a JRE library in A; an empty Contents/MacOS gets the
// link under the library's name). No step's result stops the next; each is announced with the
// "[LNS] Running ..." line of the shell command that does the same (no program is started), and
// a step that fails logs why. The
// Folder form takes the bundle as an entry of parent (the master folder).
std::string InitialiseOsxJre(const Folder& parent, const std::string& bundle_name);
std::string InitialiseOsxJre(const std::string& bundle);

// Replaces A/lib/security/cacerts by a copy of override_path, when that file exists.
void OverrideCacerts(const std::string& override_path, const std::string& alias_folder);

// <bundle>/Contents/Home/bin/java, made mode 0755 (an alert when that fails); returned anyway.
// The mode is set on the file itself: a link at its name is not followed.
std::string LocateJava(const std::string& bundle);

// <bundle>/Contents/Home/bin/unpack200, made mode 0755 (an alert when that fails); returned
// anyway. Its three progress lines go straight to standard output, not to the log file.
std::string LocateUnpack200(const std::string& bundle);
