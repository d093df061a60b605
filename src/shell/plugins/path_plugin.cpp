/*
 * Turns the interface's directory numbers into paths and normalises paths as plain text. The
 * helpers read the environment, the user-dirs.dirs file and /proc, and give nullopt when they find
 * no usable value; resolve_base_directory picks one source per number and turns an empty result
 * into an error text in one place at its end. Nothing is cached here, so each request sees the
 * current environment and file, and this code does not check that a directory exists.
 */
#include "shell/plugins/path_plugin.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "runtime/env.h"

namespace tolvarek_desktop::shell {

namespace {

std::optional<std::string> absolute_env(const char* name) {
  auto v = runtime::non_empty_text_env(name);
  // front() relies on non_empty_text_env giving no empty string.
  if (!v || v->front() != '/') return std::nullopt;
  return v;
}

std::optional<std::string> home_dir() { return absolute_env("HOME"); }

std::optional<std::string> under_home(const char* rel) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return join_paths({*home, rel});
}

std::optional<std::string> xdg_or(const char* var, const char* home_rel) {
  if (auto v = absolute_env(var)) return v;
  return under_home(home_rel);
}

// One entry of ~/.config/user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents".
std::optional<std::string> user_dir(const char* key) {
  // The environment wins over the file, which is then not opened.
  if (auto v = absolute_env(key)) return v;
  auto config = xdg_or("XDG_CONFIG_HOME", ".config");
  auto home = home_dir();
  if (!config || !home) return std::nullopt;
  // If the file cannot be opened, the loop below runs zero times and the directory counts as
  // unknown.
  std::ifstream in(*config + "/user-dirs.dirs");
  std::string line;
  const std::string prefix = std::string(key) + "=\"";
  while (std::getline(in, line)) {
    // The prefix includes the equals sign and opening quote, so a longer key cannot match. A match
    // also means the line is not empty, which back() needs.
    if (line.rfind(prefix, 0) != 0 || line.back() != '"') continue;
    // For a line that is just the prefix, the count wraps round to npos and substr yields an empty
    // value, which is refused below.
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // With home "/home/u", "$HOME/Documents" loses its first five characters and becomes
    // "/home/u/Documents".
    if (value.rfind("$HOME", 0) == 0) value = *home + value.substr(5);
    if (value.empty() || value.front() != '/') return std::nullopt;
    // Joining with "." normalises the value and drops a trailing slash, so "/home/u/" and
    // "/home/u" compare equal below.
    value = join_paths({value, "."});
    // "$HOME/" alone means the directory is disabled.
    if (value == join_paths({*home, "."})) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::optional<std::string> executable_dir() {
  std::error_code ec;
  // The error_code overload reports a failed read as a value instead of throwing.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path().string();
}

}  // namespace

std::string join_paths(const std::vector<std::string>& parts) {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += "/";
    joined += parts[i];
  }
  bool absolute = !joined.empty() && joined.front() == '/';
  // Just the end of the last part counts: {"a", "b/"} gives "a/b/", while {"a/", ""} gives "a".
  bool trailing = !parts.empty() && !parts.back().empty() && parts.back().back() == '/' && joined.size() > 1;
  std::vector<std::string> stack;
  size_t pos = 0;
  // Each pass sets `pos` one past the separator, or to size() + 1 after the last segment, which
  // ends the loop. The "<=" admits one more pass for an empty segment after a final "/".
  while (pos <= joined.size()) {
    size_t next = joined.find('/', pos);
    if (next == std::string::npos) next = joined.size();
    std::string seg = joined.substr(pos, next - pos);
    pos = next + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // With nothing left to remove, ".." is dropped: "/.." gives "/" and "../a" gives "a".
      // Symbolic links are not considered.
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    stack.push_back(std::move(seg));
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < stack.size(); ++i) {
    if (i) out += "/";
    out += stack[i];
  }
  if (trailing && !stack.empty()) out += "/";
  if (out.empty()) return ".";
  return out;
}

DirectoryResult resolve_base_directory(int directory, const runtime::AppHandle& app, const std::string& identifier) {
  std::optional<std::string> p;
  auto data_home = [] { return xdg_or("XDG_DATA_HOME", ".local/share"); };
  // The enum's underlying type is int, so casting an unlisted number is well defined and it lands
  // in `default`.
  switch (static_cast<BaseDirectory>(directory)) {
    case BaseDirectory::Audio: p = user_dir("XDG_MUSIC_DIR"); break;
    case BaseDirectory::Cache: p = xdg_or("XDG_CACHE_HOME", ".cache"); break;
    case BaseDirectory::Config: p = xdg_or("XDG_CONFIG_HOME", ".config"); break;
    case BaseDirectory::Data:
    case BaseDirectory::LocalData: p = data_home(); break;
    case BaseDirectory::Document: p = user_dir("XDG_DOCUMENTS_DIR"); break;
    case BaseDirectory::Download: p = user_dir("XDG_DOWNLOAD_DIR"); break;
    case BaseDirectory::Picture: p = user_dir("XDG_PICTURES_DIR"); break;
    case BaseDirectory::Public: p = user_dir("XDG_PUBLICSHARE_DIR"); break;
    case BaseDirectory::Video: p = user_dir("XDG_VIDEOS_DIR"); break;
    case BaseDirectory::Desktop: p = user_dir("XDG_DESKTOP_DIR"); break;
    case BaseDirectory::Template: p = user_dir("XDG_TEMPLATES_DIR"); break;
    case BaseDirectory::Resource: p = executable_dir(); break;
    case BaseDirectory::Temp: p = absolute_env("TMPDIR").value_or("/tmp"); break;
    case BaseDirectory::AppConfig: p = app.app_config_dir(); break;
    case BaseDirectory::AppData:
    case BaseDirectory::AppLocalData: p = app.app_data_dir(); break;
    case BaseDirectory::AppCache:
      if (auto c = xdg_or("XDG_CACHE_HOME", ".cache")) p = join_paths({*c, identifier});
      break;
    case BaseDirectory::AppLog: p = join_paths({app.app_data_dir(), "logs"}); break;
    case BaseDirectory::Executable:
      // Without XDG_BIN_HOME, a data home of "/home/u/.local/share" joined with "../bin" gives
      // "/home/u/.local/bin".
      if (auto b = absolute_env("XDG_BIN_HOME")) p = b;
      else if (auto d = data_home()) p = join_paths({*d, "../bin"});
      break;
    case BaseDirectory::Font:
      if (auto d = data_home()) p = join_paths({*d, "fonts"});
      break;
    case BaseDirectory::Home: p = home_dir(); break;
    case BaseDirectory::Runtime: p = absolute_env("XDG_RUNTIME_DIR"); break;
    default: return {std::nullopt, "unknown base directory: " + std::to_string(directory)};
  }
  if (!p || p->empty()) return {std::nullopt, "unknown path"};
  return {p, {}};
}

}  // namespace tolvarek_desktop::shell
