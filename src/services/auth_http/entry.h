#pragma once

// The entry of the one HTTP layer to the online service: tokens, the authenticated client, addresses, pinned fetches.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `AuthedHttpClient` (the authenticated calls), `TokenProvider`, `HttpClient`, `https_get` (pinned
// fetches), the addresses of `url` and the errors (`AuthError`, `RemoteError`).
//
// - `src/services/auth_http/`: the one HTTP layer to the online service, over libcurl (https only, no redirects
//   followed, `apply_tls_trust` for every client). `TokenProvider` hands out the access token of "config.toml" and
//   serialises refreshes; `AuthedHttpClient` (`AppState::auth_http`, built by `build_auth_http` in the set-up hook)
//   adds the bearer and application headers and retries once after a refused token. Backup, calendar and portal
//   clients build on it.
#include "services/auth_http/auth_error.h"
#include "services/auth_http/authed_http_client.h"
#include "services/auth_http/http_client.h"
#include "services/auth_http/https_fetch.h"
#include "services/auth_http/oauth_token_response.h"
#include "services/auth_http/remote_error.h"
#include "services/auth_http/token_provider.h"
#include "services/auth_http/url.h"
