// Installing a GU or an application version folder once its files lie in a temporary folder of
// the master folder (made by MakeTempFolder), whether they came from the tail's records or from
// the update site: the release record checked, the folders the launch writes into made, the
// manifest written, every file made durable, the move to the version folder name and the raise of
// the install tree's memory (extractor/install_state.h). A run that ends on the way leaves a
// temporary folder, which the next run that holds the install lock removes
// (extractor/run_leftovers.h), never a version folder that is not whole.
//
// Runner thread, under the install lock.
#pragma once

#include <optional>
#include <string>

#include "archive/release.h"
#include "extractor/run_context.h"
#include "util/folder.h"

// Empties and removes the temporary folder name of master (logged either way), so that nothing
// half-extracted stays behind under any name.
void RemoveIncompleteFolder(const Folder& master, const std::string& name);

// The final step of installing component ("GU", "JRE", "application"): MoveIntoPlace of the
// temporary folder temp to the version folder name folder (entries of master). When the move
// fails the run cannot go on: false, after an alert that names the move and the system's reason
// (noted for the failure alert, run_end.h) and with temp emptied and removed, so nothing of it
// stays under either name. Runner thread, or the step that finishes the component beside it.
[[nodiscard]] bool MoveComponentIntoPlace(const Folder& master, const std::string& temp,
                                          const std::string& folder, const char* component);

// Finishes the GU or application (release.component) extracted into the temporary folder temp
// (the entry temp_name of master; *temp is closed on the way) and moves it into place under the
// version folder name VersionFolderName gives its release. what names the archive in the alert of
// a release record that does not back it. Returns the version folder's entry name; nullopt,
// after the alert and with the temporary folder removed, when the record does not back the
// release (under the strict rules), its unrestricted folder cannot be made, the files cannot be
// made durable or the move into place fails.
[[nodiscard]] std::optional<std::string> FinishComponentFolder(
    const RunContext& run, const Folder& master, std::optional<Folder>* temp,
    const std::string& temp_name, const Release& release, const std::string& what);

// The two halves of FinishComponentFolder, for a run that places the folder on another thread
// once its release record is checked. ComponentReleaseBacks: false, after the alert and with the
// temporary folder removed, when the record does not back the release. PlaceComponentFolder: the
// rest, the version folder's entry name or nullopt as FinishComponentFolder says.
[[nodiscard]] bool ComponentReleaseBacks(const RunContext& run, const Folder& master,
                                         std::optional<Folder>* temp, const std::string& temp_name,
                                         const Release& release, const std::string& what);
[[nodiscard]] std::optional<std::string> PlaceComponentFolder(const RunContext& run,
                                                              const Folder& master,
                                                              std::optional<Folder>* temp,
                                                              const std::string& temp_name,
                                                              const Release& release);
