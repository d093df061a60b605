#pragma once

// The entry of the one HTTP layer to the online service: tokens, the authenticated client, addresses, pinned fetches.
// The rest of the folder is its own; other folders include only this header.
#include "services/auth_http/auth_error.h"
#include "services/auth_http/authed_http_client.h"
#include "services/auth_http/http_client.h"
#include "services/auth_http/https_fetch.h"
#include "services/auth_http/oauth_token_response.h"
#include "services/auth_http/remote_error.h"
#include "services/auth_http/token_provider.h"
#include "services/auth_http/url.h"
