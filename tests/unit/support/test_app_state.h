#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "database/database.h"
#include "runtime/app_handle.h"
#include "test_env.h"

namespace tolvarek_test {

// A locked application state whose paths all live inside `root` (usually a TempDir):
// db_path = root/vandrelix.db3, diagnostics_dir = root/support/diagnostics (created),
// log_dir = root/logs (created), keys under root/keys (not created).
// The authenticated client reads its tokens through `app` (a handle of its own under root/config
// when none is given) and talks to the given service addresses.
std::shared_ptr<tolvarek_desktop::AppState> make_test_app_state(
    const std::string& root, tolvarek_desktop::runtime::AppHandle* app = nullptr,
    const std::string& portal_base_url = "http://127.0.0.1:9/portal",
    const std::string& api_base_url = "http://127.0.0.1:9/api");

// Opens (creating if needed) a real SQLCipher vault at `path` under a fixed test key.
tolvarek_desktop::db::Database open_test_database(const std::string& path, unsigned char key_fill = 0x5a);

// Opens the state's vault file and opens a session on its pool, as the unlock flow would (no
// worker starts).
tolvarek_desktop::db::Database unlock_test_state(tolvarek_desktop::AppState& state);

// The open vault's pool for a test's own reads and writes (a lease's, released at once), or none
// while it is locked.
std::optional<tolvarek_desktop::db::Database> leased_pool(tolvarek_desktop::AppState& state);

// Sets the open session's full-text index, as the unlock's step does (nothing while locked).
void set_search_index(tolvarek_desktop::AppState& state,
                      std::shared_ptr<tolvarek_desktop::services::SearchIndex> index);

// The open session's full-text index; none while locked or when the unlock opened none.
std::shared_ptr<tolvarek_desktop::services::SearchIndex> search_index_of(const tolvarek_desktop::AppState& state);

// unlock_test_state on a fully migrated vault. A state without a vault file gets a copy of one
// migrated once per build of the test program (kept in the build directory, shared by the test
// processes), so that a test's set-up does not pay every migration again, which is slow under the
// sanitizers. The migrations still run over the copy, and find nothing left to do.
tolvarek_desktop::db::Database unlock_migrated_test_state(tolvarek_desktop::AppState& state);

// Locks the state and waits for the workers the unlock started to end. A worker runs on a
// detached thread that speaks to the test's AppHandle: a fixture that unlocks through the real
// unlock calls this before its handle goes, or a late worker writes into a freed handle.
void stop_vault_workers(tolvarek_desktop::AppState& state);

// Runs `lock` (the lock command, as the page sends it) and waits for the workers it told to stop.
// The lock does not wait for them: a batch still ending holds a copy of the pool, and the pool's
// last close writes the log back into the vault's file and removes it. A test that compares the
// vault's files after a lock compares them once that has happened.
void lock_and_settle(tolvarek_desktop::AppState& state, const std::function<void()>& lock);

}  // namespace tolvarek_test
