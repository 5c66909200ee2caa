// Menus and nib files. The application's main menu is a tree of items, each with a title and an
// optional submenu; the first item's submenu is the application menu ("About <name>", "Quit
// <name>", ...). A nib file describes such a menu; loading one with the application as its owner
// installs its main menu. Menu titles in a nib carry an object placeholder where the application
// name goes, filled in with FormatWithObject.
//
// There are no nib files on this platform (the system Java framework that ships the default
// one does not exist here), so LoadNibFile finds nothing and the main menu stays as it was.
//
// Thread: the main menu belongs to the main thread; every function here except FormatWithObject
// is called there only.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {

class Application;
struct MenuItem;

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

struct MenuItem {
  std::string title;
  std::unique_ptr<Menu> submenu;  // none for a plain item
};

// The application's main menu, or nullptr when none is installed. Owned by this module.
Menu* MainMenu();

// Installs menu as the main menu (nullptr removes it); the previous one is released.
void SetMainMenu(std::unique_ptr<Menu> menu);

// Loads the nib file at path with owner as its "NSOwner", installing the menus it holds. Returns
// false, with *error saying why, when the file is missing or cannot be read as a nib; nothing is
// changed then. On this platform no file can be read as a nib.
[[nodiscard]] bool LoadNibFile(const std::string& path, Application* owner, std::string* error);

// The text that format gives with object as its one object argument, the way the system's string
// formatting does it: the first "%@" becomes object and "%%" becomes "%". Everything else is kept
// as written, including further "%@" (there is no second argument for them), other conversions
// and a "%" at the very end, so a title can never read an argument that is not there. Any thread.
std::string FormatWithObject(const std::string& format, const std::string& object);

}  // namespace platform
