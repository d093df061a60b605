/*
 * Checks a backup before its content goes live. unwrap_backup_key tests the manifest's versions
 * and encoded fields and opens the master key with the password; validate_restored_db needs that
 * key to open the staged database, so the unwrapping comes first. verify_entry_hashes needs no key
 * and compares the staged files with the manifest. Failures these functions expect are turned into
 * BackupError with a text that tells which check refused the backup. Nothing is kept between the
 * calls.
 */
#include "services/backup/restore_verify.h"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "database/database.h"
#include "database/key_files/mkw_file.h"
#include "services/backup/backup_error.h"

namespace tolvarek_desktop::services::backup {

namespace fs = std::filesystem;

UnwrappedBackup unwrap_backup_key(const BackupArtifactManifest& manifest, std::string_view password,
                                  std::uint32_t current_schema_version) {
  // Format versions 0 and 1 both pass; 2 is the first one refused.
  if (manifest.format_version > 1) throw BackupError("format de sauvegarde plus récent que cette version de l'app");
  // An older schema is accepted here, because opening the staged database later migrates it. Only
  // a schema newer than this program's is refused.
  if (manifest.db_schema_version > current_schema_version)
    throw BackupError("sauvegarde créée par une version plus récente (schéma incompatible)");
  // Standard Base64 with its padding, and only its canonical form (no stray trailing bits).
  auto strict_base64 = [](const std::string& text) {
    std::vector<unsigned char> bytes = crypto::base64_decode(text);
    // Encoding the bytes again and comparing finds texts that a lenient decoder would take. "QQ=="
    // and "QR==" can both decode to the single byte 0x41, but that byte encodes only to "QQ==", so
    // "QR==" is refused.
    if (crypto::base64_encode(bytes) != text) throw std::runtime_error("non-canonical base64");
    return bytes;
  };
  std::vector<unsigned char> wrapped;
  try {
    wrapped = strict_base64(manifest.wrapped_master_key);
  } catch (const std::exception&) {
    throw BackupError("wrapped key invalide");
  }
  std::vector<unsigned char> salt;
  try {
    salt = strict_base64(manifest.salt_backup);
  } catch (const std::exception&) {
    throw BackupError("salt invalide");
  }
  // The size is that of the decoded bytes, not of the text: 32 bytes are 44 Base64 characters with
  // the padding.
  if (salt.size() != 32) throw BackupError("salt taille invalide");
  try {
    db::MasterKey master = db::unwrap_master_key(wrapped, password);
    // The wrapped key is moved out only after the unwrapping above has read it. Any exception from
    // that unwrapping is reported as a wrong password, whatever its cause.
    return UnwrappedBackup{std::move(wrapped), std::move(salt), master};
  } catch (const std::exception&) {
    throw BackupError("mot de passe incorrect");
  }
}

void verify_entry_hashes(const fs::path& staging, const BackupArtifactManifest& manifest,
                         const ExtractedDigests& extracted) {
  for (const auto& entry : manifest.entries) {
    const fs::path rel(entry.name);
    // A usable name is relative and not empty, and none of its components is "..". Whole
    // components are compared, so "a..b" passes while "files/../x" does not.
    bool safe = !rel.is_absolute() && !rel.has_root_directory() && !entry.name.empty();
    for (const auto& part : rel)
      if (part == "..") safe = false;
    // The name is normalised to match the keys of the map: "./db/x" is looked up as "db/x". The
    // test of safe matters even when a digest is found, since "a/../b" would normalise to "b" and
    // match another file's digest.
    if (const auto known = extracted.find(rel.lexically_normal().generic_string()); safe && known != extracted.end()) {
      if (known->second != entry.sha256)
        throw BackupError("verify_entry_hashes: hash sha256 invalide pour '" + entry.name + "' (attendu " +
                          entry.sha256 + ", obtenu " + known->second + ")");
      continue;
    }
    crypto::Sha256Digest digest{};
    try {
      // Thrown inside the try so that a refused name ends in the same handler as a file that
      // cannot be read, and nothing outside the staging folder is opened.
      if (!safe) throw std::system_error(ENOENT, std::generic_category(), "path outside the staging folder");
      digest = crypto::sha256_file(staging / rel);
    } catch (const std::system_error& e) {
      throw BackupError("verify_entry_hashes: fichier manquant '" + entry.name + "': " + e.what());
    }
    const std::string got = crypto::hex_encode(digest);
    // The texts are compared character by character, so a manifest digest in upper case does not
    // match.
    if (got != entry.sha256)
      throw BackupError("verify_entry_hashes: hash sha256 invalide pour '" + entry.name + "' (attendu " + entry.sha256 +
                        ", obtenu " + got + ")");
  }
}

namespace {

// The pool and the connection come back by value: an optional filled inside a try block is
// where gcc 12's Release build cannot see that it is always set.
db::Database open_staged_db(const fs::path& db_path, const db::MasterKey& key) {
  try {
    // The caller's key is only borrowed, so a copy of it is handed over and the original stays
    // usable.
    return db::Database::from_master_key(db_path.string(), db::MasterKey(key));
  } catch (const db::DatabaseError& e) {
    // This handler stands before the general one so that the message carries display() rather than
    // what().
    throw BackupError("ouverture DB restaurée: " + e.display());
  } catch (const std::exception& e) {
    throw BackupError(std::string("ouverture DB restaurée: ") + e.what());
  }
}

db::Database::Lease staged_connection(const db::Database& staged) {
  try {
    return staged.connection();
  } catch (const std::exception& e) {
    throw BackupError(std::string("connexion DB restaurée: ") + e.what());
  }
}

}  // namespace

void validate_restored_db(const fs::path& db_path, const db::MasterKey& key) {
  // The database is declared before the lease: locals are destroyed in reverse order, so the
  // connection is given back before its database closes.
  const db::Database staged = open_staged_db(db_path, key);
  db::Database::Lease lease = staged_connection(staged);
  std::string result;
  try {
    auto stmt = lease->prepare("PRAGMA integrity_check");
    // SQLite answers with the single row "ok" for a sound database, else with rows that describe
    // problems. Reading the first row is enough to decide, and its text goes into the error.
    if (!stmt.step()) throw std::runtime_error("no row");
    result = stmt.column_text(0);
  } catch (const std::exception& e) {
    throw BackupError(std::string("integrity_check: ") + e.what());
  }
  if (result != "ok") throw BackupError("intégrité DB invalide: " + result);
  // Everything into the main file before it is copied alone.
  try {
    // The statement above has left its scope by now, so it no longer holds a read open. TRUNCATE
    // moves the journal's pages into the main file and cuts the -wal to zero bytes; the swap
    // places only the main file.
    lease->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const std::exception&) {
  }
}

}  // namespace tolvarek_desktop::services::backup
