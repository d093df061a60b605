#include "services/backup/restore.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <zstd.h>
#include <nlohmann/json.hpp>

#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "database/biometric.h"
#include "database/key_files/mkw_file.h"
#include "database/key_files/rcv_file.h"
#include "runtime/file_io.h"
#include "services/backup/archiver.h"
#include "services/backup/backup_error.h"
#include "services/backup/encryptor.h"
#include "services/backup/temp_dir.h"
#include "services/vault/keys/entry.h"
#include "types/backup.h"

namespace tolvarek_desktop::services::backup {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- raw tar headers

struct RawEntry {
  char type = 0;
  bool sparse = false;
};

std::uint64_t parse_tar_number(const unsigned char* field, std::size_t len) {
  if (field[0] & 0x80) {
    std::uint64_t v = field[0] & 0x7f;
    for (std::size_t i = 1; i < len; ++i) v = (v << 8) | field[i];
    return v;
  }
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < len; ++i) {
    unsigned char c = field[i];
    if (c == ' ' && v == 0) continue;
    if (c < '0' || c > '7') break;
    v = v * 8 + (c - '0');
  }
  return v;
}

// The records of a PAX header ("len key=value\n"), as key → value.
std::vector<std::pair<std::string, std::string>> pax_records(std::span<const unsigned char> data) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string text(reinterpret_cast<const char*>(data.data()), data.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t space = text.find(' ', pos);
    if (space == std::string::npos) break;
    std::size_t len = 0;
    try {
      len = std::stoul(text.substr(pos, space - pos));
    } catch (const std::exception&) {
      break;
    }
    if (len == 0 || pos + len > text.size()) break;
    std::string record = text.substr(space + 1, len - (space - pos) - 2);
    std::size_t eq = record.find('=');
    if (eq != std::string::npos) out.emplace_back(record.substr(0, eq), record.substr(eq + 1));
    pos += len;
  }
  return out;
}

// The next piece of a tar; an empty piece ends it.
using TarSource = std::function<std::span<const unsigned char>()>;

// scan_raw_headers for a tar that arrives in pieces: each entry is listed as soon as its header
// has been seen, so that it is known before the reader reports that entry.
class RawScanner {
 public:
  void feed(std::span<const unsigned char> bytes) {
    while (!bytes.empty() && !ended_) {
      if (in_header_) {
        const std::size_t n = std::min(bytes.size(), header_.size() - header_fill_);
        std::memcpy(header_.data() + header_fill_, bytes.data(), n);
        header_fill_ += n;
        bytes = bytes.subspan(n);
        if (header_fill_ == header_.size()) take_header();
      } else {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), left_));
        if (type_ == 'x' && data_left_ > 0) {
          const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(n, data_left_));
          if (pax_.size() + keep <= kMaxPax) pax_.insert(pax_.end(), bytes.begin(), bytes.begin() + keep);
          data_left_ -= keep;
        } else if (data_left_ > 0) {
          data_left_ -= std::min<std::uint64_t>(n, data_left_);
        }
        left_ -= n;
        bytes = bytes.subspan(n);
        if (left_ == 0) end_data();
      }
    }
  }

  // A PAX header cut by the end of the stream still counts with what it has.
  void finish() {
    if (!in_header_ && type_ == 'x') take_pax();
    ended_ = true;
  }

  const std::vector<RawEntry>& entries() const { return entries_; }

 private:
  static constexpr std::size_t kMaxPax = 1u << 20;

  void take_header() {
    header_fill_ = 0;
    const unsigned char* h = header_.data();
    bool zero = true;
    for (int i = 0; i < 512 && zero; ++i) zero = h[i] == 0;
    if (zero) {
      ended_ = true;
      return;
    }
    type_ = static_cast<char>(h[156]);
    std::uint64_t size = parse_tar_number(h + 124, 12);
    const bool meta = type_ == 'x' || type_ == 'L' || type_ == 'K';
    if (!meta && type_ != 'g' && has_pax_size_) size = pax_size_;
    if (!meta) {
      entries_.push_back({type_, pending_sparse_});
      pending_sparse_ = false;
      has_pax_size_ = false;
    }
    data_left_ = size;
    left_ = (size + 511) / 512 * 512;
    pax_.clear();
    in_header_ = left_ == 0;
    if (in_header_ && type_ == 'x') take_pax();
  }

  void end_data() {
    if (type_ == 'x') take_pax();
    in_header_ = true;
  }

  void take_pax() {
    for (const auto& [key, value] : pax_records(pax_)) {
      if (key.starts_with("GNU.sparse")) pending_sparse_ = true;
      if (key == "size") {
        try {
          pax_size_ = std::stoull(value);
          has_pax_size_ = true;
        } catch (const std::exception&) {
        }
      }
    }
    pax_.clear();
    type_ = 0;
  }

  std::array<unsigned char, 512> header_{};
  std::size_t header_fill_ = 0;
  bool in_header_ = true;
  bool ended_ = false;
  char type_ = 0;
  std::uint64_t left_ = 0;
  std::uint64_t data_left_ = 0;
  std::vector<unsigned char> pax_;
  bool pending_sparse_ = false;
  std::uint64_t pax_size_ = 0;
  bool has_pax_size_ = false;
  std::vector<RawEntry> entries_;
};

// ---------------------------------------------------------------- reader

std::string archive_text(archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return text ? text : fallback;
}

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReadDeleter>;

Reader open_reader(std::span<const unsigned char> tar) {
  Reader a(archive_read_new());
  if (!a) throw BackupError("tar entries: out of memory");
  archive_read_support_format_tar(a.get());
  archive_read_support_filter_none(a.get());
  if (archive_read_open_memory(a.get(), tar.data(), tar.size()) != ARCHIVE_OK)
    throw BackupError(std::string("tar entries: ") + archive_text(a.get(), "cannot open"));
  return a;
}

// A tar read from a source of pieces (an empty piece ends it). The source's own failure comes
// back as it was thrown, not as the reader's text.
struct StreamInput {
  const TarSource* next = nullptr;
  RawScanner* scanner = nullptr;
  std::exception_ptr error;
  bool ended = false;

  static la_ssize_t read(archive* a, void* data, const void** buffer) {
    auto* self = static_cast<StreamInput*>(data);
    if (self->ended) return 0;
    try {
      std::span<const unsigned char> piece = (*self->next)();
      self->scanner->feed(piece);
      if (piece.empty()) {
        self->ended = true;
        self->scanner->finish();
      }
      *buffer = piece.data();
      return static_cast<la_ssize_t>(piece.size());
    } catch (...) {
      self->error = std::current_exception();
      archive_set_error(a, EIO, "source failure");
      return -1;
    }
  }

  void rethrow() const {
    if (error) std::rethrow_exception(error);
  }
};

Reader open_stream_reader(StreamInput& input) {
  Reader a(archive_read_new());
  if (!a) throw BackupError("tar entries: out of memory");
  archive_read_support_format_tar(a.get());
  archive_read_support_filter_none(a.get());
  if (archive_read_open(a.get(), &input, nullptr, &StreamInput::read, nullptr) != ARCHIVE_OK) {
    input.rethrow();
    throw BackupError(std::string("tar entries: ") + archive_text(a.get(), "cannot open"));
  }
  return a;
}

// Next entry, or nullptr at the end.
archive_entry* next_entry(archive* a) {
  archive_entry* entry = nullptr;
  int rc = archive_read_next_header(a, &entry);
  if (rc == ARCHIVE_EOF) return nullptr;
  if (rc < ARCHIVE_WARN) throw BackupError(std::string("tar entry: ") + archive_text(a, "bad header"));
  return entry;
}

std::string entry_path(archive_entry* entry) {
  const char* p = archive_entry_pathname(entry);
  if (!p) throw BackupError("entry path: cannot decode the entry's path");
  return p;
}

// Path components: "/" for a leading root, "." only when it leads, ".." kept, empty and inner
// "." parts dropped.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back("/");
    pos = 1;
  }
  bool first = true;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(pos, slash - pos);
    if (!part.empty()) {
      if (part != "." || (first && out.empty())) out.push_back(part);
      first = false;
    }
    pos = slash + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += parts[i];
  }
  return out;
}

std::string errno_text() { return std::strerror(errno); }

void make_dirs_private(const fs::path& dir) {
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)
      throw BackupError("mkdir '" + dir.string() + "': " + errno_text());
  }
}

bool inside(const fs::path& base, const fs::path& p) {
  auto b = base.begin();
  auto q = p.begin();
  for (; b != base.end(); ++b, ++q) {
    if (q == p.end() || *b != *q) return false;
  }
  return true;
}

// ---------------------------------------------------------------- file placement

std::function<void(std::string_view)>& swap_hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

void step(std::string_view name) {
  if (swap_hook()) swap_hook()(name);
}

void fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void sync_tree(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

void remove_path(const fs::path& p, const std::string& what) {
  std::error_code ec;
  fs::remove_all(p, ec);
  if (ec) throw BackupError(what + ": " + ec.message());
  fsync_dir(p.parent_path());
}

// A folder put in place: copied beside the target, flushed, the old one removed, renamed in.
void place_dir(const fs::path& source, const fs::path& target, const char* remove_label) {
  fs::path tmp = target;
  tmp += ".restore-tmp";
  std::error_code ec;
  fs::remove_all(tmp, ec);
  copy_dir_into(source, tmp);
  sync_tree(tmp);
  if (exists_no_follow(target)) remove_path(target, remove_label);
  if (::rename(tmp.c_str(), target.c_str()) != 0)
    throw BackupError("copy '" + source.string() + "'\u2192'" + target.string() + "': " + errno_text());
  fsync_dir(target.parent_path());
}

struct Target {
  std::string saved;
  fs::path live;
  bool dir = false;
  bool existed = false;
};

std::string marker_text(const std::vector<Target>& targets) {
  tolvarek_types::RestoreMarker marker;
  for (const auto& t : targets) marker.targets.push_back({t.dir, t.existed, t.live.string(), t.saved});
  return tolvarek_types::to_json(marker).dump();
}

std::vector<Target> targets_of_marker(std::string_view text) {
  std::vector<Target> out;
  for (auto& t : tolvarek_types::read_json_text<tolvarek_types::RestoreMarker>(text).targets)
    out.push_back({std::move(t.saved), fs::path(std::move(t.live)), t.dir, t.existed});
  return out;
}

// Puts every target back as it was before the swap; stops at the first failure.
std::optional<std::string> roll_back(const fs::path& rollback, const std::vector<Target>& targets) {
  try {
    for (const auto& t : targets) {
      const fs::path saved = rollback / t.saved;
      if (t.existed) {
        if (t.dir) {
          place_dir(saved, t.live, "remove live invoices");
        } else {
          backup::copy_file(saved, t.live);
        }
      } else if (exists_no_follow(t.live)) {
        remove_path(t.live, "remove '" + t.live.string() + "'");
      }
    }
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace

LiveLayout live_layout(const fs::path& db_path, const fs::path& home_dir, const fs::path& config_dir) {
  return {db_path, runtime::path_with_suffix(db_path, ".mkw"), home_dir / "invoices",
          config_dir / "invoice_setting.json"};
}

std::string detect_root_prefix(std::span<const unsigned char> tar) {
  Reader a = open_reader(tar);
  while (archive_entry* entry = next_entry(a.get())) {
    auto parts = components(entry_path(entry));
    if (parts.empty()) continue;
    const std::string& first = parts[0];
    if (first == "/" || first == "." || first == "..") continue;
    return lossy_utf8(first);
  }
  throw BackupError("archive vide");
}

namespace {

bool plain_component(const std::string& first) { return first != "/" && first != "." && first != ".."; }

// extract_tar_hardened over a tar that arrives from `source`. Without `given_root`, the root is the
// first plain first component met, as detect_root_prefix finds it: an entry met before it is
// refused with the text that the two passes would have given.
void extract_tar_stream(const TarSource& source, const fs::path& staging, std::optional<std::string> root) {
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) throw BackupError("staging_dir create_dir_all: " + ec.message());
  fs::directory_iterator listing(staging, ec);
  if (ec) throw BackupError("staging_dir read_dir: " + ec.message());
  if (listing != fs::directory_iterator())
    throw BackupError("staging dir must be empty for a hardened extraction (pre-existing symlink risk)");

  RawScanner scanner;
  StreamInput input{&source, &scanner, nullptr, false};
  Reader a = open_stream_reader(input);
  const std::vector<RawEntry>& raw = scanner.entries();
  auto next_checked = [&]() {
    try {
      return next_entry(a.get());
    } catch (const BackupError&) {
      input.rethrow();
      throw;
    }
  };
  std::size_t index = 0;
  std::vector<char> buffer(1 << 16);
  auto allowed = [](const RawEntry& r) { return !r.sparse && (r.type == '0' || r.type == '\0' || r.type == '5'); };
  while (true) {
    archive_entry* entry = nullptr;
    try {
      entry = next_entry(a.get());
    } catch (const BackupError&) {
      input.rethrow();
      // The reader may choke on what a special entry carries (a sparse map): the entry's type
      // is what refuses it.
      if (index < raw.size() && !allowed(raw[index]))
        throw BackupError("entrée d'archive non autorisée (lien ou type spécial)");
      throw;
    }
    if (!entry) {
      input.rethrow();
      break;
    }
    const RawEntry r = index < raw.size() ? raw[index] : RawEntry{'?', false};
    ++index;
    const mode_t type = archive_entry_filetype(entry);
    const bool raw_file = r.type == '0' || r.type == '\0';
    const bool raw_dir = r.type == '5';
    const bool is_file = raw_file && type == AE_IFREG;
    const bool is_dir = raw_dir && type == AE_IFDIR;
    if ((!is_file && !is_dir) || r.sparse || archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
        archive_entry_sparse_count(entry) > 0)
      throw BackupError("entrée d'archive non autorisée (lien ou type spécial)");

    const std::string path = entry_path(entry);
    auto parts = components(path);
    if (!root) {
      if (parts.empty() || !plain_component(parts[0])) {
        // Refused either way: as outside the root when one comes later, else as an empty archive.
        while (archive_entry* later = next_checked()) {
          auto first = components(entry_path(later));
          if (!first.empty() && plain_component(first[0]))
            throw BackupError("entrée hors préfixe attendu: " + lossy_utf8(path));
        }
        throw BackupError("archive vide");
      }
      root = lossy_utf8(parts[0]);
    }
    if (parts.empty() || parts[0] != *root) throw BackupError("entrée hors préfixe attendu: " + lossy_utf8(path));
    if (parts.size() == 1) continue;
    const std::string rest = join(parts, 1);
    fs::path rebuilt;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (parts[i] == ".." || parts[i] == "/" || parts[i] == ".")
        throw BackupError("chemin d'entrée non sûr: " + lossy_utf8(rest));
      rebuilt /= parts[i];
    }
    if (rebuilt.empty()) throw BackupError("chemin d'entrée non sûr: " + lossy_utf8(rest));

    if (is_file) {
      std::string text = lossy_utf8(rebuilt.string());
      for (char& c : text)
        if (c == '\\') c = '/';
      if (!text.starts_with("db/") && !text.starts_with("files/invoices/") && !text.starts_with("config/")) continue;
    }
    const fs::path dest = staging / rebuilt;
    if (!inside(staging, dest)) throw BackupError("destination hors staging: " + dest.string());
    if (is_dir) {
      make_dirs_private(dest);
      continue;
    }
    make_dirs_private(dest.parent_path());
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw BackupError("create '" + dest.string() + "': " + errno_text());
    while (true) {
      la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        ::close(fd);
        input.rethrow();
        throw BackupError("extract '" + dest.string() + "': " + archive_text(a.get(), "read error"));
      }
      const char* p = buffer.data();
      while (n > 0) {
        ssize_t w = ::write(fd, p, static_cast<std::size_t>(n));
        if (w < 0) {
          if (errno == EINTR) continue;
          std::string err = errno_text();
          ::close(fd);
          throw BackupError("extract '" + dest.string() + "': " + err);
        }
        p += w;
        n -= w;
      }
    }
    ::close(fd);
  }
  if (!root) throw BackupError("archive vide");
}

}  // namespace

void extract_tar_hardened(std::span<const unsigned char> tar, const fs::path& staging, const std::string& root) {
  bool given = false;
  const TarSource once = [&]() -> std::span<const unsigned char> {
    if (given) return {};
    given = true;
    return tar;
  };
  extract_tar_stream(once, staging, root);
}

void verify_entry_hashes(const fs::path& staging, const BackupArtifactManifest& manifest) {
  for (const auto& entry : manifest.entries) {
    const fs::path rel(entry.name);
    bool safe = !rel.is_absolute() && !rel.has_root_directory() && !entry.name.empty();
    for (const auto& part : rel)
      if (part == "..") safe = false;
    crypto::Sha256Digest digest{};
    try {
      if (!safe) throw std::system_error(ENOENT, std::generic_category(), "path outside the staging folder");
      digest = crypto::sha256_file(staging / rel);
    } catch (const std::system_error& e) {
      throw BackupError("verify_entry_hashes: fichier manquant '" + entry.name + "': " + e.what());
    }
    const std::string got = crypto::hex_encode(digest);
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
    return db::Database::from_master_key(db_path.string(), db::MasterKey(key));
  } catch (const db::DatabaseError& e) {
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
  const db::Database staged = open_staged_db(db_path, key);
  db::Database::Lease lease = staged_connection(staged);
  std::string result;
  try {
    auto stmt = lease->prepare("PRAGMA integrity_check");
    if (!stmt.step()) throw std::runtime_error("no row");
    result = stmt.column_text(0);
  } catch (const std::exception& e) {
    throw BackupError(std::string("integrity_check: ") + e.what());
  }
  if (result != "ok") throw BackupError("intégrité DB invalide: " + result);
  // Everything into the main file before it is copied alone.
  try {
    lease->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const std::exception&) {
  }
}

void copy_file(const fs::path& source, const fs::path& dest) {
  const fs::path parent = dest.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw BackupError("mkdir '" + parent.string() + "': " + ec.message());
  }
  auto fail = [&](const std::string& err) {
    throw BackupError("copy '" + source.string() + "'\u2192'" + dest.string() + "': " + err);
  };
  fs::path tmp = dest;
  tmp += ".restore-tmp";
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(errno_text());
  ::unlink(tmp.c_str());
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    std::string err = errno_text();
    ::close(in);
    fail(err);
  }
  std::vector<char> buffer(1 << 20);
  while (true) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string err = errno_text();
      ::close(in);
      ::close(out);
      ::unlink(tmp.c_str());
      fail(err);
    }
    const char* p = buffer.data();
    while (n > 0) {
      ssize_t w = ::write(out, p, static_cast<std::size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        std::string err = errno_text();
        ::close(in);
        ::close(out);
        ::unlink(tmp.c_str());
        fail(err);
      }
      p += w;
      n -= w;
    }
  }
  ::close(in);
  if (::fsync(out) != 0) {
    std::string err = errno_text();
    ::close(out);
    ::unlink(tmp.c_str());
    fail(err);
  }
  ::close(out);
  if (::rename(tmp.c_str(), dest.c_str()) != 0) {
    std::string err = errno_text();
    ::unlink(tmp.c_str());
    fail(err);
  }
  fsync_dir(parent);
}

fs::path rollback_dir_for(const fs::path& db_path) {
  fs::path p = db_path;
  p.replace_extension("restore_rollback");
  return p;
}

fs::path rollback_marker_for(const fs::path& db_path) { return rollback_dir_for(db_path) / "restore.marker"; }

void set_swap_step_hook(std::function<void(std::string_view)> hook) { swap_hook() = std::move(hook); }

std::optional<std::string> recover_interrupted_restore(const fs::path& db_path) {
  const fs::path marker = rollback_marker_for(db_path);
  if (!exists_no_follow(marker)) return std::nullopt;
  std::vector<Target> targets;
  try {
    auto bytes = runtime::read_whole_file(marker);
    targets = targets_of_marker(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const std::exception& e) {
    return std::string("restore marker unreadable: ") + e.what();
  }
  if (auto failure = roll_back(rollback_dir_for(db_path), targets)) return failure;
  ::unlink(marker.c_str());
  fsync_dir(marker.parent_path());
  return std::nullopt;
}

void atomic_swap_restore(const fs::path& staging, std::span<const unsigned char> wrapped_key, const LiveLayout& layout,
                         bool replace_key_files) {
  const fs::path rollback = rollback_dir_for(layout.db_path);
  const fs::path marker = rollback_marker_for(layout.db_path);
  // A marked folder is the only record of a half-done swap: it is rolled back, never deleted.
  if (exists_no_follow(marker)) {
    if (auto failure = recover_interrupted_restore(layout.db_path))
      throw BackupError("restauration échouée (rollback incomplet): " + *failure);
  }
  const fs::path staged_db = staging / "db" / "vandrelix.db3";
  const fs::path staged_invoices = staging / "files" / "invoices";
  const fs::path staged_settings = staging / "config" / "invoice_setting.json";
  const bool has_invoices = fs::is_directory(staged_invoices);
  const bool has_settings = fs::is_regular_file(staged_settings);

  std::vector<Target> targets;
  targets.push_back({"vandrelix.db3", layout.db_path, false, false});
  targets.push_back({"vandrelix.db3-wal", runtime::path_with_suffix(layout.db_path, "-wal"), false, false});
  targets.push_back({"vandrelix.db3-shm", runtime::path_with_suffix(layout.db_path, "-shm"), false, false});
  targets.push_back({"mkw", layout.mkw_path, false, false});
  if (has_invoices) targets.push_back({"invoices", layout.invoices_dir, true, false});
  if (has_settings) targets.push_back({"invoice_setting.json", layout.invoice_settings_path, false, false});
  if (replace_key_files) {
    targets.push_back({"bkm", bkm_path_for_db(layout.db_path), false, false});
    targets.push_back({"rcv", db::rcv_path_for_db(layout.db_path), false, false});
    targets.push_back({"bio", db::bio_path_for_db(layout.db_path), false, false});
  }

  // Phase 1: the rollback copy, then the marker that makes it authoritative.
  {
    std::error_code ec;
    fs::remove_all(rollback, ec);
  }
  if (::mkdir(rollback.c_str(), 0700) != 0) {
    std::error_code ec;
    fs::create_directories(rollback, ec);
    if (ec) throw BackupError("mkdir rollback: " + ec.message());
    ::chmod(rollback.c_str(), 0700);
  }
  for (auto& t : targets) {
    t.existed = exists_no_follow(t.live);
    if (!t.existed) continue;
    if (t.dir) {
      copy_dir_into(t.live, rollback / t.saved);
      sync_tree(rollback / t.saved);
    } else {
      backup::copy_file(t.live, rollback / t.saved);
    }
  }
  step("rollback_copied");
  try {
    const std::string text = marker_text(targets);
    runtime::write_atomic(marker, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
  } catch (const std::exception& e) {
    throw BackupError(std::string("mkdir rollback: ") + e.what());
  }
  step("marker_written");

  // Phase 2: the swap.
  try {
    // The database with its journal as one unit: an old -wal beside a new file would be
    // replayed into it.
    for (const char* suffix : {"-wal", "-shm"}) {
      fs::path journal = runtime::path_with_suffix(layout.db_path, suffix);
      if (exists_no_follow(journal)) remove_path(journal, "remove '" + journal.string() + "'");
    }
    step("journal_removed");
    backup::copy_file(staged_db, layout.db_path);
    step("db_placed");
    try {
      runtime::write_atomic(layout.mkw_path, wrapped_key);
    } catch (const std::system_error& e) {
      throw BackupError("write .mkw: " + e.code().message());
    }
    step("mkw_placed");
    if (has_invoices) {
      place_dir(staged_invoices, layout.invoices_dir, "remove live invoices");
      step("invoices_placed");
    }
    if (has_settings) {
      std::error_code ec;
      fs::create_directories(layout.invoice_settings_path.parent_path(), ec);
      if (ec) throw BackupError("mkdir config: " + ec.message());
      backup::copy_file(staged_settings, layout.invoice_settings_path);
      step("settings_placed");
    }
    if (replace_key_files) {
      for (const auto& t : targets) {
        if ((t.saved == "bkm" || t.saved == "rcv" || t.saved == "bio") && exists_no_follow(t.live))
          remove_path(t.live, "remove '" + t.live.string() + "'");
      }
      step("key_files_removed");
    }
  } catch (const std::exception& e) {
    const std::string failure = e.what();
    if (auto incomplete = roll_back(rollback, targets))
      throw BackupError("restauration échouée (rollback incomplet): " + failure);
    ::unlink(marker.c_str());
    fsync_dir(rollback);
    throw BackupError("restauration échouée (rollback effectué): " + failure);
  }
  ::unlink(marker.c_str());
  fsync_dir(rollback);
  step("marker_removed");
  std::error_code ec;
  fs::remove_all(rollback, ec);
}

namespace {

// The tar of an archive, decompressed piece by piece from the plaintext as it is decrypted, with
// the texts of decompress_archive.
class PlainTarSource {
 public:
  explicit PlainTarSource(ArchiveFileReader& file) : file_(file) {
    if (!ds_) throw BackupError("zstd decompress: out of memory");
  }

  std::span<const unsigned char> next() {
    while (true) {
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
        if (last_ == 0) return {};
      }
      ZSTD_outBuffer o{out_.data(), out_.size(), 0};
      last_ = ZSTD_decompressStream(ds_.get(), &o, &in_);
      if (ZSTD_isError(last_)) throw BackupError(std::string("zstd decompress: ") + ZSTD_getErrorName(last_));
      if (o.pos > 0) return {out_.data(), o.pos};
      if (drained && last_ != 0) throw BackupError("zstd decompress: truncated input");
    }
  }

 private:
  ArchiveFileReader& file_;
  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> ds_{ZSTD_createDStream(), ZSTD_freeDStream};
  std::vector<unsigned char> plain_ = std::vector<unsigned char>(1u << 20);
  std::vector<unsigned char> out_ = std::vector<unsigned char>(ZSTD_DStreamOutSize());
  ZSTD_inBuffer in_{nullptr, 0, 0};
  std::size_t last_ = 1;
  bool eof_ = false;
  bool any_ = false;
};

struct UnwrappedBackup {
  std::vector<unsigned char> wrapped;
  std::vector<unsigned char> salt;
  db::MasterKey master;
};

// The manifest's checks in order, up to the master key unwrapped with the password.
UnwrappedBackup unwrap_backup_key(const BackupArtifactManifest& manifest, std::string_view password,
                                  std::uint32_t current_schema_version) {
  if (manifest.format_version > 1) throw BackupError("format de sauvegarde plus récent que cette version de l'app");
  if (manifest.db_schema_version > current_schema_version)
    throw BackupError("sauvegarde créée par une version plus récente (schéma incompatible)");
  // Standard Base64 with its padding, and only its canonical form (no stray trailing bits).
  auto strict_base64 = [](const std::string& text) {
    std::vector<unsigned char> bytes = crypto::base64_decode(text);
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
  if (salt.size() != 32) throw BackupError("salt taille invalide");
  try {
    db::MasterKey master = db::unwrap_master_key(wrapped, password);
    return UnwrappedBackup{std::move(wrapped), std::move(salt), master};
  } catch (const std::exception&) {
    throw BackupError("mot de passe incorrect");
  }
}

}  // namespace

void check_backup_password(const fs::path& artifact_dir, std::string_view password,
                           std::uint32_t current_schema_version) {
  unwrap_backup_key(read_manifest(artifact_dir), password, current_schema_version);
}

RestoreReport restore_full_backup(const fs::path& artifact_dir, std::string_view password, const LiveLayout& layout,
                                  std::uint32_t current_schema_version, const std::optional<db::MasterKey>& live_key) {
  BackupArtifactManifest manifest = read_manifest(artifact_dir);
  UnwrappedBackup unwrapped = unwrap_backup_key(manifest, password, current_schema_version);
  const std::vector<unsigned char>& wrapped = unwrapped.wrapped;
  const std::vector<unsigned char>& salt = unwrapped.salt;
  std::optional<db::MasterKey> master = unwrapped.master;

  const fs::path archive = artifact_archive(artifact_dir, "read artifact dir: ");
  BackupKey key = BackupKey::derive(master->bytes(), salt);
  // Two passes over the file: the whole archive authenticated before anything is unpacked, then
  // decrypted again straight into the decompression and the extraction.
  ArchiveFileReader file(archive, key);
  file.authenticate();
  std::optional<PrivateTempDir> staging_holder;
  try {
    staging_holder.emplace();
  } catch (const std::system_error& e) {
    throw BackupError("staging: " + e.code().message());
  }
  const fs::path staging = staging_holder->path();
  PlainTarSource tar(file);
  const TarSource source = [&] { return tar.next(); };
  extract_tar_stream(source, staging, std::nullopt);
  // What follows the tar's end still goes through the decoder and the tag.
  while (!tar.next().empty()) {
  }
  verify_entry_hashes(staging, manifest);
  if (!fs::is_regular_file(staging / "db" / "vandrelix.db3"))
    throw BackupError("l'artefact ne contient pas db/vandrelix.db3");
  validate_restored_db(staging / "db" / "vandrelix.db3", *master);

  bool same_key = false;
  if (live_key) {
    same_key = *live_key == *master;
  } else if (exists_no_follow(layout.db_path)) {
    try {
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
