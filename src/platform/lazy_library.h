// System libraries that only some runs need, opened on first use instead of at process start.
// On macOS the services behind the platform layer come with the system and are mapped anyway;
// here each one (libcurl for downloads, the display library for a window on screen, libpng for
// PNG files) would otherwise be linked into the executable, and the dynamic loader would map and
// bind it and its dependencies before main on every run, also on the common run that only launches
// what is installed. Internal to the platform layer.
//
// Each user keeps one small table of typed function pointers, filled once under std::call_once:
//
//   LazyLibrary library("libpng16.so.16");
//   library.bind(&table.image_free, "png_image_free");
//   ...
//   bool usable = library.finish("PNG images cannot be read or written");
//
// A library that loads stays loaded for the life of the process (its code may be running on any
// thread until the process ends); one that fails to load or lacks a symbol is closed again and
// never retried.
#pragma once

#include <string>

namespace platform {

class LazyLibrary {
 public:
  // Opens the library by its file name (the ABI version the code was compiled against, e.g.
  // "libcurl.so.4") through the dynamic loader's ordinary search. Any thread.
  explicit LazyLibrary(const char* file_name);

  // Closes the library unless finish() found it complete.
  ~LazyLibrary();

  // Resolves one symbol into the slot, whose type is the symbol's own function pointer type
  // (decltype(&png_image_free)). A symbol that is missing leaves the slot null and makes
  // finish() fail.
  template <typename Function>
  void bind(Function* slot, const char* symbol) {
    *slot = reinterpret_cast<Function>(lookup(symbol));
  }

  // True when the library was opened and every bound symbol was found; the library then stays
  // loaded. Otherwise writes one system-log line: "Cannot load <file>: <reason>; <consequence>",
  // where the reason is the loader's message or the first missing symbol, and returns false.
  [[nodiscard]] bool finish(const char* consequence);

  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

 private:
  void* lookup(const char* symbol);

  std::string file_name_;
  void* handle_ = nullptr;
  std::string failure_;  // empty while nothing went wrong
  bool keep_ = false;
};

}  // namespace platform
