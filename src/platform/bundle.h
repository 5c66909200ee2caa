// Bundles: a folder with a fixed layout (Contents/Info.plist, Contents/MacOS/<executable>,
// Contents/Resources) that the system treats as one loadable unit. The JRE is installed as such a
// bundle (<JRE version folder>.plugin), and its executable is a link to one of the JRE's
// libraries; loading the bundle loads that library into the process. The information dictionary
// (Info.plist) may be an XML or a binary property list.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The text by which the system describes a file URL for path: "file://", the path with every
// byte outside letters, digits and -._~/!$&'()*+,;=:@ percent-encoded, and a closing "/" for a
// folder unless the path already ends in one. A relative path is made absolute first with the
// working directory. Never fails.
std::string FileURLDescription(const std::string& path, bool is_directory);

// The string stored under key in the top-level dictionary of a property list given as its bytes
// (XML or binary). nullopt when the bytes are no property list, the top level is no dictionary,
// the key is absent or its value is not a string.
[[nodiscard]] std::optional<std::string> PropertyListString(const std::string& plist_bytes,
                                                            const std::string& key);

// The XML property list whose top-level dictionary holds strings, each key with its text, in
// that order: the form in which a bundle's Info.plist is written. nullopt when property lists
// cannot be written here (on Linux, when libplist cannot be loaded).
[[nodiscard]] std::optional<std::string> PropertyListXml(
    const std::vector<std::pair<std::string, std::string>>& strings);

class Bundle {
 public:
  // A bundle object for the folder at path (kept as given). nullptr when path is not an existing
  // folder. Any thread.
  [[nodiscard]] static std::unique_ptr<Bundle> Create(const std::string& path);

  // The bundle that holds the running executable: the folder two levels above it when the
  // executable sits in <bundle>/Contents/MacOS, otherwise the executable's own folder. nullptr
  // when the executable's path cannot be read.
  [[nodiscard]] static std::unique_ptr<Bundle> Main();

  const std::string& path() const { return path_; }

  // The string under key in Contents/Info.plist; nullopt when the file is missing or unreadable
  // or PropertyListString finds nothing.
  [[nodiscard]] std::optional<std::string> InfoString(const std::string& key) const;

  // Contents/MacOS/<CFBundleExecutable of Info.plist> when Info.plist names one, otherwise the
  // only entry of Contents/MacOS. Empty, with *error set, when neither gives an existing file.
  [[nodiscard]] std::string ExecutablePath(std::string* error) const;

  // Loads the executable into the process (binding every symbol now, exporting its symbols to
  // later loads). Returns true when it is loaded, also when it already was; otherwise false with
  // *error saying why. The executable stays loaded after this object is destroyed, as with the
  // system's bundles: code that it exported may still be running.
  [[nodiscard]] bool LoadExecutable(std::string* error);
  bool IsExecutableLoaded() const { return executable_handle_ != nullptr; }

  // Contents/Resources/<name>.<type>, or Resources/<name>.<type> (the layout of a framework),
  // whichever exists first; empty when neither does.
  std::string PathForResource(const std::string& name, const std::string& type) const;

  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

 private:
  explicit Bundle(std::string path) : path_(std::move(path)) {}

  std::string path_;
  void* executable_handle_ = nullptr;  // dlopen handle, deliberately never closed
};

}  // namespace platform
