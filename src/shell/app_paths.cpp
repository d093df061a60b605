/*
 * Works out where a user's data and configuration live. Both bases come from xdg_base, which turns
 * to home_dir when the XDG variable gives no absolute path; resolve_app_paths appends the
 * identifier to both or returns nothing.
 */
#include "shell/app_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "runtime/env.h"

namespace tolvarek_desktop::shell {

namespace {

std::optional<std::string> home_dir() {
  if (auto home = runtime::non_empty_text_env("HOME")) return home;
  // A service started without HOME still has an account entry.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. The
  // strings of entry point into buffer, hence the copy that is returned.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
      result->pw_dir[0] == '/' && runtime::is_valid_utf8(result->pw_dir)) {
    return std::string(result->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> xdg_base(const char* variable, const char* fallback_under_home) {
  if (auto v = runtime::non_empty_text_env(variable); v && v->front() == '/') return v;
  auto home = home_dir();
  if (!home) return std::nullopt;
  std::string base = *home;
  // A HOME of "/" gives "/.config", not "//.config".
  if (base.back() != '/') base += '/';
  return base + fallback_under_home;
}

}  // namespace

std::optional<std::string> user_data_home() { return xdg_base("XDG_DATA_HOME", ".local/share"); }
std::optional<std::string> user_config_home() { return xdg_base("XDG_CONFIG_HOME", ".config"); }

std::optional<AppPaths> resolve_app_paths(const std::string& identifier) {
  auto data = user_data_home();
  auto config = user_config_home();
  if (!data || !config) return std::nullopt;
  return AppPaths{*data + "/" + identifier, *config + "/" + identifier};
}

}  // namespace tolvarek_desktop::shell
