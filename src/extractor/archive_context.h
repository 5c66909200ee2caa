// The archive context of the wrapper's runs, built from the process-wide values the Extractor
// sets: the archive key (SetArchivePublicKey, from the tail) and the JRE's unpack200
// (SetUnpack200Path, once a JRE is being set up). Pack200 entries are expanded by that program,
// started through the spawner; nested archives go through unpack pipelines of their own.
//
// Runner thread (or a program's only thread): the values it reads are set there.
#pragma once

#include "archive/unarchiver.h"

// The context for the next extraction. The key is taken now, so the context is built after the
// key is set; the unpack200 path is read each time a pack200 entry is met, so a JRE archive may
// bring the program its own packed entries are expanded with.
ArchiveContext RunArchiveContext();
