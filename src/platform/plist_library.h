// libplist for reading and writing property lists (a bundle's Info.plist), opened the first time
// one is read or written. Debian ships libplist only as a shared library, and a bundle must start
// on a machine that lacks it: without it, Info.plist keys read as absent (the bundle's name, a JRE
// bundle's CFBundleExecutable, which then falls back to the one file of Contents/MacOS). Internal
// to the platform layer.
#pragma once

#include <plist/plist.h>

namespace platform {
namespace detail {

struct PlistLibrary {
  decltype(&plist_from_memory) from_memory = nullptr;
  decltype(&plist_free) free = nullptr;
  decltype(&plist_get_node_type) get_node_type = nullptr;
  decltype(&plist_dict_get_item) dict_get_item = nullptr;
  decltype(&plist_get_string_ptr) get_string_ptr = nullptr;
  decltype(&plist_new_dict) new_dict = nullptr;
  decltype(&plist_new_string) new_string = nullptr;
  decltype(&plist_dict_set_item) dict_set_item = nullptr;
  decltype(&plist_to_xml) to_xml = nullptr;
  decltype(&plist_to_xml_free) to_xml_free = nullptr;
};

// The loaded library, or null when it cannot be loaded (one system-log line, the first time).
// Loaded once; any thread.
const PlistLibrary* LoadPlist();

}  // namespace detail
}  // namespace platform
