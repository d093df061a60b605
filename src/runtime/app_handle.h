#pragma once

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace tolvarek_desktop::runtime {

// What the backend may ask of the desktop shell. The GTK shell implements it; tests use
// recording fakes. Every method may be called from any thread: the shell hops to its main
// thread itself.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to the page ("menu://about", "deep-link://new-url", ...).
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;

  // Opens a URL (https:, mailto:, file:) with the desktop's default handler. Empty result on
  // success, else the opener's error text.
  virtual std::optional<std::string> open_url(const std::string& url) = 0;

  // Path resolver: the application's data and configuration directories (not created here).
  virtual std::string app_data_dir() const = 0;
  virtual std::string app_config_dir() const = 0;

  // Rebuilds the native menu in the given language ("fr" or "en").
  virtual void rebuild_menu(const std::string& locale) = 0;

  // The user's home folder, or nothing when it cannot be determined.
  virtual std::optional<std::string> home_dir() const {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    return std::string(home);
  }
  // The system temporary folder.
  virtual std::string temp_dir() const {
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    return ec ? std::string("/tmp") : tmp.string();
  }
  // The native dialog for choosing one folder, starting in `start_dir`; waits for its one answer:
  // the chosen folder, or an inner nothing when the user cancels. The outer nothing means the
  // dialog ended without answering (or there is no desktop to show it).
  virtual std::optional<std::optional<std::string>> pick_folder(const std::string& start_dir) {
    (void)start_dir;
    return std::nullopt;
  }
  // Further windows that show an external page (the account portal), identified by a label.
  struct WebWindow {
    std::string label;
    std::string url;
    std::string title;
    int width = 560;
    int height = 760;
    bool resizable = false;
    bool centered = true;
    // Asked on the shell's main thread before each navigation and new-window request of the page;
    // false refuses it. Must not block.
    std::function<bool(const std::string& target)> allow_navigation;
  };
  virtual bool find_window(const std::string& label) {
    (void)label;
    return false;
  }
  virtual void focus_window(const std::string& label) { (void)label; }
  // Empty on success, else the shell's error text.
  virtual std::optional<std::string> create_web_window(const WebWindow& window) {
    (void)window;
    return std::string("this shell cannot open windows");
  }
};

}  // namespace tolvarek_desktop::runtime
