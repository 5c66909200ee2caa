// The archive contexts of the wrapper's runs, built from the process-wide values the Extractor
// sets: the archive key (SetArchivePublicKey, from the tail) and the unpack200 of the JRE in use
// (SetUnpack200Path, once a JRE is installed). Pack200 entries are expanded by that program,
// started through the spawner, and only once the archive that holds them has verified: the
// program is looked up at that moment, never while the archive is still arriving. Nested
// archives go through unpack pipelines of their own.
//
// Runner thread (or a program's only thread): the values it reads are set there.
#pragma once

#include <string>
#include <vector>

#include "archive/unarchiver.h"

// The keys a bundle trusts beside the archive key (its tail's also_trust properties), set by the
// Extractor after the tail's key, before any archive is read; the contexts carry them. Not owned
// here: imported once and kept for the process.
void SetAlsoTrustedKeys(std::vector<rsa_key*> keys);
// Every key a signature may verify with: the archive key first, then the also-trusted ones; empty
// when the archive key is unset.
std::vector<rsa_key*> TrustedKeys();

// The context for the next extraction. The key is taken now, so the context is built after the
// key is set; the unpack200 path is read when a verified archive's packed entries are expanded.
ArchiveContext RunArchiveContext();

// The context for extracting a JRE into jre_tree (a bundle: Contents/Home/bin/unpack200): its
// packed entries are expanded with the unpack200 the same archive brings, once that archive has
// verified; the tool is made executable only then, and never because of its name.
ArchiveContext JreArchiveContext(const std::string& jre_tree);
