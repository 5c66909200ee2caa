#include "support/launch_file.h"

#include <gtest/gtest.h>

#include <exception>

#include "pack/launch_file.h"
#include "support/paths.h"

namespace testsupport {
namespace {

// The entries that are not empty, as the packager's command line takes them: an empty value
// names no entry there.
std::vector<std::string> Entries(const std::vector<std::string>& values) {
  std::vector<std::string> entries;
  for (const std::string& value : values) {
    if (!value.empty()) entries.push_back(value);
  }
  return entries;
}

}  // namespace

void WriteLaunchFile(const std::string& path, const LaunchFileFields& f) {
  pack::LaunchFile launch;
  launch.version = f.version;
  launch.main_class = f.main_class;
  launch.class_on_update = f.class_on_update;
  launch.app_name = f.app_name;
  launch.max_heap_mb = f.max_heap_mb;
  launch.initial_heap_mb = f.initial_heap_mb;
  launch.class_path = Entries(f.class_path);
  launch.extra_args = Entries(f.extra_args);
  // The packager refuses fields that the version does not have.
  if (f.version >= 3) launch.compatibility_class = f.compat_class;
  if (f.version >= 4) {
    launch.post_install_class = f.post_install_class;
    launch.pre_uninstall_class = f.pre_uninstall_class;
  }
  if (f.version >= 5) launch.jvm_options = Entries(f.jvm_options);
  if (f.version >= 6) launch.must_fork = f.must_fork;
  try {
    pack::WriteLaunchFile(path, launch);
  } catch (const std::exception& error) {
    FAIL() << "writing the launch file " << path << ": " << error.what();
  }
}

void WriteLsoFile(const std::string& path, const std::vector<std::string>& entries) {
  std::string data = std::to_string(entries.size()) + '\0';
  for (const auto& e : entries) data += e + '\0';
  WriteFile(path, data);
}

}  // namespace testsupport
