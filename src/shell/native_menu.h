#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "menu/menu_model.h"

namespace tolvarek_desktop::shell {

// A GtkMenuBar for the menu model. Choosing an item calls `on_item` with its identifier; a
// predefined edit item calls `on_edit` with its action ("undo", "copy", ...). No accelerators,
// icons or check marks: the web view keeps the standard editing shortcuts.
GtkWidget* build_menu_bar(const std::vector<menu::Menu>& menus, std::function<void(const std::string&)> on_item,
                          std::function<void(const std::string&)> on_edit);

// The WebKit editing command of a predefined edit action, or nullptr.
const char* editing_command_for(const std::string& action);

}  // namespace tolvarek_desktop::shell
