#include "extractor/component_install.h"

#include <cstring>

#include "extractor/durability.h"
#include "extractor/install_state.h"
#include "extractor/manifest.h"
#include "extractor/master_folder.h"
#include "extractor/run_end.h"
#include "extractor/version_folders.h"
#include "util/file_ops.h"
#include "util/helpers.h"
#include "util/logging.h"

void RemoveIncompleteFolder(const Folder& master, const std::string& name) {
  const std::string folder = master.PathOf(name);
  // What cannot be emptied keeps the folder, and the removal below says so.
  if (std::optional<Folder> opened = master.OpenChild(name)) (void)DeleteFolder(*opened);
  if (master.RemoveEmptyFolder(name) == 0) {
    LogMessage("[Extractor] Removed the incomplete folder %s\n", folder.c_str());
  } else {
    LogMessage("[Extractor] Could not remove the incomplete folder %s\n", folder.c_str());
  }
}

bool MoveComponentIntoPlace(const Folder& master, const std::string& temp,
                            const std::string& folder, const char* component) {
  const int err = MoveIntoPlace(master, temp, folder);
  if (err == 0) return true;
  const std::string cause = "could not move " + master.PathOf(temp) + " to " +
                            master.PathOf(folder) + ": " + strerror(err);
  LogAlert("Unable to install the %s: %s\n", component, cause.c_str());
  NoteInstallFailure(component, cause.c_str(), true);
  RemoveIncompleteFolder(master, temp);
  return false;
}

bool ComponentReleaseBacks(const RunContext& run, const Folder& master, std::optional<Folder>* temp,
                           const std::string& temp_name, const Release& release,
                           const std::string& what) {
  if (ReleaseBacksInstall(run.rules.strict, **temp, release, what)) return true;
  temp->reset();
  RemoveIncompleteFolder(master, temp_name);
  return false;
}

std::optional<std::string> FinishComponentFolder(const RunContext& run, const Folder& master,
                                                 std::optional<Folder>* temp,
                                                 const std::string& temp_name,
                                                 const Release& release, const std::string& what) {
  if (!ComponentReleaseBacks(run, master, temp, temp_name, release, what)) return std::nullopt;
  return PlaceComponentFolder(run, master, temp, temp_name, release);
}

std::optional<std::string> PlaceComponentFolder(const RunContext& run, const Folder& master,
                                                std::optional<Folder>* temp,
                                                const std::string& temp_name,
                                                const Release& release) {
  const bool is_gu = release.component == kComponentGu;
  const char* label = is_gu ? "GU" : "application";
  if (!is_gu) {
    LogMessage("[Extractor] Setting permissions...\n");
    if (ChModAddExecRecursive(master, temp_name) != 0) {
      LogMessage("[Extractor] Could not make everything in %s executable\n",
                 master.PathOf(temp_name).c_str());
    }
  }
  // The launch writes into the unrestricted folder: a version folder must never carry its name
  // without it, or a run that ended right after the move would leave every later launch unable
  // to write its launch properties.
  if (!EnsureUnrestrictedFolder(**temp, run.all_users)) {
    const std::string cause = "could not create its unrestricted folder in " + (*temp)->path();
    LogAlert("Unable to install the %s: %s\n", label, cause.c_str());
    NoteInstallFailure(label, cause.c_str(), true);
    temp->reset();
    RemoveIncompleteFolder(master, temp_name);
    return std::nullopt;
  }
  RecordManifest(**temp, is_gu ? ManifestKind::kGu : ManifestKind::kApp);
  temp->reset();
  if (int err = MakeDurable(master, temp_name)) {
    LogAlert("Unable to install the %s: %s\n", label, strerror(err));
    NoteInstallFailure(is_gu ? "GU" : "application", strerror(err), true);
    RemoveIncompleteFolder(master, temp_name);
    return std::nullopt;
  }
  const std::string name = VersionFolderName(master, release.name, release.version, false);
  const std::string folder = master.PathOf(name);
  if (is_gu) LogMessage("[Extractor] Renaming GU folder to %s\n", folder.c_str());
  if (!MoveComponentIntoPlace(master, temp_name, name, label)) return std::nullopt;
  if (!is_gu) LogMessage("[Extractor] Renaming App folder to %s\n", folder.c_str());
  RememberRelease(run.rules.strict, master, release);
  return name;
}
