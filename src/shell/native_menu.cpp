/*
 * Turns the menu model into GTK widgets and sends each activation to one of two callbacks. Every
 * clickable item carries its own heap-allocated copy of the callback and of the string to pass, so
 * the model and the caller's function objects need not outlive the build. GTK frees that copy
 * together with the signal connection.
 */
#include "shell/native_menu.h"

#include <webkit2/webkit2.h>

#include <memory>

namespace tolvarek_desktop::shell {

namespace {

struct Activation {
  std::function<void(const std::string&)> callback;
  std::string value;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* a = static_cast<Activation*>(data);
  // Copy first: the callback may replace the menu and so free this activation.
  auto callback = a->callback;
  std::string value = a->value;
  callback(value);
}

// The destroy notifier ties the new Activation to the handler: it is deleted when the handler is
// disconnected, which also happens when the item is destroyed. Nothing else may delete it.
void connect(GtkWidget* item, std::function<void(const std::string&)> callback, std::string value) {
  auto* a = new Activation{std::move(callback), std::move(value)};
  g_signal_connect_data(
      item, "activate", G_CALLBACK(on_activate), a, [](gpointer p, GClosure*) { delete static_cast<Activation*>(p); },
      GConnectFlags(0));
}

}  // namespace

// The comparison is case-sensitive, and the caller must be ready for nullptr on any other action.
const char* editing_command_for(const std::string& action) {
  if (action == "undo") return WEBKIT_EDITING_COMMAND_UNDO;
  if (action == "redo") return WEBKIT_EDITING_COMMAND_REDO;
  if (action == "cut") return WEBKIT_EDITING_COMMAND_CUT;
  if (action == "copy") return WEBKIT_EDITING_COMMAND_COPY;
  if (action == "paste") return WEBKIT_EDITING_COMMAND_PASTE;
  if (action == "select_all") return WEBKIT_EDITING_COMMAND_SELECT_ALL;
  return nullptr;
}

// The bar comes back with a floating reference, which the container it is added to takes over.
GtkWidget* build_menu_bar(const std::vector<menu::Menu>& menus, std::function<void(const std::string&)> on_item,
                          std::function<void(const std::string&)> on_edit) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const menu::Menu& m : menus) {
    GtkWidget* top = gtk_menu_item_new_with_label(m.label.c_str());
    GtkWidget* sub = gtk_menu_new();
    for (const menu::MenuItem& entry : m.items) {
      GtkWidget* item = nullptr;
      switch (entry.kind) {
        case menu::MenuItem::Kind::Separator: item = gtk_separator_menu_item_new(); break;
        case menu::MenuItem::Kind::Item:
          item = gtk_menu_item_new_with_label(entry.label.c_str());
          connect(item, on_item, entry.id);
          break;
        case menu::MenuItem::Kind::Predefined:
          item = gtk_menu_item_new_with_label(entry.label.c_str());
          connect(item, on_edit, entry.predefined);
          break;
      }
      // The identifier wins as widget name; an item without one, such as a predefined "copy", is
      // named after its action.
      gtk_widget_set_name(item, entry.id.empty() ? entry.predefined.c_str() : entry.id.c_str());
      gtk_menu_shell_append(GTK_MENU_SHELL(sub), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

}  // namespace tolvarek_desktop::shell
