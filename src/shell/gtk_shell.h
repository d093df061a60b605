#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/setup_hook.h"
#include "commands/dispatcher.h"
#include "menu/menu_model.h"
#include "shell/app_config.h"
#include "shell/app_paths.h"
#include "shell/asset_resolver.h"
#include "shell/event_hub.h"
#include "shell/ipc_bridge.h"
#include "shell/plugin_router.h"
#include "shell/web_windows.h"
#include "shell/window_state.h"

namespace tolvarek_desktop::shell {

class GtkAppHandle;

// Marks the moment start-up began; the "first paint" log line reports the time since then.
void note_process_start();

struct ShellOptions {
  // WebDriver control: the window "main" is made when the automation session asks for a view.
  bool automation = false;
  // Under automation only: the folder that answers every folder picker of the page at once, so a
  // test can drive exports without a desktop dialog (TOLVAREK_AUTOMATION_PICK_FOLDER).
  std::optional<std::string> automation_pick_folder;
  // Likewise the file that answers every picker of one file to open (TOLVAREK_AUTOMATION_PICK_FILE).
  std::optional<std::string> automation_pick_file;
  // The window's page starts loading before the application registers on the session bus, so the
  // web process starts meanwhile. Off when another instance is known to run: this launch only
  // hands its arguments over.
  bool start_page_early = false;
  // The instance that holds the application's name does not answer (stopped, hung, or ending
  // after a kill): this launch runs as the only instance, without asking the bus for the name,
  // instead of waiting on a hand-over that never comes.
  bool not_unique = false;
};

// The desktop shell: one GtkApplication (single instance through D-Bus), the window "main" with
// its native menu and web view, the app scheme, the IPC bridge and the shell's own plug-ins.
// Everything GTK happens on the main thread; commands run on the command pool.
class GtkShell {
 public:
  GtkShell(AppContext context, AppPaths paths, SetupHandover handover, ShellOptions options);
  ~GtkShell();
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Runs the event loop; returns the process's exit status. A second instance hands its
  // arguments to the running one and returns 0.
  int run(int argc, char** argv);

  runtime::AppHandle& handle();
  const AppContext& context() const { return context_; }
  const AppPaths& paths() const { return paths_; }
  EventHub& events() { return events_; }

  // Main thread only.
  void deliver(const std::vector<EventHub::Delivery>& deliveries);
  void install_menu(const menu::MenuLabels& labels);
  void quit();
  GtkWindow* window_by_label(const std::string& label) const;
  // The windows on external pages; absent before the event loop runs.
  WebWindows* web_windows() { return web_windows_.get(); }

  // The links received through the deep-link plug-in (first launch or hand-over). Any thread.
  std::optional<std::vector<std::string>> current_deep_links() const;

 private:
  struct ShellWindow;
  friend struct ShellCallbacks;

  void on_first_launch(const std::vector<std::string>& args);
  void on_second_launch(const std::vector<std::string>& args);
  void register_native_plugins();
  void ensure_web_context();
  std::unique_ptr<ShellWindow> start_page(const std::string& label, bool automation);
  WebKitWebView* create_window(const std::string& label, bool automation);
  GtkWidget* make_menu_bar(ShellWindow* window);
  void schedule_state_save(ShellWindow* window);
  void save_state_now(ShellWindow* window);
  void restore_state(ShellWindow* window);
  void forget_window(ShellWindow* window);
  void record_deep_link(const std::string& link);

  AppContext context_;
  AppPaths paths_;
  std::optional<SetupHandover> handover_;
  ShellOptions options_;
  AssetResolver assets_;
  PluginRouter router_;
  EventHub events_;
  WindowStateStore window_state_;
  std::unique_ptr<GtkAppHandle> handle_;
  std::unique_ptr<WebWindows> web_windows_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
  std::unique_ptr<IpcBridge> bridge_;
  std::atomic<std::shared_ptr<AppState>> state_;
  std::optional<services::AccountService> account_;

  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  // The page of the window "main", loading before the window exists (see start_page_early).
  std::unique_ptr<ShellWindow> early_page_;
  const menu::MenuLabels* labels_ = nullptr;
  bool launched_ = false;
  bool holding_ = false;
  int automation_windows_ = 0;
  std::optional<int> exit_status_;
  bool restart_requested_ = false;
  bool first_paint_logged_ = false;
  bool first_form_logged_ = false;

  mutable std::mutex deep_link_mutex_;
  std::optional<std::vector<std::string>> deep_links_;
};

}  // namespace tolvarek_desktop::shell
