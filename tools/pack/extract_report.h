// What quillon-pack extract shows: the wrapper's unarchiver logs a line or three for every entry
// on standard output, which for a JRE is thousands of lines. Without --verbose that log is kept
// aside and the command prints a summary of what it extracted, or, when the extraction failed,
// the log's warnings that say why.
#pragma once

#include <functional>
#include <string>

namespace pack {

// Runs body; with verbose its log goes to standard output as it is written and "" is returned,
// otherwise the log is returned.
std::string RunLogged(bool verbose, const std::function<void()>& body);

// The lines of a log that report a problem (warnings, errors, alerts), in order.
std::string ProblemLines(const std::string& log);

// "extracted 12 files and 3 folders (1.2 MB) into DIR" for the tree below dir.
std::string ExtractionSummary(const std::string& dir);

}  // namespace pack
