#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarek_desktop::shell {

// Allowed and denied objects of one scope (program objects, address patterns...).
struct ScopeValue {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// One grant of a command: the window pattern it binds to and an optional command scope.
struct Grant {
  std::string window_pattern;   // glob pattern over the window label
  bool local_only = true;       // only the application's own pages
  std::optional<int> scope_id;  // key into PermissionTable::command_scopes
};

// The resolved capability of the application: fixed for the life of the process.
struct PermissionTable {
  std::map<std::string, std::vector<Grant>> allowed;  // "plugin:<group>|<command>" -> grants
  std::map<std::string, std::vector<Grant>> denied;
  std::map<int, ScopeValue> command_scopes;
  std::map<std::string, ScopeValue> global_scopes;  // group name ("opener") -> scope
};

// Who is calling.
struct CallOrigin {
  std::string window_label;   // "main"
  std::string webview_label;  // usually the window label
  bool local = true;          // page served by the application's own scheme
};

// Scopes handed to a plug-in command that passed the check: those of the kept grants followed by
// the global scope of the command's group.
struct AccessScopes {
  std::vector<ScopeValue> command;
  ScopeValue global;
  // Every allowed / denied object of both, command scopes first.
  std::vector<nlohmann::json> allowed() const;
  std::vector<nlohmann::json> denied() const;
};

struct AccessDecision {
  bool allowed = false;
  AccessScopes scopes;
  std::string refusal;  // "Command {} not allowed by ACL" when refused
};

// The channel transport command that carries streamed results; always allowed.
inline constexpr std::string_view kChannelTransportCommand = "plugin:__channel__|fetch";

// The capability of the window "main" resolved into tables.
PermissionTable build_permission_table();

// Check of one call. Application commands (no "plugin:" prefix) pass for local pages and are
// refused for remote ones; plug-in commands need a matching grant and no matching denial.
AccessDecision check_access(const PermissionTable& table, std::string_view command, const CallOrigin& origin);

std::string acl_refusal_text(std::string_view command);

// True when `url` is a page of the application's own scheme (`scheme`, e.g. "tolvarek").
bool is_local_origin(std::string_view page_url, std::string_view scheme);

// Glob match as used by window patterns and address scopes ('*', '?', '[...]').
bool glob_match(std::string_view pattern, std::string_view text);

// Shell-scope check of a companion program: empty when `program` is allowed (sidecar objects
// with "args": true accept any arguments), else "program not allowed on the configured shell
// scope: {program}".
std::optional<std::string> check_shell_program(const AccessScopes& scopes, std::string_view program, bool sidecar);

// Opener-scope check: empty when `url` matches an allowed "url" pattern and no denied one, and
// no specific program (`with`) is asked for; else the refusal text.
std::optional<std::string> check_opener_url(const AccessScopes& scopes, std::string_view url,
                                            const std::optional<std::string>& with);

}  // namespace tolvarek_desktop::shell
