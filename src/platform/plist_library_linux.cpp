#include "platform/plist_library.h"

#include <mutex>

#include "platform/lazy_library.h"

namespace platform {
namespace detail {

const PlistLibrary* LoadPlist() {
  static PlistLibrary plist;
  static bool usable = false;
  static std::once_flag once;
  std::call_once(once, [] {
    // The ABI of libplist 2.x, whose header we are compiled against.
    LazyLibrary library("libplist-2.0.so.3");
    library.bind(&plist.from_memory, "plist_from_memory");
    library.bind(&plist.free, "plist_free");
    library.bind(&plist.get_node_type, "plist_get_node_type");
    library.bind(&plist.dict_get_item, "plist_dict_get_item");
    library.bind(&plist.get_string_ptr, "plist_get_string_ptr");
    library.bind(&plist.new_dict, "plist_new_dict");
    library.bind(&plist.new_string, "plist_new_string");
    library.bind(&plist.dict_set_item, "plist_dict_set_item");
    library.bind(&plist.to_xml, "plist_to_xml");
    library.bind(&plist.to_xml_free, "plist_to_xml_free");
    usable = library.finish("property lists cannot be read or written");
  });
  return usable ? &plist : nullptr;
}

}  // namespace detail
}  // namespace platform
