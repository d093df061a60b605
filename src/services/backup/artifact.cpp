/*
 * Builds, writes and reads the pieces of a backup artifact: an encrypted archive and the JSON
 * manifest that describes it. A build first makes a plan (database snapshot in a staging folder,
 * list of tar items), then pushes the tar through compression and encryption into an ArtifactSink,
 * piece by piece. The sink gets begin with the manifest's length, then the archive pieces, then
 * end with the header and the manifest. The plan is complete before begin, so a source that cannot
 * be listed or opened fails before any output. Failures of files, database and JSON are turned
 * into BackupError with a prefix naming the step.
 */
#include "services/backup/artifact.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "database/disk_full.h"
#include "database/key_files/mkw_file.h"
#include "database/master_key.h"
#include "database/page_cache.h"
#include "runtime/disk_full.h"
#include "runtime/file_io.h"
#include "runtime/private_dir.h"
#include "services/backup/archiver.h"
#include "services/backup/backup_error.h"
#include "services/backup/encryptor.h"
#include "services/backup/strict_json.h"
#include "services/backup/temp_dir.h"
#include "services/disk_full.h"

namespace tolvarek_desktop::services::backup {

namespace fs = std::filesystem;

namespace {

// A view, not a copy: the string must outlive the span.
std::span<const unsigned char> as_bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// A full disk gets its own text; any other error gives only the code's message, without the
// context that what() would add.
std::string error_text(const std::system_error& e) {
  if (runtime::is_disk_full_errno(e.code().value())) return disk_full_text("sauvegarde non écrite");
  return e.code().message();
}

}  // namespace

// A clock set before 1970 gives 0 instead of wrapping to a huge unsigned value.
std::uint64_t unix_now() {
  auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Strict check, one character per turn: stray or missing continuation bytes, overlong forms,
// surrogates and values past 0x10ffff all fail. An empty string is valid.
bool is_valid_utf8(const std::string& bytes) {
  std::size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  while (i < bytes.size()) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Number of continuation bytes, read from the lead byte's top bits: 0xC3 gives 1, 0xE2 gives
    // 2, 0xF0 gives 3. A continuation byte in lead position, such as 0x80, gives 0 and is refused
    // below.
    std::size_t n = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 0;
    // i + n is the index of the character's last byte, so this also keeps the reads of s[i + k]
    // inside the string. A lone 0xC3 has i + n = 1 and size 1: refused.
    if (n == 0 || i + n >= bytes.size()) return false;
    // Keeps the payload bits of the lead byte; each continuation byte then adds six. For C3 A9:
    // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = n == 1 ? (c & 0x1f) : n == 2 ? (c & 0x0f) : (c & 0x07);
    for (std::size_t k = 1; k <= n; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3f);
    }
    // The bit patterns alone would let these through: C0 AF decodes to 0x2F, which fits in one
    // byte, and ED A0 80 decodes to the surrogate 0xD800.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += n + 1;
  }
  return true;
}

// The result is always valid UTF-8, so it can go into error texts and SQL parameters. Valid
// characters are kept, and each byte that starts none becomes U+FFFD: 'a', 0xFF, 'b' gives 'a',
// U+FFFD, 'b'.
std::string lossy_utf8(const std::string& bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    // Take the longest valid sequence starting here, else one replacement character.
    bool taken = false;
    // Lengths are tried from the shortest, so the first valid piece is exactly one character. A
    // cut sequence such as E2 82 matches at no length and gives two replacements, one per byte.
    for (std::size_t len = 1; len <= 4 && i + len <= bytes.size(); ++len) {
      std::string piece = bytes.substr(i, len);
      if (is_valid_utf8(piece)) {
        out += piece;
        i += len;
        taken = true;
        break;
      }
    }
    if (!taken) {
      out += "\xef\xbf\xbd";
      ++i;
    }
  }
  return out;
}

// Keys come out in the order they are assigned here. stream_build announces the length of this
// text before the digests are known, so the length must not depend on what a digest contains, only
// on how long it is. dump throws on strings that are not UTF-8.
std::string serialize_manifest(const BackupArtifactManifest& m) {
  nlohmann::ordered_json j;
  j["format_version"] = m.format_version;
  j["app_version"] = m.app_version;
  j["db_schema_version"] = m.db_schema_version;
  j["created_at"] = m.created_at;
  j["salt_backup"] = m.salt_backup;
  j["wrapped_master_key"] = m.wrapped_master_key;
  // Set before the loop so that a manifest without entries still has an empty array, which
  // parse_manifest requires.
  j["entries"] = nlohmann::ordered_json::array();
  for (const auto& e : m.entries) {
    nlohmann::ordered_json entry;
    entry["name"] = e.name;
    entry["sha256"] = e.sha256;
    entry["size"] = e.size;
    j["entries"].push_back(std::move(entry));
  }
  return j.dump(2);
}

// The salt, wrapped key and digests stay as the text found in the JSON; nothing is decoded here.
BackupArtifactManifest parse_manifest(std::string_view text) {
  try {
    nlohmann::json j = parse_strict_json(text);
    BackupArtifactManifest m;
    // The limit passed is the largest value of the field's type, so the narrowing cast loses
    // nothing within it.
    m.format_version = static_cast<std::uint8_t>(read_u64(j, "format_version", 255));
    m.app_version = read_text(j, "app_version");
    m.db_schema_version = static_cast<std::uint32_t>(read_u64(j, "db_schema_version", 0xffffffffULL));
    m.created_at = read_u64(j, "created_at", UINT64_MAX);
    m.salt_backup = read_text(j, "salt_backup");
    m.wrapped_master_key = read_text(j, "wrapped_master_key");
    const auto& entries = required_field(j, "entries");
    // Without this check a null would loop zero times and pass for an empty list, and an object
    // would be walked by its values.
    if (!entries.is_array()) throw std::runtime_error("invalid type for `entries`: expected a sequence");
    for (const auto& e : entries) {
      ArtifactEntry entry;
      entry.name = read_text(e, "name");
      entry.sha256 = read_text(e, "sha256");
      entry.size = read_u64(e, "size", UINT64_MAX);
      m.entries.push_back(std::move(entry));
    }
    return m;
  } catch (const std::runtime_error& e) {
    throw BackupError(std::string("parse manifest: ") + e.what());
  }
}

// The text is made before the file is touched, so a manifest that cannot be serialized leaves an
// existing manifest.json as it was.
void write_manifest(const fs::path& dir, const BackupArtifactManifest& manifest) {
  std::string text;
  try {
    text = serialize_manifest(manifest);
  } catch (const std::exception& e) {
    throw BackupError(std::string("serialize manifest: ") + e.what());
  }
  try {
    runtime::write_atomic(dir / "manifest.json", as_bytes(text));
  } catch (const std::system_error& e) {
    throw BackupError("write manifest: " + error_text(e));
  }
}

// An unreadable file and an unparsable one give different prefixes, "read manifest" and "parse
// manifest".
BackupArtifactManifest read_manifest(const fs::path& dir) {
  std::vector<unsigned char> bytes;
  try {
    bytes = runtime::read_whole_file(dir / "manifest.json");
  } catch (const std::system_error& e) {
    throw BackupError("read manifest: " + error_text(e));
  }
  return parse_manifest(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Looks at the top level of `dir` only and returns the first match in listing order, which is
// unspecified: an artifact is expected to hold one archive. The extension is compared
// case-sensitively. `unreadable` is the message prefix for a folder that cannot be opened; a
// listing that fails later ends in the same error as a missing archive.
fs::path artifact_archive(const fs::path& dir, std::string_view unreadable) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw BackupError(std::string(unreadable) + ec.message());
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".bkz") return it->path();
  }
  throw BackupError("archive .bkz absente de l'artefact");
}

// The target must not exist yet, or be an empty file: SQLite refuses to vacuum into anything else.
// The path is bound as a parameter, so quotes in it need no escaping.
void vacuum_into(db::Connection& conn, const fs::path& target) {
  try {
    auto stmt = conn.prepare("VACUUM INTO ?1");
    stmt.bind(1, lossy_utf8(target.string()));
    stmt.step();
  } catch (const std::exception& e) {
    // A failed copy may have read many pages too. The statement is scoped to the try block, so it
    // is already gone here, as it is on the success path.
    db::release_page_cache(conn);
    // Only an SqlError can be tested for a full disk; every other exception keeps its own text.
    const auto* sql = dynamic_cast<const db::SqlError*>(&e);
    if (sql != nullptr && db::is_disk_full(*sql)) throw BackupError(disk_full_text("sauvegarde non écrite"));
    throw BackupError(std::string("VACUUM INTO failed: ") + e.what());
  }
  // The copy read every page of the vault into this pooled connection's cache: they are dropped
  // rather than kept resident until the next backup.
  db::release_page_cache(conn);
}

// Recursive copy that follows links: a link to a folder is copied as a folder, a link to a file as
// a file. Files already in the target are overwritten by those of the same name, and others stay.
void copy_dir_into(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  // The folders copied are the invoices' and the staging's: the owner's only, as the originals.
  try {
    runtime::create_private_directories(target);
  } catch (const std::system_error& e) {
    throw BackupError("mkdir '" + target.string() + "': " + e.code().message());
  }
  fs::directory_iterator it(source, ec);
  if (ec) throw BackupError("read_dir '" + source.string() + "': " + ec.message());
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw BackupError("dir entry: " + ec.message());
    const fs::path from = it->path();
    const fs::path to = target / from.filename();
    if (fs::is_directory(from, ec)) {
      copy_dir_into(from, to);
    } else {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec) throw BackupError("copy '" + from.string() + "': " + ec.message());
    }
  }
  // A failed increment turns the iterator into the end one, so the loop stops as if it were done.
  // Without this check a partly listed folder would pass for a full copy.
  if (ec) throw BackupError("dir entry: " + ec.message());
}

namespace {

// What a build archives: the staging folder holding the database snapshot, and every entry of
// the tar in order, the invoices and settings file read where they are (their folders are made
// in the staging folder, as a copy would make them, for their metadata).
struct BuildPlan {
  // Some items have their source in this folder, so the plan must be kept until the tar has been
  // written.
  std::unique_ptr<PrivateTempDir> staging;
  // "backup-{created_at}", the first component of every item's name.
  std::string root;
  std::vector<TarItem> items;
  std::vector<ArtifactEntry> entries;    // sorted by name, digests filled once streamed
  // Needed because entries are sorted and hold files only, while items keep the tar's order and
  // include folders. entries[i] describes items[entry_items[i]].
  std::vector<std::size_t> entry_items;  // the item of each entry
};

// stat follows links, so the item carries the metadata of what the path leads to.
TarItem stat_item(const fs::path& source, std::string name) {
  TarItem item;
  item.name = std::move(name);
  item.source = source;
  if (::stat(source.c_str(), &item.st) != 0) throw BackupError("read: " + std::string(std::strerror(errno)));
  return item;
}

// A file that a copy would take as it is: a regular file (links followed) that can be opened.
// Anything else goes through the real copy, which fails or copies as it always did.
void take_file(const fs::path& from, const fs::path& to, std::string name, std::vector<TarItem>& items,
               const std::function<std::string(const std::error_code&)>& copy_failure) {
  // The folder of `to` must already exist, for the case where the real copy is made.
  struct stat st {};
  if (::stat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // Opened only to learn whether it can be read, so that a refusal is reported while planning
    // and not halfway through the archive.
    const int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw BackupError(copy_failure(std::error_code(errno, std::generic_category())));
    ::close(fd);
    TarItem item;
    item.name = std::move(name);
    item.source = from;
    // The size seen now is the one the tar stores, even if the file grows or shrinks before it is
    // read.
    item.st = st;
    items.push_back(std::move(item));
    return;
  }
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) throw BackupError(copy_failure(ec));
  items.push_back(stat_item(to, std::move(name)));
}

// copy_dir_into, step for step and with its texts, that copies folders only.
void plan_dir_into(const fs::path& source, const fs::path& target, const std::string& name,
                   std::vector<TarItem>& items) {
  // The folder's item is added before its content, the order a tar needs. Its metadata is that of
  // the folder just made in staging, not of the source.
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) throw BackupError("mkdir '" + target.string() + "': " + ec.message());
  items.push_back(stat_item(target, name));
  fs::directory_iterator it(source, ec);
  if (ec) throw BackupError("read_dir '" + source.string() + "': " + ec.message());
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw BackupError("dir entry: " + ec.message());
    const fs::path from = it->path();
    const fs::path to = target / from.filename();
    const std::string child = name + "/" + from.filename().string();
    // Follows links, so a linked folder is walked and archived as a real one.
    if (fs::is_directory(from, ec)) {
      plan_dir_into(from, to, child, items);
    } else {
      take_file(from, to, child, items,
                [&](const std::error_code& e) { return "copy '" + from.string() + "': " + e.message(); });
    }
  }
  // Catches a listing cut short by a failed increment, which leaves the loop like a normal end.
  if (ec) throw BackupError("dir entry: " + ec.message());
}

// Tar order is the root, db, then files and config when their sources exist. The manifest's
// entries are derived from the finished list at the end.
BuildPlan plan_build(db::Connection& conn, const BuildInput& input, std::uint64_t created_at) {
  BuildPlan plan;
  try {
    plan.staging = std::make_unique<PrivateTempDir>();
  } catch (const std::system_error& e) {
    throw BackupError("staging: " + error_text(e));
  }
  const fs::path staging = plan.staging->path();
  plan.root = "backup-" + std::to_string(created_at);
  std::error_code ec;
  fs::create_directory(staging / "db", ec);
  if (ec) throw BackupError("mkdir staging db: " + ec.message());
  vacuum_into(conn, staging / "db" / "vandrelix.db3");
  // Must follow the snapshot: the database size recorded here is the number of bytes the tar will
  // store.
  plan.items.push_back(stat_item(staging, plan.root));
  plan.items.push_back(stat_item(staging / "db", plan.root + "/db"));
  plan.items.push_back(stat_item(staging / "db" / "vandrelix.db3", plan.root + "/db/vandrelix.db3"));

  const fs::path invoices = input.home_dir / "invoices";
  // The first test is true for a dangling link, where the second is false. Such a link then fails
  // in plan_dir_into instead of being left out silently. With no invoices at all, the tar has no
  // "files" folder.
  if (fs::exists(fs::symlink_status(invoices, ec)) || fs::exists(invoices, ec)) {
    fs::create_directories(staging / "files", ec);
    if (ec) throw BackupError("mkdir '" + (staging / "files" / "invoices").string() + "': " + ec.message());
    plan.items.push_back(stat_item(staging / "files", plan.root + "/files"));
    plan_dir_into(invoices, staging / "files" / "invoices", plan.root + "/files/invoices", plan.items);
  }
  // Settings are optional: with no path or no file there, the tar has no "config" folder.
  if (input.invoice_settings_path && fs::exists(*input.invoice_settings_path, ec)) {
    fs::create_directory(staging / "config", ec);
    if (ec) throw BackupError("mkdir staging config: " + ec.message());
    plan.items.push_back(stat_item(staging / "config", plan.root + "/config"));
    take_file(*input.invoice_settings_path, staging / "config" / "invoice_setting.json",
              plan.root + "/config/invoice_setting.json", plan.items,
              [](const std::error_code& e) { return "copy config: " + e.message(); });
  }

  // Every regular file, named by its path under the root.
  std::vector<std::pair<std::string, std::size_t>> named;
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    // Also keeps the root item away from the substr below, which would throw on it because its
    // name has no "/" after the root.
    if (S_ISDIR(plan.items[i].st.st_mode)) continue;
    // Drops the root and its "/": with root "backup-100" (10 characters),
    // "backup-100/db/vandrelix.db3" from position 11 is "db/vandrelix.db3".
    std::string name = plan.items[i].name.substr(plan.root.size() + 1);
    // The manifest names files in UTF-8 and "/" separators: a name that cannot be written
    // there could never be verified, so no restore of this backup would work.
    if (!is_valid_utf8(name) || name.find('\\') != std::string::npos)
      throw BackupError("nom de fichier non pris en charge dans la sauvegarde: " + lossy_utf8(name));
    named.emplace_back(std::move(name), i);
  }
  // Folder listings come in no fixed order; sorting by bytes makes the manifest's order depend on
  // the names alone.
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [name, index] : named) {
    plan.entries.push_back({std::move(name), std::string(), static_cast<std::uint64_t>(plan.items[index].st.st_size)});
    plan.entry_items.push_back(index);
  }
  return plan;
}

// format_version is not set and keeps the type's default. stream_build calls this twice with the
// same arguments apart from the entries, so the two manifests differ only in their digests.
BackupArtifactManifest manifest_of(const BuildInput& input, std::uint64_t created_at,
                                   std::span<const unsigned char> salt, std::span<const unsigned char> wrapped_key,
                                   std::vector<ArtifactEntry> entries) {
  BackupArtifactManifest manifest;
  manifest.app_version = input.app_version;
  manifest.db_schema_version = input.db_schema_version;
  manifest.created_at = created_at;
  manifest.salt_backup = crypto::base64_encode(salt);
  manifest.wrapped_master_key = crypto::base64_encode(wrapped_key);
  manifest.entries = std::move(entries);
  return manifest;
}

// Turns a JSON failure, such as an app_version that is not UTF-8, into a BackupError.
std::string serialized(const BackupArtifactManifest& manifest) {
  try {
    return serialize_manifest(manifest);
  } catch (const std::exception& e) {
    throw BackupError(std::string("serialize manifest: ") + e.what());
  }
}

// Snapshot, tar, Zstandard, AES-GCM and digests in one pass over the data, into `sink`.
void stream_build(db::Connection& conn, std::span<const unsigned char> master_key,
                  std::span<const unsigned char> wrapped_key, const BuildInput& input, std::uint64_t created_at,
                  ArtifactSink& sink) {
  BuildPlan plan = plan_build(conn, input, created_at);
  // A new salt for each build, so each has its own key. It is written in the manifest because the
  // key cannot be derived again without it.
  auto salt = crypto::random_array<32>();
  BackupKey key = BackupKey::derive(master_key, salt);

  // Every digest is 64 characters: the manifest's length is known before its digests.
  std::vector<ArtifactEntry> draft = plan.entries;
  // A SHA-256 is 32 bytes, so 64 hex characters; like them, '0' needs no escaping in JSON.
  for (auto& e : draft) e.sha256.assign(64, '0');
  const std::size_t manifest_size = serialized(manifest_of(input, created_at, salt, wrapped_key, draft)).size();
  sink.begin(manifest_size);

  BkzHeader header;
  header.created_at = created_at;
  // Declared before zstd, whose sink refers to it, and so destroyed after it.
  ArchiveEncryptor encryptor(key, header, [&](std::span<const unsigned char> piece) { sink.archive(piece); });
  // The frame header names this size, so it must match what write_tar produces to the byte; a
  // difference makes the compressor throw.
  ZstdFrameWriter zstd(tar_size(plan.items), [&](std::span<const unsigned char> piece) { encryptor.write(piece); });
  std::vector<crypto::Sha256Digest> digests;
  write_tar(
      plan.items, [&](std::span<const unsigned char> piece) { zstd.write(piece); }, &digests);
  // Finishing zstd can still push compressed bytes into the encryptor, so the encryptor is
  // finished second.
  zstd.finish();
  encryptor.finish();

  // Digests are indexed by item, not by entry: if entry_items[0] is 5, the first entry takes
  // digests[5]. They cover the bytes actually stored, so files are not read a second time.
  for (std::size_t i = 0; i < plan.entries.size(); ++i)
    plan.entries[i].sha256 = crypto::hex_encode(digests[plan.entry_items[i]]);
  BackupArtifactManifest manifest = manifest_of(input, created_at, salt, wrapped_key, std::move(plan.entries));
  const std::string text = serialized(manifest);
  // begin already announced this length to the sink. Throwing here means end is not called, and
  // the folder sink then never commits its file.
  if (text.size() != manifest_size) throw BackupError("serialize manifest: length changed");
  sink.end(encryptor.header_bytes(), manifest, text);
}

// The artifact folder: "{root}.bkz" written atomically as it streams, then "manifest.json".
class ArtifactFolderSink : public ArtifactSink {
 public:
  ArtifactFolderSink(fs::path dest, std::uint64_t created_at)
      : dest_(std::move(dest)), bkz_(dest_ / ("backup-" + std::to_string(created_at) + ".bkz")) {}
  // The length is ignored because the manifest goes to a file of its own. The archive file is
  // opened only here, after planning has succeeded.
  void begin(std::size_t) override {
    guarded([&] { file_.emplace(bkz_); });
  }
  void archive(std::span<const unsigned char> bytes) override {
    guarded([&] { file_->append(bytes); });
  }
  // The manifest is written after the commit, so a new manifest.json always describes an archive
  // that is already in place. If writing it fails, the archive stays without one.
  void end(std::span<const unsigned char> bkz_header, const BackupArtifactManifest& manifest,
           const std::string&) override {
    guarded([&] {
      // Replaces the start of the file, which has to happen before the commit makes the file
      // final.
      file_->write_at(0, bkz_header);
      file_->commit();
    });
    write_manifest(dest_, manifest);
  }

 private:
  // Translates only std::system_error; other exceptions pass through unchanged.
  template <typename F>
  static void guarded(F step) {
    try {
      step();
    } catch (const std::system_error& e) {
      throw BackupError("write bkz: " + error_text(e));
    }
  }
  // Must stay declared before bkz_: members are initialised in this order, and bkz_ is built from
  // dest_ after the parameter has been moved away.
  fs::path dest_;
  fs::path bkz_;
  // Empty until begin; archive and end dereference it, so begin has to come first.
  std::optional<runtime::AtomicFileWriter> file_;
};

// What build_full_backup_into takes from the sources before building: the database, its wrapped key.
struct OpenedSources {
  db::Database db;
  std::vector<unsigned char> mkw;
  // Read from the clock once, so the root name, the archive's file name, its header and the
  // manifest agree.
  std::uint64_t created_at = 0;
  BuildInput input;
};

// No open_vault callback and a callback that returns nothing are both reported as a locked
// database. A key file that cannot be read gives the system's error, and an absent one its own
// message.
OpenedSources open_sources(const BackupSources& sources) {
  std::optional<db::Database> db = sources.open_vault ? sources.open_vault() : std::nullopt;
  if (!db) throw BackupError("database is locked");
  std::optional<std::vector<unsigned char>> mkw;
  try {
    mkw = db::load_mkw(sources.db_path);
  } catch (const std::system_error& e) {
    throw BackupError(error_text(e));
  }
  if (!mkw) throw BackupError("missing .mkw sidecar");
  OpenedSources out{std::move(*db), std::move(*mkw), unix_now(), {}};
  out.input.home_dir = sources.home_dir;
  out.input.app_version = sources.app_version;
  // Set whether or not the file exists; plan_build checks for it.
  out.input.invoice_settings_path = sources.config_dir / "invoice_setting.json";
  return out;
}

// Holds one connection and the master key for the whole duration of `build`, which must not keep
// references to either.
template <typename F>
void with_connection(OpenedSources& opened, F build) {
  // An optional, so that the lease outlives the try block. Only a failure to get the connection is
  // translated there; errors thrown by `build` pass as they are.
  std::optional<db::Database::Lease> lease;
  try {
    lease.emplace(opened.db.connection());
  } catch (const db::DatabaseError& e) {
    throw BackupError(e.display());
  }
  db::MasterKey master = opened.db.master_key();
  build(**lease, master);
}

}  // namespace

// The destination folder is made before the build starts, so it remains even when the build fails.
// Two builds with the same created_at use the same archive name.
fs::path build_full_backup(db::Connection& conn, std::span<const unsigned char> master_key,
                           std::span<const unsigned char> wrapped_key, const BuildInput& input, const fs::path& dest,
                           std::uint64_t created_at) {
  try {
    runtime::create_private_directories(dest);
  } catch (const std::system_error& e) {
    throw BackupError("mkdir dest: " + error_text(e));
  }
  ArtifactFolderSink sink(dest, created_at);
  stream_build(conn, master_key, wrapped_key, input, created_at, sink);
  return dest;
}

// `opened` owns the database and the wrapped key that the build only borrows, so it has to live
// until the build returns.
fs::path build_full_backup_into(const BackupSources& sources, const fs::path& dest) {
  OpenedSources opened = open_sources(sources);
  with_connection(opened, [&](db::Connection& conn, const db::MasterKey& master) {
    build_full_backup(conn, master.bytes(), opened.mkw, opened.input, dest, opened.created_at);
  });
  return dest;
}

// The same build without a destination folder: where the archive and manifest go is left to
// `sink`. After an exception, end may not have been called, so the sink must not take what it
// received as complete.
void stream_full_backup_into(const BackupSources& sources, ArtifactSink& sink) {
  OpenedSources opened = open_sources(sources);
  with_connection(opened, [&](db::Connection& conn, const db::MasterKey& master) {
    stream_build(conn, master.bytes(), opened.mkw, opened.input, opened.created_at, sink);
  });
}

}  // namespace tolvarek_desktop::services::backup
