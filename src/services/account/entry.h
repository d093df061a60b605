#pragma once

// The entry of the practitioner's online account: sign-in, config.toml, the keyring, the profile.
// The rest of the folder is its own; other folders include only this header.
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
