#include "util/path.h"

#include <unistd.h>

#include <cstdlib>

std::string& PathAppend(std::string& path, const std::string& component) {
  // An empty path stays relative: prefixing '/' would turn it into a different, absolute path.
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path += component;
  return path;
}

std::string PathJoin(const std::string& base, std::initializer_list<std::string> components) {
  std::string path = base;
  for (const std::string& component : components) PathAppend(path, component);
  return path;
}

bool IsAbsolutePath(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

std::string AbsolutePath(const std::string& path) {
  if (IsAbsolutePath(path)) return path;
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return path;  // no working directory to anchor it to: leave the path as it is
  std::string result = cwd;
  free(cwd);
  PathAppend(result, path);
  return result;
}

std::string ParentPath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash);
}
