/*
 * Puts a backup back in place of the live vault. restore_full_backup goes from manifest and
 * password to the master key, authenticates the archive, streams it through PlainTarSource into a
 * staging folder, checks what came out and swaps the live files last. BackupFiles hides whether
 * the backup is a folder or a container. A failure before the swap leaves the live files
 * unswapped. The smaller functions are steps for the caller: checks of the file and password,
 * folding the journal, and undoing an interrupted restore before the vault is opened.
 */
#include "services/backup/restore.h"

#include <sys/stat.h>

#include <memory>
#include <system_error>
#include <vector>

#include <zstd.h>

#include "database/database.h"
#include "logging/log.h"
#include "services/backup/archiver.h"
#include "services/backup/backup_error.h"
#include "services/backup/backup_outcome.h"
#include "services/backup/encryptor.h"
#include "services/backup/restore_extract.h"
#include "services/backup/restore_swap.h"
#include "services/backup/restore_verify.h"
#include "services/backup/temp_dir.h"
#include "services/backup/tkbackup.h"
#include "services/vault/keys/entry.h"

namespace tolvarek_desktop::services::backup {

namespace fs = std::filesystem;

namespace {

// The tar of an archive, decompressed piece by piece from the plaintext as it is decrypted, with
// the texts of decompress_archive.
class PlainTarSource {
 public:
  // The reference is kept, so the file reader must outlive this object. ds_ is created by its
  // member initializer, which leaves only the null check to the body.
  explicit PlainTarSource(ArchiveFileReader& file) : file_(file) {
    if (!ds_) throw BackupError("zstd decompress: out of memory");
  }

  // The piece returned is a view into out_ and is overwritten by the following call. Once the end
  // is reached, further calls keep returning an empty piece.
  std::span<const unsigned char> next() {
    while (true) {
      // Refilled only when the decoder has used up the previous plaintext: 1 MiB of it can expand
      // into many output pieces, so one read may serve many calls.
      if (in_.pos == in_.size && !eof_) {
        const std::size_t n = file_.read(plain_);
        if (n == 0) {
          eof_ = true;
        } else {
          any_ = true;
          in_ = ZSTD_inBuffer{plain_.data(), n, 0};
        }
      }
      const bool drained = in_.pos == in_.size && eof_;
      if (drained) {
        if (!any_) throw BackupError("zstd decompress: empty input");
        // Zero means the last frame is complete and flushed. Otherwise the decoder is run once
        // more on empty input, since it may still hold output.
        if (last_ == 0) return {};
      }
      ZSTD_outBuffer o{out_.data(), out_.size(), 0};
      last_ = ZSTD_decompressStream(ds_.get(), &o, &in_);
      if (ZSTD_isError(last_)) throw BackupError(std::string("zstd decompress: ") + ZSTD_getErrorName(last_));
      if (o.pos > 0) return {out_.data(), o.pos};
      // No input left, no output produced and a frame still open: the archive stops in the middle
      // of a frame.
      if (drained && last_ != 0) throw BackupError("zstd decompress: truncated input");
    }
  }

 private:
  ArchiveFileReader& file_;
  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> ds_{ZSTD_createDStream(), ZSTD_freeDStream};
  std::vector<unsigned char> plain_ = std::vector<unsigned char>(1u << 20);
  std::vector<unsigned char> out_ = std::vector<unsigned char>(ZSTD_DStreamOutSize());
  ZSTD_inBuffer in_{nullptr, 0, 0};
  // The decoder's last answer: 0 at a complete frame, otherwise more is expected. It starts at 1
  // so that nothing decoded does not pass for a complete frame.
  std::size_t last_ = 1;
  bool eof_ = false;
  bool any_ = false;
};

// Where a restore reads its backup: the manifest, and the archive (found once the password is
// known good) with where it starts in its file.
class BackupFiles {
 public:
  explicit BackupFiles(const fs::path& backup) : backup_(backup) {
    std::error_code ec;
    // A path that cannot be examined also gives false and is then read as an artifact folder,
    // whose manifest reading reports the failure.
    container_ = fs::is_regular_file(backup, ec);
    if (!container_) {
      manifest_ = read_manifest(backup);
      return;
    }
    ContainerHead head;
    try {
      head = read_container_head(backup);
    } catch (const std::system_error& e) {
      throw BackupError("lecture fichier: " + e.code().message());
    }
    offset_ = head.archive_offset;
    manifest_ =
        parse_manifest(std::string_view(reinterpret_cast<const char*>(head.manifest.data()), head.manifest.size()));
  }

  const BackupArtifactManifest& manifest() const { return manifest_; }
  fs::path archive() const { return container_ ? backup_ : artifact_archive(backup_, "read artifact dir: "); }
  std::uint64_t offset() const { return offset_; }

 private:
  fs::path backup_;
  bool container_ = false;
  BackupArtifactManifest manifest_;
  std::uint64_t offset_ = 0;
};

// lstat looks at the link itself, so a dangling symlink counts as existing.
bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

TextResult<void> check_backup_file(const fs::path& file) {
  return as_result([&] {
    try {
      read_container_head(file);
    } catch (const std::system_error& e) {
      throw BackupError("lecture fichier: " + e.code().message());
    }
  });
}

void fold_journal(const db::Database& open) {
  auto conn = open.connection();
  // TRUNCATE also cuts the WAL file to zero bytes once its pages are in the main file.
  conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

void roll_back_interrupted_restore(const fs::path& db_path) {
  if (auto failure = recover_interrupted_restore(db_path))
    TLOG_ERROR("backup", "interrupted restore could not be rolled back", {"error", *failure});
}

void check_backup_password(const fs::path& backup, std::string_view password, std::uint32_t current_schema_version) {
  unwrap_backup_key(BackupFiles(backup).manifest(), password, current_schema_version);
}

RestoreReport restore_full_backup(const fs::path& backup, std::string_view password, const LiveLayout& layout,
                                  std::uint32_t current_schema_version, const std::optional<db::MasterKey>& live_key) {
  const BackupFiles files(backup);
  const BackupArtifactManifest& manifest = files.manifest();
  UnwrappedBackup unwrapped = unwrap_backup_key(manifest, password, current_schema_version);
  mark_restore_step("unwrapped");
  // These two refer into `unwrapped`, which therefore has to live until the swap.
  const std::vector<unsigned char>& wrapped = unwrapped.wrapped;
  const std::vector<unsigned char>& salt = unwrapped.salt;
  std::optional<db::MasterKey> master = unwrapped.master;

  const fs::path archive = files.archive();
  BackupKey key = BackupKey::derive(master->bytes(), salt);
  // Two passes over the file: the whole archive authenticated before anything is unpacked, then
  // decrypted again straight into the decompression and the extraction.
  ArchiveFileReader file(archive, key, files.offset());
  file.authenticate();
  mark_restore_step("authenticated");
  // The optional lets the construction have its own try block while the folder's owner lives until
  // the function returns.
  std::optional<PrivateTempDir> staging_holder;
  try {
    staging_holder.emplace();
  } catch (const std::system_error& e) {
    throw BackupError("staging: " + e.code().message());
  }
  const fs::path staging = staging_holder->path();
  PlainTarSource tar(file);
  const TarSource source = [&] { return tar.next(); };
  const ExtractedDigests digests = extract_tar_stream(source, staging, std::nullopt);
  // What follows the tar's end still goes through the decoder and the tag.
  while (!tar.next().empty()) {
  }
  mark_restore_step("extracted");
  verify_entry_hashes(staging, manifest, digests);
  mark_restore_step("verified");
  // Tested before the database is opened, so that an archive without one gets this text and not a
  // database error.
  if (!fs::is_regular_file(staging / "db" / "vandrelix.db3"))
    throw BackupError("l'artefact ne contient pas db/vandrelix.db3");
  validate_restored_db(staging / "db" / "vandrelix.db3", *master);
  mark_restore_step("db_checked");

  bool same_key = false;
  if (live_key) {
    same_key = *live_key == *master;
  } else if (exists_no_follow(layout.db_path)) {
    try {
      // Without a known live key, the restored key is tried on the live database: if it opens,
      // both vaults share the key. Any failure counts as a different key.
      auto conn = db::open_encrypted_connection(layout.db_path.string(), master->raw());
      same_key = conn != nullptr;
    } catch (const std::exception&) {
      same_key = false;
    }
  }
  atomic_swap_restore(staging, wrapped, layout, !same_key);
  return RestoreReport{true};
}

}  // namespace tolvarek_desktop::services::backup
