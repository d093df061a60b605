/*
 * Turns environment variables and launch arguments into start-up choices. The two rules write
 * defaults into the process environment with setenv, which must not race with other threads
 * reading it, so they run before threads start. The remaining functions change nothing and return
 * a value, a default or nullopt.
 */
#include "shell/startup_env.h"

#include <cctype>
#include <cstdlib>

#include "database/vault_paths.h"
#include "runtime/env.h"

namespace tolvarek_desktop::shell {

void apply_dmabuf_renderer_rule() {
  // Overwriting is on because a value that is not valid text also lands here and would otherwise
  // stay.
  if (!runtime::text_env("WEBKIT_DISABLE_DMABUF_RENDERER")) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
}

void apply_script_engine_rule() {
  for (const char* name : kScriptEngineTierVariables) {
    if (!runtime::text_env(name)) setenv(name, "10000", 1);
  }
}

std::string database_path_from_env() {
  if (auto v = runtime::non_empty_text_env("VANDRELIX_DB_PATH")) return *v;
  return std::string(db::kDefaultDatabaseFileName);
}

std::optional<std::string> automation_pick_folder_from_env(bool automation) {
  if (!automation) return std::nullopt;
  return runtime::non_empty_text_env("TOLVAREK_AUTOMATION_PICK_FOLDER");
}

std::optional<std::string> automation_pick_file_from_env(bool automation) {
  if (!automation) return std::nullopt;
  return runtime::non_empty_text_env("TOLVAREK_AUTOMATION_PICK_FILE");
}

bool url_has_scheme(std::string_view url, std::string_view scheme) {
  // The strict size check guarantees that the colon's index exists: for scheme "tel", "tel:1" has
  // ':' at index 3, while "telx:1" has 'x' there and is refused.
  if (scheme.empty() || url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != std::tolower(static_cast<unsigned char>(scheme[i])))
      return false;
  }
  return true;
}

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args, std::string_view scheme) {
  if (args.size() != 2) return std::nullopt;
  const std::string& link = args[1];
  if (!url_has_scheme(link, scheme) || !runtime::is_valid_utf8(link)) return std::nullopt;
  // A URL never holds white space or control characters; such an argument is no link.
  for (unsigned char c : link) {
    // Bytes above 0x7f pass, since the link is already known to be valid UTF-8.
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  return link;
}

}  // namespace tolvarek_desktop::shell
