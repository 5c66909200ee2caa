/*
 * Turns a launch file into a LaunchFile by reading its fields once, front to back. Position alone
 * tells the fields apart, so ReadLaunchFile makes a read call for each one, including those whose
 * value it drops, and leaves the counted lists to ReadEntries.
 */
#include "extractor/launch_file.h"

#include "archive/record_stream.h"
#include "platform/unique_fd.h"
#include "util/folder.h"
#include "util/helpers.h"

std::vector<std::string> ReadEntries(FILE* file, int64_t count, const char* label) {
  std::vector<std::string> entries;
  for (int64_t i = 0; i < count; ++i) {
    std::string entry = ReadString(file, label);
    // A field the file no longer holds reads as "": the end, not an entry.
    if (entry.empty() && feof(file)) break;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<LaunchFile> ReadLaunchFile(const std::string& path) {
  platform::UniqueFd fd = OpenRegularPath(path);
  FilePtr launch_file(fd ? fdopen(fd.get(), "rb") : nullptr);
  if (!launch_file) return std::nullopt;
  // The stream owns the descriptor from here on. Until fdopen has succeeded, fd keeps it, so the
  // early return above still closes it.
  fd.release();
  FILE* lf = launch_file.get();
  LaunchFile file;
  file.version = static_cast<int>(ReadLong(lf, "LaunchFile VER"));
  file.main_class = ReadString(lf, "Class");
  ReadString(lf, "Class OnUpdate");
  file.app_name = ReadString(lf, "App Name");
  ReadString(lf, "OS ICNS");
  (void)ReadFlag(lf, "URL Required");  // a field the launch reads past
  file.max_heap_mb = static_cast<int>(ReadLong(lf, "jvmMem (old)"));
  file.initial_heap_mb = static_cast<int>(ReadLong(lf, "jvmStack (old)"));
  file.class_path_count = ReadLong(lf, "Classpath Count");
  file.class_path = ReadEntries(lf, file.class_path_count, "Classpath Entry");
  file.extra_arg_count = ReadLong(lf, "Extra Args Count");
  file.extra_args = ReadEntries(lf, file.extra_arg_count, "Extra Args Entry");
  // Later versions only append fields, so the tests build on each other: a version 4 file gets
  // this read and the next two, but no option count.
  if (file.version >= 3) file.compatibility_class = ReadString(lf, "Main Class JRECompatibility");
  if (file.version >= 4) {
    ReadString(lf, "Main Class PostInstall");
    ReadString(lf, "Main Class PreUninstall");
  }
  if (file.version >= 5) {
    file.app_option_count = static_cast<int>(ReadLong(lf, "App JVM Option Count"));
    file.app_options = ReadEntries(lf, file.app_option_count, "App JVM Option Entry");
  }
  if (file.version >= 6) (void)ReadFlag(lf, "Must Fork");  // read past, as the fields above
  return file;
}
