/*
 * Tracks biometric enrolment by a marker file beside the database, found by path alone; the steps
 * that would store or load a key always throw here.
 */
#include "database/biometric.h"

#include <sys/stat.h>

#include <cstring>
#include <system_error>

#include "database/vault_paths.h"
#include "runtime/file_io.h"

namespace tolvarek_desktop::db {

namespace fs = std::filesystem;

fs::path bio_path_for_db(const fs::path& db_path) { return named_sibling(db_path, ".bio"); }

bool bio_is_enabled(const fs::path& db_path) {
  const fs::path p = bio_path_for_db(db_path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return false;
  try {
    // A marker is a few bytes; one too large to load is not ours.
    runtime::SmallFile f = runtime::read_small_file(p, 1024 * 1024);
    if (f.bytes.size() != f.size) return false;
    // The length test comes first, so the compare and index 4 stay inside the buffer; bytes from
    // index 5 on are not checked.
    return f.bytes.size() >= 9 && std::memcmp(f.bytes.data(), "BIO1", 4) == 0 && f.bytes[4] == 1;
  } catch (const std::exception&) {
    return false;
  }
}

bool remove_bio_marker(const fs::path& db_path) {
  std::error_code ec;
  // A missing file makes remove return false but leaves ec clear, so success is read from ec.
  fs::remove(bio_path_for_db(db_path), ec);
  return !ec;
}

void biometric_store_master_key(const fs::path&, const MasterKey&) {
  throw KeyFileError(KeyFileError::Kind::Internal, std::string(kBiometricUnsupported));
}

MasterKey biometric_load_master_key(const fs::path&) {
  throw KeyFileError(KeyFileError::Kind::Internal, std::string(kBiometricUnsupported));
}

void biometric_disable(const fs::path&) {}

}  // namespace tolvarek_desktop::db
