/*
 * Turns a password and salt into the 32-byte key that wraps the master key, and translates Argon2
 * failures into KeyFileError.
 */
#include "database/key_files/password_key.h"

#include <string>

#include "database/master_key.h"

namespace tolvarek_desktop::db {

crypto::SecureBuffer derive_password_key(std::string_view password, std::span<const unsigned char> salt,
                                         const crypto::Argon2Params& params) {
  try {
    return crypto::argon2id(password, salt, params, 32);
  } catch (const crypto::Argon2Error& e) {
    // Refused costs count as Malformed because, when unwrapping, they come from the key file.
    if (e.kind() == crypto::Argon2Error::Kind::Params) {
      throw KeyFileError(KeyFileError::Kind::Malformed, std::string("argon2 params error: ") + e.what());
    }
    throw KeyFileError(KeyFileError::Kind::Internal, std::string("argon2 hash error: ") + e.what());
  }
}

}  // namespace tolvarek_desktop::db
