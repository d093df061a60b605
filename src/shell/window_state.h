#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolvarek_desktop::shell {

// Size, position and maximized flag of one window, as saved between runs. The size is the last
// size the window had while not maximized, so restoring from maximized gives it back.
struct WindowGeometry {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;

  bool operator==(const WindowGeometry&) const = default;
};

// File name of the saved states in the application's configuration directory.
inline constexpr std::string_view kWindowStateFileName = "window-state.json";

// {"main": {"width": 1280, "height": 800, "x": 10, "y": 20, "maximized": false}, ...}. Entries
// that are not a valid geometry are skipped; text that is no JSON object gives an empty map.
std::map<std::string, WindowGeometry> parse_window_states(std::string_view text);
std::string serialize_window_states(const std::map<std::string, WindowGeometry>& states);

// The saved states of every window, read once and rewritten whole on each save. A missing or
// damaged file only means that nothing is restored. Thread-safe.
class WindowStateStore {
 public:
  explicit WindowStateStore(std::string path);

  std::optional<WindowGeometry> get(const std::string& label) const;

  // Records the geometry and rewrites the file (through a temporary file and a rename, so a crash
  // never leaves half a file). Creates the directory when missing. Empty on success, else the
  // error text.
  std::optional<std::string> put(const std::string& label, const WindowGeometry& geometry);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  mutable std::mutex mutex_;
  std::map<std::string, WindowGeometry> states_;
};

}  // namespace tolvarek_desktop::shell
