/*
 * Decides which commands a page may call and what they may act on. The table is built from a fixed
 * list of plug-in commands, each granted to local pages in the window "main". check_access looks a
 * call up in it and returns either a refusal text or the scopes gathered from the matching grants.
 * The shell and opener checks then compare a program or an address with those scopes. In both
 * stages a matching deny beats any allow.
 */
#include "shell/permissions.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "types/string_literal.h"

namespace tolvarek_desktop::shell {

namespace {

// `group` and each command are joined into a full name by build_permission_table: "dialog" and
// "open" give "plugin:dialog|open".
struct GroupCommands {
  const char* group;
  std::vector<const char*> commands;
};

// The commands granted to the window "main" by the default sets of its capability.
const std::vector<GroupCommands>& granted_commands() {
  // Built once, on the first call. A plug-in command that is not listed here gets no grant from
  // this list, so check_access refuses it even if a handler is registered; adding a name grants it
  // to the main window.
  static const std::vector<GroupCommands> kGranted = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"deep-link", {"get_current"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"execute"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                  "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                  "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                  "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                  "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                  "scale_factor",       "scene_identifier",   "theme",           "title"}},
      // The relaunch after an installed update.
      {"process", {"restart"}},
  };
  return kGranted;
}

// Joins the grant for "plugin:shell|execute" to its entry in command_scopes; both places must use
// the same number, or the command would arrive with no allowed programs.
constexpr int kShellScopeId = 1;

// substr clamps to the length of `s`, so a text shorter than the prefix compares unequal instead
// of reading past its end.
bool has_prefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The command must start with "plugin:", whose 7 characters are skipped: "plugin:opener|open_url"
// gives "opener". Without a '|' the whole remainder is returned.
std::string group_of(std::string_view command) {
  // "plugin:<group>|<command>"
  std::string_view rest = command.substr(7);
  return std::string(rest.substr(0, rest.find('|')));
}

// Used for grants and denials alike: a local-only entry does not apply to a remote page, whatever
// its window.
bool grant_matches(const Grant& g, const CallOrigin& origin) {
  if (g.local_only && !origin.local) return false;
  return glob_match(g.window_pattern, origin.window_label);
}

}  // namespace

// Flattens the scopes of all matching grants and the group's global scope into one list, so an
// entry from any of them is enough to allow.
std::vector<nlohmann::json> AccessScopes::allowed() const {
  std::vector<nlohmann::json> out;
  for (const auto& s : command) out.insert(out.end(), s.allow.begin(), s.allow.end());
  out.insert(out.end(), global.allow.begin(), global.allow.end());
  return out;
}

std::vector<nlohmann::json> AccessScopes::denied() const {
  std::vector<nlohmann::json> out;
  for (const auto& s : command) out.insert(out.end(), s.deny.begin(), s.deny.end());
  out.insert(out.end(), global.deny.begin(), global.deny.end());
  return out;
}

PermissionTable build_permission_table() {
  PermissionTable table;
  for (const auto& group : granted_commands()) {
    for (const char* cmd : group.commands) {
      std::string name = std::string("plugin:") + group.group + "|" + cmd;
      // Window pattern "main", local pages only, and no scope of its own.
      Grant grant{"main", true, std::nullopt};
      if (name == "plugin:shell|execute") grant.scope_id = kShellScopeId;
      table.allowed[name].push_back(grant);
    }
  }
  // A default set and the command's own allow permission both grant these.
  for (const char* name :
       {"plugin:dialog|open", "plugin:updater|check", "plugin:updater|download", "plugin:updater|install"}) {
    // Adds a second grant under the same name. check_access walks both, and since neither carries
    // a scope the outcome is the same as with one.
    table.allowed[name].push_back(Grant{"main", true, std::nullopt});
  }
  // check_shell_program compares "name" and "sidecar" only; "args" plays no part in that check.
  table.command_scopes[kShellScopeId].allow = {
      {{"name", "binaries/whisper"}, {"sidecar", true}, {"args", true}},
      {{"name", "binaries/llama"}, {"sidecar", true}, {"args", true}},
  };
  // Keyed by group rather than command, so these patterns reach every granted "opener" command
  // through the global scope.
  table.global_scopes["opener"].allow = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  return table;
}

std::string acl_refusal_text(std::string_view command) {
  return "Command " + tolvarek_types::quoted_prefix(command) + " not allowed by ACL";
}

bool glob_match(std::string_view pattern, std::string_view text) {
  return fnmatch(std::string(pattern).c_str(), std::string(text).c_str(), 0) == 0;
}

// The character right after the scheme must be ':'. With the scheme "app", "APP:index" is local
// but "apps:index" is not. The size test comes first because it keeps that index in range; an
// empty scheme matches nothing.
bool is_local_origin(std::string_view page_url, std::string_view scheme) {
  if (scheme.empty() || page_url.size() <= scheme.size() || page_url[scheme.size()] != ':') return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(page_url[i])) != std::tolower(static_cast<unsigned char>(scheme[i])))
      return false;
  }
  return true;
}

AccessDecision check_access(const PermissionTable& table, std::string_view command, const CallOrigin& origin) {
  AccessDecision decision;
  // Refusal is the starting state: an early return below refuses unless it has set `allowed` and
  // cleared this text.
  decision.refusal = acl_refusal_text(command);
  // Commands outside the plug-in namespace are not in the table; being called from a local page is
  // all they need, and they get no scopes.
  if (!has_prefix(command, "plugin:")) {
    decision.allowed = origin.local;
    if (decision.allowed) decision.refusal.clear();
    return decision;
  }
  if (command == kChannelTransportCommand) {
    decision.allowed = true;
    decision.refusal.clear();
    return decision;
  }
  const std::string name(command);
  // Looked up before the grants, so one matching denial settles the call.
  if (auto it = table.denied.find(name); it != table.denied.end()) {
    for (const auto& g : it->second)
      if (grant_matches(g, origin)) return decision;
  }
  auto it = table.allowed.find(name);
  if (it == table.allowed.end()) return decision;
  // A name in the table is not enough, as its grants may be for another window or for local pages
  // only. The loop does not stop at the first match, because each matching grant can add a scope.
  bool kept = false;
  for (const auto& g : it->second) {
    if (!grant_matches(g, origin)) continue;
    kept = true;
    if (g.scope_id) {
      // An identifier without an entry adds nothing: the call stays allowed but carries fewer
      // allowed entries.
      if (auto s = table.command_scopes.find(*g.scope_id); s != table.command_scopes.end())
        decision.scopes.command.push_back(s->second);
    }
  }
  if (!kept) return decision;
  if (auto gs = table.global_scopes.find(group_of(command)); gs != table.global_scopes.end())
    decision.scopes.global = gs->second;
  decision.allowed = true;
  decision.refusal.clear();
  return decision;
}

// Returns nothing when the program may run, else the refusal text. Empty scopes therefore refuse
// every program.
std::optional<std::string> check_shell_program(const AccessScopes& scopes, std::string_view program, bool sidecar) {
  auto matches = [&](const nlohmann::json& entry) {
    // The name must be equal, not match a pattern, and a missing "sidecar" counts as false. So
    // "binaries/whisper" asked for with `sidecar` false is refused by the entry that sets it to
    // true.
    if (!entry.is_object() || entry.value("name", std::string()) != program) return false;
    return entry.value("sidecar", false) == sidecar;
  };
  const auto denied = scopes.denied();
  const auto allowed = scopes.allowed();
  bool refused = std::any_of(denied.begin(), denied.end(), matches);
  bool granted = std::any_of(allowed.begin(), allowed.end(), matches);
  if (granted && !refused) return std::nullopt;
  return "program not allowed on the configured shell scope: " + std::string(program);
}

// Same convention as check_shell_program: an empty result means permission. Naming a program in
// `with` leads to refusal even for an address the scope lists.
std::optional<std::string> check_opener_url(const AccessScopes& scopes, std::string_view url,
                                            const std::optional<std::string>& with) {
  auto matches = [&](const nlohmann::json& entry) {
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) return false;
    return glob_match(entry["url"].get<std::string>(), url);
  };
  const auto denied = scopes.denied();
  const auto allowed = scopes.allowed();
  // The scope names addresses for the default program only.
  bool granted = !with && std::any_of(allowed.begin(), allowed.end(), matches);
  bool refused = std::any_of(denied.begin(), denied.end(), matches);
  if (granted && !refused) return std::nullopt;
  std::string text = "Not allowed to open url " + std::string(url);
  if (with) text += " with " + *with;
  return text;
}

}  // namespace tolvarek_desktop::shell
