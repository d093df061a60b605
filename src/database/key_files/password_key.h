#pragma once

#include <span>
#include <string_view>

#include "crypto/argon2id.h"
#include "crypto/secure_buffer.h"

namespace tolvarek_desktop::db {

// The 32-byte key that wraps the master key in the .mkw file: Argon2id of the password, with the
// vault's costs unless others are given. Throws KeyFileError ("argon2 params error: {}" Malformed,
// "argon2 hash error: {}" Internal).
crypto::SecureBuffer derive_password_key(std::string_view password, std::span<const unsigned char> salt,
                                         const crypto::Argon2Params& params = crypto::kVaultArgon2Params);

}  // namespace tolvarek_desktop::db
