/*
 * Carries out the backend's requests on the shell: events, menus, folder choice, directories and
 * windows. emit, rebuild_menu and pick_folder hand the part that needs GTK to run_on_main; the
 * first two need no result from it, while pick_folder waits for the answer. The functions queued
 * by emit and rebuild_menu hold a plain pointer to the shell, so the shell must outlive them.
 */
#include "shell/gtk_app_handle.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "shell/gtk_shell.h"
#include "shell/main_thread.h"

namespace tolvarek_desktop::shell {

void GtkAppHandle::emit(const std::string& event, const nlohmann::json& payload) {
  // The listeners are chosen here, on the caller's thread; a subscription made before the main
  // thread runs the scripts does not get this event.
  auto deliveries = shell_.events().deliveries(event, payload);
  if (deliveries.empty()) {
    // Nobody listens: the payload is kept if the name was registered for holding and is dropped
    // otherwise.
    shell_.events().keep_if_held(event, payload);
    return;
  }
  GtkShell* shell = &shell_;
  run_on_main([shell, deliveries = std::move(deliveries)] { shell->deliver(deliveries); });
}

std::optional<std::string> GtkAppHandle::open_url(const std::string& url) {
  // GIO finds and starts the desktop's handler without touching GTK, so any thread may call.
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
  // Copied before the error is freed, since the message belongs to it.
  std::string text = error && error->message ? error->message : "cannot open the address";
  if (error) g_error_free(error);
  return text;
}

std::string GtkAppHandle::app_data_dir() const { return shell_.paths().data_dir; }

std::string GtkAppHandle::app_config_dir() const { return shell_.paths().config_dir; }

void GtkAppHandle::rebuild_menu(const std::string& locale) {
  // The labels are chosen now, on the caller's thread, so the menu installed last carries the
  // language its own call asked for.
  const menu::MenuLabels* labels = locale == "fr" ? &menu::kFrenchLabels : &menu::kEnglishLabels;
  GtkShell* shell = &shell_;
  run_on_main([shell, labels] { shell->install_menu(*labels); });
}

std::optional<std::string> GtkAppHandle::home_dir() const {
  const char* home = g_get_home_dir();
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::string(home);
}

std::string GtkAppHandle::temp_dir() const { return g_get_tmp_dir(); }

// An empty outer optional means the dialog was not shown, an empty inner one that no folder was
// chosen. On the main thread the wait would block the very loop that has to run the dialog, so
// that case returns at once.
std::optional<std::optional<std::string>> GtkAppHandle::pick_folder(const std::string& start_dir) {
  // The dialog lives on the main thread; the caller (a pool thread) waits for its one answer.
  if (on_main_thread()) return std::nullopt;
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  run_on_main([answer, start_dir] {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_dir.c_str());
    std::optional<std::string> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        chosen = std::string(name);
        g_free(name);
      }
    }
    gtk_widget_destroy(dialog);
    answer->set_value(std::move(chosen));
  });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

bool GtkAppHandle::find_window(const std::string& label) {
  // web_windows() can be null, and then no label is known.
  WebWindows* windows = shell_.web_windows();
  return windows && windows->has(label);
}

void GtkAppHandle::focus_window(const std::string& label) {
  if (WebWindows* windows = shell_.web_windows()) windows->focus(label);
}

std::optional<std::string> GtkAppHandle::create_web_window(const WebWindow& window) {
  WebWindows* windows = shell_.web_windows();
  if (!windows) return std::string("the window system is not running");
  return windows->create(window);
}

}  // namespace tolvarek_desktop::shell
