#pragma once

// The entry of the vault: first run, unlock, lock, password, its files, the busy guard.
// The rest of the folder is its own; other folders include only this header.
#include "services/vault/biometric_unlock.h"
#include "services/vault/database_state.h"
#include "services/vault/first_run.h"
#include "services/vault/lock_reset.h"
#include "services/vault/password.h"
#include "services/vault/unlock.h"
#include "services/vault/vault.h"
#include "services/vault/vault_busy_guard.h"
#include "services/vault/vault_claim.h"
#include "services/vault/vault_lock.h"
