#pragma once

#include <string_view>

namespace tolvarek_desktop::crypto {

// Domain-separation labels of the vault's key constructions, fixed once here.
// NEVER change one: each is bound into files already on disk (as associated data or as HKDF info),
// and a changed byte makes every existing .mkw, .rcv, signing key, SMTP password or backup
// unreadable. A new construction gets a new label (new version suffix), never an edited one.

// AES-GCM associated data of the wrapped master key file (.mkw).
inline constexpr std::string_view kWrappedKeyLabel = "tolvarek-mkw-v1";
// AES-GCM associated data of the recovery file (.rcv).
inline constexpr std::string_view kRecoveryLabel = "tolvarek-rcv-v1";
// Suffix of the SHA-256 subkey that encrypts the stored SMTP password.
inline constexpr std::string_view kSmtpCredentialLabel = "tolvarek-smtp-credential-v1";
// HKDF info of the key protecting the practitioner's signing seed.
inline constexpr std::string_view kSigningKeyProtectionLabel = "tolvarek-signing-seed-v1";
// HKDF info of the database key text derived from the master key.
inline constexpr std::string_view kDatabaseKeyTextLabel = "tolvarek-sqlcipher-database-key-v1";
// HKDF info of the backup salt derived from the master key.
inline constexpr std::string_view kBackupSaltLabel = "tolvarek-backup-salt-v1";
// HKDF info of the backup key.
inline constexpr std::string_view kBackupKeyLabel = "tolvarek-bk-key-v1";
// AES-GCM associated data of the encrypted backup archive (.bkz).
inline constexpr std::string_view kBackupArchiveLabel = "tolvarek-bkz-v1";
// AES-GCM associated data of the encrypted backup-settings file (.bkm).
inline constexpr std::string_view kBackupSettingsLabel = "tolvarek-bkm-v1";
// HKDF info of the key of the full-text index file ("search-index/index.db3").
inline constexpr std::string_view kSearchIndexKeyLabel = "tolvarek-search-index-v1";

}  // namespace tolvarek_desktop::crypto
