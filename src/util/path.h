// Path joining with its one separator rule, and the few questions asked of a path's text.
//
// Paths are byte strings with '/' as the only separator; nothing here normalises them or looks
// at the file system (AbsolutePath only asks for the working directory). Re-entrant.
#pragma once

#include <initializer_list>
#include <string>

// Appends one '/' unless the path already ends in one, then the component unchanged.
// Returns the same (modified) path.
std::string& PathAppend(std::string& path, const std::string& component);

// Copies base, then PathAppends each component in order (1 to 6 components).
std::string PathJoin(const std::string& base, std::initializer_list<std::string> components);

// True when the path is non-empty and starts with '/'.
bool IsAbsolutePath(const std::string& path);

// An absolute path unchanged; otherwise the working directory with PathAppend of the path.
std::string AbsolutePath(const std::string& path);

// The text before the last '/': empty for "/x" and for a path without '/'.
std::string ParentPath(const std::string& path);
