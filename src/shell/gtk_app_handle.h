#pragma once

#include "runtime/app_handle.h"

namespace tolvarek_desktop::shell {

class GtkShell;

// The backend's view of the GTK shell. Callable from any thread: work on windows and web views
// hops to the main thread without waiting for it.
class GtkAppHandle final : public runtime::AppHandle {
 public:
  explicit GtkAppHandle(GtkShell& shell) : shell_(shell) {}

  void emit(const std::string& event, const nlohmann::json& payload) override;
  std::optional<std::string> open_url(const std::string& url) override;
  std::string app_data_dir() const override;
  std::string app_config_dir() const override;
  void rebuild_menu(const std::string& locale) override;
  std::optional<std::string> home_dir() const override;
  std::string temp_dir() const override;
  std::optional<std::optional<std::string>> pick_folder(const std::string& start_dir) override;

 private:
  GtkShell& shell_;
};

}  // namespace tolvarek_desktop::shell
