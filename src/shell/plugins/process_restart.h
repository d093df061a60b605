#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvarek_desktop::shell {

// Records the executable's path and arguments at start-up, before an update can replace the file,
// so that a restart runs the file now at that path (the new release), not the old image.
void remember_process_arguments(int argc, char** argv);
void remember_process_arguments(std::string executable, std::vector<std::string> argv);

// Replaces the running process with a fresh start of the remembered executable (when nothing was
// remembered, of the file at the running image's path, with the same arguments). Returns only on
// failure, with the error text.
std::string restart_current_process();

// The GTK shell installs a hook that ends its event loop cleanly and then calls
// `restart_current_process`; without a hook, "plugin:process|restart" restarts at once.
using RestartHook = std::function<std::optional<std::string>()>;
void set_restart_hook(RestartHook hook);

// What "plugin:process|restart" does: the hook, or the restart itself. Empty on success. Refused
// while a vault operation runs (services::VaultBusyGuard).
std::optional<std::string> request_restart();

}  // namespace tolvarek_desktop::shell
