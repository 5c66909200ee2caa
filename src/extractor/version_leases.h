// Leases on version folders, and the pruning that respects them: how a run that removes older
// versions knows which version folders a running copy may be using.
//
// Every copy that launches holds a shared lease on each version folder it launches from (its GU,
// its JRE and its application: the version folders themselves, opened as folders, with a shared
// flock on each) from the moment it chose them, under the install lock, until its process ends;
// the launcher holds one on its JRE the same way. The system drops the locks when the process
// ends, however it ends, so no lease outlives its copy, and a lock belongs to the opened folder,
// so it follows the folder through a rename. A run that prunes takes an exclusive lock on a
// folder without waiting before it moves the folder away: one it cannot lock is in use and stays.
// A copy asks for its lease without waiting too, and only keeps one on the folder that still
// stands at the name it chose: a folder being pruned is never leased.
//
// Pruning keeps the newest kKeptVersions versions of a component (the newest may be damaged
// later; the one before it is then launched instead) and removes the others, each moved whole
// into a new temporary folder of the master folder first and emptied there, so a run that ends
// on the way leaves a temporary folder that the next run holding the install lock removes
// (extractor/run_leftovers.h), never a version folder that is not whole.
//
// Runner thread (the launcher's thread for its lease). Pruning only under the install lock.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "util/folder.h"

constexpr size_t kKeptVersions = 2;

// Leases the version folder entry of master for the life of the process. False (logged) when it
// cannot be opened, is being pruned (another process holds it exclusively), or was moved away
// from its name while it was being opened.
[[nodiscard]] bool LeaseVersionFolder(const Folder& master, const std::string& entry);

// Removes the version folders of component_name (FolderNameMatches; for a JRE, each with its
// bundle <entry>.plugin) of the user's own whose versions are below the kKeptVersions highest
// versions installed, except those a process leases (logged). Returns the entries removed.
std::vector<std::string> PruneVersions(const Folder& master, const std::string& component_name);
