/*
 * Converts window geometries to and from JSON and keeps them in a file that is read once at
 * construction. Reading is forgiving: an entry that breaks a rule is skipped while its neighbours
 * survive. Each put() updates the map, then writes all of it out again, under the same mutex that
 * get() takes.
 */
#include "shell/window_state.h"

#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "logging/log.h"

namespace tolvarek_desktop::shell {

namespace {

// Wider than any real screen set-up, narrow enough that GTK never sees absurd numbers.
constexpr long long kMaxExtent = 100000;

// The range check runs on the wide type, before the cast to int. Only JSON integers pass: 800 is
// taken, 800.0 and "800" count as absent.
std::optional<int> read_int(const nlohmann::json& obj, const char* key, long long lo, long long hi) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  long long v = it->get<long long>();
  if (v < lo || v > hi) return std::nullopt;
  return static_cast<int>(v);
}

// Width and height are required, so one of them missing or out of range (0, or 100001) rejects the
// entry. A bad position or flag only falls back to its default.
std::optional<WindowGeometry> read_geometry(const nlohmann::json& obj) {
  if (!obj.is_object()) return std::nullopt;
  WindowGeometry g;
  auto w = read_int(obj, "width", 1, kMaxExtent);
  auto h = read_int(obj, "height", 1, kMaxExtent);
  if (!w || !h) return std::nullopt;
  g.width = *w;
  g.height = *h;
  g.x = read_int(obj, "x", -kMaxExtent, kMaxExtent);
  g.y = read_int(obj, "y", -kMaxExtent, kMaxExtent);
  if (!g.x || !g.y) g.x = g.y = std::nullopt;  // half a position is no position
  auto m = obj.find("maximized");
  g.maximized = m != obj.end() && m->is_boolean() && m->get<bool>();
  return g;
}

}  // namespace

std::map<std::string, WindowGeometry> parse_window_states(std::string_view text) {
  std::map<std::string, WindowGeometry> out;
  // With exceptions turned off, malformed text yields a discarded value, which is no object and so
  // ends in the empty map.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return out;
  for (auto& [label, value] : doc.items()) {
    if (auto g = read_geometry(value)) out[label] = *g;
  }
  return out;
}

std::string serialize_window_states(const std::map<std::string, WindowGeometry>& states) {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [label, g] : states) {
    nlohmann::json e = {{"width", g.width}, {"height", g.height}, {"maximized", g.maximized}};
    if (g.x && g.y) {
      e["x"] = *g.x;
      e["y"] = *g.y;
    }
    doc[label] = std::move(e);
  }
  return doc.dump(2) + "\n";
}

WindowStateStore::WindowStateStore(std::string path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  states_ = parse_window_states(text);
  if (states_.empty() && !text.empty()) {
    TLOG_WARN("shell.window_state", "ignoring unreadable window state file", {"path", path_});
  }
}

std::optional<WindowGeometry> WindowStateStore::get(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> WindowStateStore::put(const std::string& label, const WindowGeometry& geometry) {
  // Held through the rename as well, since concurrent saves would write to the same temporary
  // file.
  std::lock_guard lock(mutex_);
  // Stays in memory even if writing fails below, so the next successful save includes it.
  states_[label] = geometry;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path target(path_);
  fs::create_directories(target.parent_path(), ec);
  if (ec) return ec.message();
  fs::path tmp = target;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << serialize_window_states(states_);
    // Flushing first makes buffered write errors show in the check; the block then closes the
    // stream before the rename.
    out.flush();
    if (!out) return "cannot write " + tmp.string();
  }
  fs::rename(tmp, target, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

}  // namespace tolvarek_desktop::shell
