// Updates from the update site, the wrapper's side of them: what is installed, what the site
// offers, and the install of what is newer. The GU decides when a bundle looks (java/gu: a
// preparation run of its own bundle in the background, at most once per interval); the wrapper
// decides what and how, with every check of the install path: the signed version file and the
// bounds it sets for the archive, no downgrade, the release record, the manifest, the flush and
// the move into place (extractor/update_check.h, extractor/component_install.h).
//
// A preparation run (QNPREPARE_FOR_LAUNCH_ONLY) of a bundle with an update site looks at the site
// for the JRE, the GU and the application, in this order (an application that needs a newer JRE
// finds it installed first), and installs each one whose published version is newer than the
// newest installed, beside the installed versions: it removes and changes nothing that a running
// copy uses. A start whose newest installed application is below the bundle's floor
// (min_app_version) installs a newer one from the site before it launches, with the splash; the
// JRE's floor is met by the run decision, which sets up a JRE (from the tail or from the site)
// when the newest installed one is below it.
//
// The lines of this module begin with "[Update]". Runner thread, under the install lock.
#pragma once

#include "extractor/run_context.h"

// The GU starts its background update check with this variable set to kBackgroundUpdateCheck in
// the run's environment; the run then detaches and lowers its priority
// (platform/process_priority.h).
constexpr char kBackgroundCheckVariable[] = "QUILLON_UPDATE_CHECK";
constexpr char kBackgroundUpdateCheck[] = "background";

// Whether the environment says that this run is the GU's background update check (read as
// platform::SecureEnvironmentValue reads it: never in a set-user-id run).
bool IsBackgroundUpdateCheck();

// Whether the run may install from an update site at all: the strict rules, the bundle's key, an
// update URL that is not the placeholder, and a master folder.
bool HasUpdateSite(const RunContext& run);

// The preparation run's look at the site, for a run that holds the install lock: it lets the lock
// go for its looks and downloads and takes it again for each change of the tree (a temporary
// folder made, locked while it is filled; a version moved into place), so that starts of the
// application meanwhile never wait for the site. run.gu_folder is the GU folder in use (the
// version files' copies go there, and its cacerts into a new JRE). Logs a line for each component
// and
// "[Update] The update check is done: ..." at the end. Returns 0 when every component is up to
// date, installed or not published at all (the site answers 404); 1 when a look or an install
// failed (a site that cannot be reached, a refused version file or archive, a downgrade): the
// installed versions are then as they were, and no temporary folder is left.
[[nodiscard]] int UpdateFromSite(RunContext& run);

// A start's floor for its application: when the newest installed version of the run's
// application is below the tail's min_app_version, the site's newer one is installed before the
// launch, the splash shown unless the run is silent or a preparation. True when the floor holds
// (or the bundle states none); false, after the alert, when the site cannot provide an
// application at or above it (cannot be reached, after how long it waited; offers none; fails).
[[nodiscard]] bool MeetAppFloor(RunContext& run);
