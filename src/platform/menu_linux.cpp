// The main menu as a plain tree kept by this module, and nib loading, which finds nothing to read
// here.
#include "platform/menu.h"

#include <sys/stat.h>

#include <utility>

namespace platform {
namespace {

std::unique_ptr<Menu>& MainMenuStorage() {
  static std::unique_ptr<Menu> main_menu;
  return main_menu;
}

}  // namespace

Menu* MainMenu() {
  return MainMenuStorage().get();
}

void SetMainMenu(std::unique_ptr<Menu> menu) {
  MainMenuStorage() = std::move(menu);
}

bool LoadNibFile(const std::string& path, Application* owner, std::string* error) {
  (void)owner;
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    if (error) *error = "no nib file at " + (path.empty() ? std::string("(no path)") : path);
    return false;
  }
  if (error) *error = "nib files cannot be read on this platform: " + path;
  return false;
}

}  // namespace platform
