// Launch files for tests: the fields of a QuillonLaunch, written by the packager's own writer
// (the one behind `quillon-pack launchfile`) so that tests read exactly what real GU archives
// carry.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Every field a launch file can hold; only those that the version has are handed to the
// packager (it refuses the others).
struct LaunchFileFields {
  int version = 5;
  std::string main_class = "qtest.Gu";
  std::string class_on_update;
  std::string app_name = "QTestApp";
  int max_heap_mb = 0;
  int initial_heap_mb = 0;
  std::vector<std::string> class_path = {"gu.jar"};
  std::vector<std::string> extra_args;
  std::string compat_class = "qtest.Compat72";  // version 3 and later
  std::string post_install_class;               // version 4 and later
  std::string pre_uninstall_class;
  std::vector<std::string> jvm_options;  // version 5 and later
  bool must_fork = false;                // version 6
};

// Writes path with the packager's writer; a failure fails the calling test (check
// HasFatalFailure).
void WriteLaunchFile(const std::string& path, const LaunchFileFields& fields);

// An LSO file as the Java side writes it: "LSO Count", then the entries.
void WriteLsoFile(const std::string& path, const std::vector<std::string>& entries);

}  // namespace testsupport
