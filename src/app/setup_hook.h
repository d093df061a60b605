#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "runtime/app_handle.h"
#include "services/account/entry.h"

namespace tolvarek_desktop::app {

struct AppState;

// What start-up moves into the set-up hook.
struct SetupHandover {
  services::AccountService account;       // registered for the account commands
  services::AccountService account_copy;  // kept by the application state
  std::string db_path;                    // VANDRELIX_DB_PATH, or the default file name
  std::string log_dir;
  std::shared_ptr<std::atomic<bool>> telemetry_consent;
};

// What the shell lends the hook. Each callback may be empty (nothing to do).
struct SetupShellHooks {
  // Runs the account service's start step with the application handle.
  std::function<void(const services::AccountService&, runtime::AppHandle&)> start_account;
  // Registers the account service as managed state.
  std::function<void(const services::AccountService&)> register_account;
  // Adds the self-update plug-in; the error text when the shell refuses it.
  std::function<std::optional<std::string>()> add_updater_plugin;
};

// The shell's one-time set-up, run on the main thread once the windows exist: resolves the
// database path, creates support/diagnostics in the application data directory, logs
// "database paths resolved" and builds the application state in its locked condition. The
// result is the state, or the error text the shell reports before it stops.
std::variant<std::shared_ptr<AppState>, std::string> run_setup_hook(runtime::AppHandle& app, SetupHandover handover,
                                                                    const SetupShellHooks& shell);

// The default file name goes into the data directory; any other value is used as given.
std::string resolve_db_path(const std::string& handed_over, const std::string& app_data_dir);

// mkdir -p with `mode` (before the umask) for the folders it makes. Empty on success (an existing
// directory included), else the system's error text and number, as in "Not a directory (os error 20)".
std::optional<std::string> create_dir_all(const std::string& path, mode_t mode = 0777);

}  // namespace tolvarek_desktop::app

// The shell and the tests name these as `tolvarek_desktop::…`: kept visible there.
namespace tolvarek_desktop {
using app::create_dir_all;
using app::resolve_db_path;
using app::run_setup_hook;
using app::SetupHandover;
using app::SetupShellHooks;
}  // namespace tolvarek_desktop
