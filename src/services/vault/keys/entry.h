#pragma once

// The entry of what the master key gives other subsystems: derived keys, the signing key, stored credentials.
// The rest of the folder is its own; other folders include only this header.
#include "services/vault/keys/backup_key.h"
#include "services/vault/keys/credential_encryption.h"
#include "services/vault/keys/crypto_transport.h"
