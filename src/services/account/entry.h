#pragma once

// The entry of the practitioner's online account: sign-in, config.toml, the keyring, the profile.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `start_auth_flow`, `complete_auth_with_code` and `handle_deep_link_callback` (the browser sign-in),
// `login_with_password`, `read_or_fetch_practitioner_profile` and `refresh_practitioner_cache`, `open_portal_modal`,
// `read_local_config`, `reset_device_identity`; the set-up builds `AccountService`, `build_auth_http` and
// `make_secret_service_keyring`.
//
// - `src/services/account/`: "config.toml" (`local_config`), the browser sign-in with PKCE and "auth_pending.json"
//   (`auth_flow`), the password sign-in (`password_login`), "practitioner.json" (`practitioner_profile`, the one
//   reader, also used by invoices) and its sync with `/me` (`practitioner_sync`), the portal windows' rules
//   (`portal_window`), the device identity. `src/commands/account.cpp` holds the 8 account commands and
//   `get_account_session` (ours: is an access token stored, answered by `src/app/account_session`).
// - `src/services/account/token_keyring` and `secret_service_keyring`: where the tokens rest. The shell's start-up
//   installs the Secret Service (libsecret, only an already unlocked default collection, every exchange cancelled
//   after 1.5 s, never a prompt); `local_config` then keeps the tokens there and only version, device id and expiry
//   in "config.toml". Without one (and in every test that installs none) they stay in the file, with a warning. A
//   sign-out the keyring cannot take (locked, gone) leaves `keyring_tokens_revoked = true` in the file: what the
//   keyring still holds is never read back. `tests/with_session_keyring.sh` runs `tolvarek_keyring_tests` on a bus of
//   its own: unlocked GNOME keyring, a bus without one, no bus.
// - `ui/src/stores/accountStore.ts` and `ui/src/screens/account/SignInGate.tsx`: the sign-in gate around the whole
//   interface. A build that names no service (the local build, see `TOLVAREK_ONLINE_SERVICE`) lets everyone in; the
//   account block then says so.
#include "services/account/account_error.h"
#include "services/account/account_log.h"
#include "services/account/account_service.h"
#include "services/account/auth_flow.h"
#include "services/account/auth_http_setup.h"
#include "services/account/device_identity.h"
#include "services/account/local_config.h"
#include "services/account/password_login.h"
#include "services/account/portal_window.h"
#include "services/account/practitioner_profile_file.h"
#include "services/account/practitioner_sync.h"
#include "services/account/secret_service_keyring.h"
#include "services/account/token_keyring.h"
