#pragma once

// The entry of what the master key gives other subsystems: derived keys, the signing key, stored credentials.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `derive_db_key`, `derive_backup_key`, `derive_backup_salt`, `bkm_path_for_db`, the stored credentials'
// encryption and the signing keys (`CryptoTransportService`).
#include "services/vault/keys/backup_key.h"
#include "services/vault/keys/credential_encryption.h"
#include "services/vault/keys/crypto_transport.h"
