// The GU's launch file (QuillonLaunch, versions 1 to 6, written by quillon-pack launchfile): its
// reader, which the wrapper's launch and the packager's checks share. Reading runs nothing and
// starts nothing; the record readers (archive/record_stream.h) warn about an over-long field on
// standard output, and nothing else is logged.
//
// No state; any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// The launch file, as read. A field the file no longer holds reads as "" or 0; a list stops
// where the file ends, so it may hold fewer entries than its count announces.
struct LaunchFile {
  int version = 0;
  std::string main_class;   // "Class"
  std::string app_name;     // the name of the application's copy of java
  int max_heap_mb = 0;      // "jvmMem (old)"; 0 or less: no -Xmx
  int initial_heap_mb = 0;  // "jvmStack (old)"; 0 or less: no -Xms
  int64_t class_path_count = 0;
  std::vector<std::string> class_path;  // relative to the GU version folder
  int64_t extra_arg_count = 0;
  std::vector<std::string> extra_args;
  std::optional<std::string> compatibility_class;  // from version 3
  int app_option_count = 0;                        // from version 5
  std::vector<std::string> app_options;
};

// Reads the launch file at path front to back; nullopt when it cannot be opened or is no regular
// file (a FIFO or a device in its place must not hold the launch).
[[nodiscard]] std::optional<LaunchFile> ReadLaunchFile(const std::string& path);

// Reads up to count string fields of one label from file, one entry each. Stops early where the
// file ends: a count that runs past the end would only add empty entries, so a damaged count
// never spins through them.
std::vector<std::string> ReadEntries(FILE* file, int64_t count, const char* label);
