// Durability of a finished component: what was written below a temporary folder reaches the
// disk before the folder gets the name that later runs take as installed.
#pragma once

#include <string>

#include "util/folder.h"

// Makes what was written below the temporary folder temp (an entry of master) durable before it
// gets the name that later runs take as installed, so a power cut after the move cannot leave a
// whole-looking folder of empty files: an fsync of each of its files and folders (docs/wrapper.md).
// Returns 0, or the error number after a log line when the flush fails: the data may not be on
// the disk, and the folder must not be moved into place.
[[nodiscard]] int MakeDurable(const Folder& master, const std::string& temp);
