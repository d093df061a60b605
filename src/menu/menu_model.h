#pragma once

#include <string>
#include <vector>

namespace tolvarek_desktop::menu {

// The texts of the native menu in one language.
struct MenuLabels {
  const char* file_menu;
  const char* preferences;
  const char* quit;
  const char* edit_menu;
  const char* undo;
  const char* redo;
  const char* cut;
  const char* copy;
  const char* paste;
  const char* select_all;
  const char* help_menu;
  const char* about;
  const char* check_updates;
  const char* contact_support;
  const char* export_diagnostics;
  const char* privacy;
  const char* open_source_licenses;
};

extern const MenuLabels kFrenchLabels;
extern const MenuLabels kEnglishLabels;

// One entry of a menu. `id` is empty for separators and for the predefined edit items, which
// carry their standard action in `predefined` ("undo", "redo", "cut", "copy", "paste", "select_all").
struct MenuItem {
  enum class Kind { Item, Separator, Predefined };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  std::string predefined;
};

struct Menu {
  std::string label;
  std::vector<MenuItem> items;
};

// The File, Edit and Help menus with the given labels, in order.
std::vector<Menu> build_windows_linux_menu(const MenuLabels& labels);

// French when the application's locale (else LANG) lower-cased begins with "fr", or neither is set.
bool should_use_french_labels();

}  // namespace tolvarek_desktop::menu
