/*
 * Turns a tar stream into files in an empty staging folder and returns their digests. Each piece
 * from the source passes through StreamInput, which shows it to RawScanner before libarchive gets
 * it, so the raw header list is always at least as far along as the reader. extract_tar_stream
 * pairs the two views by position and refuses the archive when an entry is not a plain file or
 * folder in both. Paths are then split, checked against the root and rebuilt before anything is
 * created. extract_tar_hardened feeds a tar in memory through the same path.
 */
#include "services/backup/restore_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <vector>

#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "runtime/file_io.h"
#include "services/backup/artifact.h"
#include "services/backup/backup_error.h"

namespace tolvarek_desktop::services::backup {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- raw tar headers

struct RawEntry {
  // The type byte as it stands in the header, before the reader interprets it.
  char type = 0;
  // Set when a PAX header ahead of this entry had a key starting with "GNU.sparse".
  bool sparse = false;
};

// Reads a numeric header field in either form. With the top bit of the first byte set, the rest is
// a big-endian binary number, of which the low 64 bits are kept. Otherwise it is octal text:
// "00000001750" gives 1*512 + 7*64 + 5*8 = 1000. Spaces are skipped while the value is still 0,
// and the first other character that is not an octal digit ends the number.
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
    // The length counts the whole record, its own digits and the newline included. For "12
    // size=100\n" the space is at 2, so 12 - 2 - 2 = 8 characters from position 3 give "size=100",
    // and the next record starts at 12.
    std::size_t len = 0;
    try {
      len = std::stoul(text.substr(pos, space - pos));
    } catch (const std::exception&) {
      break;
    }
    // A length of 0 would never advance, and one past the end has no full record behind it.
    // Parsing stops there and keeps the records already read.
    if (len == 0 || pos + len > text.size()) break;
    std::string record = text.substr(space + 1, len - (space - pos) - 2);
    std::size_t eq = record.find('=');
    if (eq != std::string::npos) out.emplace_back(record.substr(0, eq), record.substr(eq + 1));
    pos += len;
  }
  return out;
}

// scan_raw_headers for a tar that arrives in pieces: each entry is listed as soon as its header
// has been seen, so that it is known before the reader reports that entry.
class RawScanner {
 public:
  // Pieces may be cut anywhere, even inside a header: header_fill_, left_ and data_left_ carry the
  // position from one call to the next. Bytes after the end block are ignored.
  void feed(std::span<const unsigned char> bytes) {
    while (!bytes.empty() && !ended_) {
      if (in_header_) {
        const std::size_t n = std::min(bytes.size(), header_.size() - header_fill_);
        std::memcpy(header_.data() + header_fill_, bytes.data(), n);
        header_fill_ += n;
        bytes = bytes.subspan(n);
        if (header_fill_ == header_.size()) take_header();
      } else {
        // left_ includes the padding to the next 512-byte block while data_left_ does not, so
        // padding is skipped but never taken for PAX text.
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
  // Bounds the memory that one PAX header can take.
  static constexpr std::size_t kMaxPax = 1u << 20;

  void take_header() {
    header_fill_ = 0;
    const unsigned char* h = header_.data();
    bool zero = true;
    for (int i = 0; i < 512 && zero; ++i) zero = h[i] == 0;
    // The scan ends at the first block of zeros, without waiting for a second one.
    if (zero) {
      ended_ = true;
      return;
    }
    type_ = static_cast<char>(h[156]);
    std::uint64_t size = parse_tar_number(h + 124, 12);
    // These types describe the entry that follows and are not listed, as the reader does not
    // report them separately. A global header ('g') is listed: the entry reported next is then
    // paired with it and refused.
    const bool meta = type_ == 'x' || type_ == 'L' || type_ == 'K';
    // A PAX size replaces the header's own size for the entry it describes. Without this the
    // scanner would look for the next header at the wrong place.
    if (!meta && type_ != 'g' && has_pax_size_) size = pax_size_;
    if (!meta) {
      entries_.push_back({type_, pending_sparse_});
      // Both PAX settings hold for one entry. They survive an 'L' or 'K' header in between and are
      // cleared here once used.
      pending_sparse_ = false;
      has_pax_size_ = false;
    }
    data_left_ = size;
    // Rounded up to whole blocks: a size of 1000 gives 1511 / 512 = 2 blocks, so 1024 bytes to
    // pass, the last 24 of them padding. A size of 0 leaves nothing to pass, and the next block is
    // again a header.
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
          // A value that is not a number is ignored, and the size in the header stays in force.
          pax_size_ = std::stoull(value);
          has_pax_size_ = true;
        } catch (const std::exception&) {
        }
      }
    }
    pax_.clear();
    // Cleared so that finish cannot take the same header again.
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

// Frees the reader on every path, exceptions included.
struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReadDeleter>;

// libarchive reads straight from `tar` without copying it, so the bytes must outlive the reader.
// Only the tar format is enabled, with no decompression filter.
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
  // An exception must not pass through libarchive's C code, so read stores it here and rethrow
  // raises it once control is back in C++.
  std::exception_ptr error;
  bool ended = false;

  static la_ssize_t read(archive* a, void* data, const void** buffer) {
    auto* self = static_cast<StreamInput*>(data);
    // After the empty piece the source is not called again, however often the reader asks.
    if (self->ended) return 0;
    try {
      std::span<const unsigned char> piece = (*self->next)();
      // The scanner has to come first: the reader may report an entry as soon as it gets this
      // piece, and its raw header must be listed by then.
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

// `input` is handed over by address, so it must stay where it is and outlive the reader.
Reader open_stream_reader(StreamInput& input) {
  Reader a(archive_read_new());
  if (!a) throw BackupError("tar entries: out of memory");
  archive_read_support_format_tar(a.get());
  archive_read_support_filter_none(a.get());
  if (archive_read_open(a.get(), &input, nullptr, &StreamInput::read, nullptr) != ARCHIVE_OK) {
    // Opening can already pull the first piece, so a failure of the source may surface here.
    input.rethrow();
    throw BackupError(std::string("tar entries: ") + archive_text(a.get(), "cannot open"));
  }
  return a;
}

// Next entry, or nullptr at the end.
archive_entry* next_entry(archive* a) {
  // The entry belongs to the reader and is reused by the next call: copy what is needed beyond
  // that.
  archive_entry* entry = nullptr;
  int rc = archive_read_next_header(a, &entry);
  if (rc == ARCHIVE_EOF) return nullptr;
  // libarchive's codes grow more negative with gravity, so a mere warning still yields its entry.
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
  // For example "./a//b/../c/" gives ".", "a", "b", "..", "c", and "/./a" gives "/", "a". An empty
  // path gives an empty list.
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

// Creates each missing level with access for the owner only. Levels that exist are accepted and
// keep their mode.
void make_dirs_private(const fs::path& dir) {
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST)
      throw BackupError("mkdir '" + dir.string() + "': " + errno_text());
  }
}

// Compares whole components, so "/tmp/ab" is not inside "/tmp/a". It does not resolve "..", which
// the caller has to refuse beforehand.
bool inside(const fs::path& base, const fs::path& p) {
  auto b = base.begin();
  auto q = p.begin();
  for (; b != base.end(); ++b, ++q) {
    if (q == p.end() || *b != *q) return false;
  }
  return true;
}

bool plain_component(const std::string& first) { return first != "/" && first != "." && first != ".."; }

// Closes the file being extracted on every path.
struct OutFile {
  int fd = -1;
  ~OutFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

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

ExtractedDigests extract_tar_stream(const TarSource& source, const fs::path& staging, std::optional<std::string> root) {
  ExtractedDigests digests;
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) throw BackupError("staging_dir create_dir_all: " + ec.message());
  fs::directory_iterator listing(staging, ec);
  if (ec) throw BackupError("staging_dir read_dir: " + ec.message());
  // In an empty folder no existing link can redirect a file written below it.
  if (listing != fs::directory_iterator())
    throw BackupError("staging dir must be empty for a hardened extraction (pre-existing symlink risk)");

  RawScanner scanner;
  StreamInput input{&source, &scanner, nullptr, false};
  Reader a = open_stream_reader(input);
  // A reference, not a copy: the list grows while the reader pulls pieces.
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
  std::vector<unsigned char> buffer(1 << 16);
  auto allowed = [](const RawEntry& r) { return !r.sparse && (r.type == '0' || r.type == '\0' || r.type == '5'); };
  while (true) {
    archive_entry* entry = nullptr;
    try {
      entry = next_entry(a.get());
    } catch (const BackupError&) {
      // A failure of the source goes first, since the reader's own error is then only its
      // consequence.
      input.rethrow();
      // The reader may choke on what a special entry carries (a sparse map): the entry's type
      // is what refuses it.
      if (index < raw.size() && !allowed(raw[index]))
        throw BackupError("entrée d'archive non autorisée (lien ou type spécial)");
      throw;
    }
    if (!entry) {
      // The end may also follow a source failure, which must not pass for a complete archive.
      input.rethrow();
      break;
    }
    // Entries are paired by order. One without a raw header gets a type that matches neither file
    // nor folder and is refused below.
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

    // Copied, because the search below moves the reader on and its entry is reused.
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
    // The root was converted by lossy_utf8 but is compared with the unconverted component, so a
    // name altered by that conversion is refused.
    if (parts.empty() || parts[0] != *root) throw BackupError("entrée hors préfixe attendu: " + lossy_utf8(path));
    // The root folder's own entry has nothing to create.
    if (parts.size() == 1) continue;
    const std::string rest = join(parts, 1);
    fs::path rebuilt;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      // This stops an entry such as "root/../x" from leaving the staging folder.
      if (parts[i] == ".." || parts[i] == "/" || parts[i] == ".")
        throw BackupError("chemin d'entrée non sûr: " + lossy_utf8(rest));
      rebuilt /= parts[i];
    }
    if (rebuilt.empty()) throw BackupError("chemin d'entrée non sûr: " + lossy_utf8(rest));

    if (is_file) {
      std::string text = lossy_utf8(rebuilt.string());
      // Only the text being compared is changed; the file keeps its name. Files outside the three
      // folders are skipped without an error, while folders are created wherever they are under
      // the root.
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
    // O_NOFOLLOW makes the open fail if the last component is a link. O_TRUNC lets a repeated path
    // replace its earlier content.
    OutFile out{::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)};
    crypto::Sha256 digest;
    if (out.fd < 0) throw BackupError("create '" + dest.string() + "': " + errno_text());
    while (true) {
      const la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        // A read can fail because the source did, for instance on truncated compressed data: that
        // error is then passed on unchanged.
        input.rethrow();
        throw BackupError("extract '" + dest.string() + "': " + archive_text(a.get(), "read error"));
      }
      const std::span<const unsigned char> piece(buffer.data(), static_cast<std::size_t>(n));
      try {
        runtime::write_all(out.fd, piece);
      } catch (const std::system_error& e) {
        throw BackupError("extract '" + dest.string() + "': " + e.code().message());
      }
      // Taken after the write from the same bytes. An empty file gets the digest of no bytes.
      digest.update(piece);
    }
    // Its writeback starts now, without waiting for it: the swap's flush then finds most of the
    // restore on disk already, written while the rest was extracted and checked.
    (void)::sync_file_range(out.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    // A path written twice keeps what was written last, as the file does.
    digests[rebuilt.generic_string()] = crypto::hex_encode(digest.finish());
  }
  // Reached without a root only when the tar has no entry at all. With a root given, an empty tar
  // yields an empty map.
  if (!root) throw BackupError("archive vide");
  return digests;
}

void extract_tar_hardened(std::span<const unsigned char> tar, const fs::path& staging, const std::string& root) {
  bool given = false;
  // Gives the whole tar as one piece, then the empty piece that ends it.
  const TarSource once = [&]() -> std::span<const unsigned char> {
    if (given) return {};
    given = true;
    return tar;
  };
  extract_tar_stream(once, staging, root);
}

}  // namespace tolvarek_desktop::services::backup
