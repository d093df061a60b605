// The parts of the handle that involve the master key and the key files.
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "database/database.h"
#include "database/key_files/mkw_file.h"
#include "database/master_key.h"
#include "database/migration.h"

namespace tolvarek_desktop::db {

void Database::run_migrations() const {
  Lease lease = connection();
  const bool restored = migrate(*lease);
  ensure_query_indexes(*lease);
  if (!restored) lease.discard();
}

Database Database::from_master_key(const std::string& path, MasterKey&& key, const PoolOptions& options) {
  MasterKey owned(std::move(key));  // the caller's copy is wiped by the move
  RawKey raw = owned.raw();
  struct WipeRaw {
    RawKey& k;
    ~WipeRaw() { explicit_bzero(k.data(), k.size()); }
  } wipe_raw{raw};
  // A vault is at least one whole 4096-byte page. The engine would take a shorter file (an
  // interrupted set-up) for an empty database and write a new one over it.
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > 0 && size < 4096) {
    throw DatabaseError(DatabaseError::Kind::Sqlite,
                        "database file is incomplete (" + std::to_string(size) + " bytes, less than one page)");
  }
  validate_sqlcipher_key(path, raw);
  Database db = open(path, raw, options);
  // On failure the handle goes out of scope here and the pool closes.
  db.run_migrations();
  return db;
}

Database Database::from_password(const std::string& path, std::string_view password, const PoolOptions& options) {
  std::optional<MasterKey> key;
  try {
    key.emplace(load_master_key(path, password));
  } catch (const std::exception& e) {
    throw DatabaseError(DatabaseError::Kind::Io, e.what());
  }
  return from_master_key(path, std::move(*key), options);
}

void Database::rekey(const std::string& db_path, std::string_view new_password) const {
  try {
    save_master_key(db_path, master_key(), new_password);
  } catch (const std::exception& e) {
    throw DatabaseError(DatabaseError::Kind::Io, e.what());
  }
}

MasterKey Database::master_key() const { return MasterKey(raw_key()); }

}  // namespace tolvarek_desktop::db
