/*
 * Packs a backup's manifest and archive into one container file and takes such a container apart
 * again. The layout is four magic bytes, a version byte, the manifest's length as four
 * little-endian bytes, the manifest from offset 9, then the archive up to the end. bundle and
 * unbundle work on a container held in memory; read_container_head and unbundle_file read one from
 * disk and copy its archive in pieces. write_full_tkbackup streams a new backup through
 * ContainerSink, which fills in the parts known last, then hashes, flushes and commits the file.
 */
#include "services/backup/tkbackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "crypto/uuid.h"
#include "runtime/disk_full.h"
#include "runtime/file_io.h"
#include "runtime/private_dir.h"
#include "services/backup/backup_error.h"
#include "services/backup/temp_dir.h"
#include "services/disk_full.h"

namespace tolvarek_desktop::services::backup {

namespace fs = std::filesystem;

namespace {

// The unbundling functions pass this to write_failure_text, so that a full disk is reported as a
// restore not done instead of the default text about a backup not written.
constexpr std::string_view kRestoreNotDone = "restauration non effectuée";

// A write that found no room says so in the page's words; any other keeps the system's text.
std::string write_failure_text(const std::system_error& e, std::string_view prefix = {},
                               std::string_view not_saved = "sauvegarde non écrite") {
  // The prefix is left out in this case; it only goes before the system's own text.
  if (runtime::is_disk_full_errno(e.code().value())) return disk_full_text(not_saved);
  return std::string(prefix) + e.code().message();
}

constexpr unsigned char kMagic[4] = {'T', 'K', 'B', '1'};

}  // namespace

std::vector<unsigned char> bundle(const fs::path& artifact_dir) {
  std::vector<unsigned char> manifest;
  try {
    manifest = runtime::read_whole_file(artifact_dir / "manifest.json");
  } catch (const std::system_error& e) {
    throw BackupError("lecture manifest: " + e.code().message());
  }
  const fs::path archive = artifact_archive(artifact_dir, "lecture dossier artefact: ");
  std::vector<unsigned char> bkz;
  try {
    bkz = runtime::read_whole_file(archive);
  } catch (const std::system_error& e) {
    throw BackupError("lecture bkz: " + e.code().message());
  }
  // The length field has 32 bits, so a longer manifest could not be described by the header.
  if (manifest.size() > 0xffffffffULL) throw BackupError("manifest trop volumineux");
  std::vector<unsigned char> out(9 + manifest.size() + bkz.size());
  std::memcpy(out.data(), kMagic, 4);
  out[4] = 1;
  const auto m = static_cast<std::uint32_t>(manifest.size());
  // Lowest byte first: a manifest of 300 bytes (0x12C) is written as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out[5 + i] = static_cast<unsigned char>(m >> (8 * i));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!manifest.empty()) std::memcpy(out.data() + 9, manifest.data(), manifest.size());
  if (!bkz.empty()) std::memcpy(out.data() + 9 + manifest.size(), bkz.data(), bkz.size());
  return out;
}

void unbundle(std::span<const unsigned char> container, const fs::path& dest) {
  // At least 9 bytes are present after this line, which the reads of the version and length below
  // rely on.
  if (container.size() <= 8) throw BackupError("fichier .tkbackup tronqué (en-tête)");
  if (std::memcmp(container.data(), kMagic, 4) != 0) throw BackupError("format .tkbackup invalide");
  if (container[4] >= 2) throw BackupError("fichier .tkbackup plus récent que cette version de l'application");
  std::uint64_t m = 0;
  // Going from the highest byte down rebuilds the little-endian number: 2C 01 00 00 gives 0, 0, 1
  // and then 300.
  for (int i = 3; i >= 0; --i) m = (m << 8) | container[5 + i];
  // m is at most 32 bits wide but held in 64, so 9 + m cannot wrap. With m = 300, a container of
  // 308 bytes lacks part of its manifest, 309 bytes lack the archive, and 310 are accepted with an
  // archive of one byte.
  if (container.size() < 9 + m) throw BackupError("fichier .tkbackup tronqué (manifest)");
  if (container.size() == 9 + m) throw BackupError("fichier .tkbackup tronqué (archive bkz absente)");
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) throw BackupError("création dossier: " + ec.message());
  try {
    runtime::write_atomic(dest / "manifest.json", container.subspan(9, m));
  } catch (const std::system_error& e) {
    throw BackupError(write_failure_text(e, "écriture manifest: ", kRestoreNotDone));
  }
  try {
    runtime::write_atomic(dest / "restored.bkz", container.subspan(9 + m));
  } catch (const std::system_error& e) {
    throw BackupError(write_failure_text(e, "écriture bkz: ", kRestoreNotDone));
  }
}

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Up to out.size() bytes (fewer only at the end of the file).
std::size_t read_some(int fd, std::span<unsigned char> out) {
  // One read may return less than was asked for, so the loop goes on until the buffer is full or
  // the file ends. A read interrupted by a signal is tried again.
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

ContainerHead read_container_head(const fs::path& container) {
  Fd in{::open(container.c_str(), O_RDONLY | O_CLOEXEC)};
  // The fallback keeps an error code of zero, which means success, from being thrown.
  if (in.fd < 0) throw std::system_error(errno ? errno : ENOENT, std::generic_category());
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) throw std::system_error(errno, std::generic_category());
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::array<unsigned char, 9> head{};
  const std::size_t got = read_some(in.fd, head);
  // A short file is not an input error yet: 5 bytes read from a file of 5 pass here and are
  // refused below as truncated. EIO is for a read that yields another count than the size
  // promised.
  if (got != std::min<std::uint64_t>(size, head.size())) throw std::system_error(EIO, std::generic_category());
  if (size <= 8) throw BackupError("fichier .tkbackup tronqué (en-tête)");
  if (std::memcmp(head.data(), kMagic, 4) != 0) throw BackupError("format .tkbackup invalide");
  if (head[4] >= 2) throw BackupError("fichier .tkbackup plus récent que cette version de l'application");
  std::uint64_t m = 0;
  for (int i = 3; i >= 0; --i) m = (m << 8) | head[5 + i];
  if (size < 9 + m) throw BackupError("fichier .tkbackup tronqué (manifest)");
  if (size == 9 + m) throw BackupError("fichier .tkbackup tronqué (archive bkz absente)");
  ContainerHead out;
  // The length was compared with the file's size above, so a false length in the header cannot ask
  // for more memory than the file's own size.
  out.manifest.resize(static_cast<std::size_t>(m));
  if (read_some(in.fd, out.manifest) != out.manifest.size()) throw std::system_error(EIO, std::generic_category());
  // Only the manifest has been read into memory; this offset lets the caller go straight to the
  // archive.
  out.archive_offset = 9 + m;
  return out;
}

void unbundle_file(const fs::path& container, const fs::path& dest) {
  // The header is checked in full before the destination folder is made, so a malformed container
  // leaves nothing there.
  const ContainerHead head = read_container_head(container);
  const std::vector<unsigned char>& manifest = head.manifest;
  Fd in{::open(container.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) throw std::system_error(errno ? errno : ENOENT, std::generic_category());
  if (::lseek(in.fd, static_cast<off_t>(head.archive_offset), SEEK_SET) < 0)
    throw std::system_error(errno, std::generic_category());
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) throw BackupError("création dossier: " + ec.message());
  try {
    runtime::write_atomic(dest / "manifest.json", manifest);
  } catch (const std::system_error& e) {
    throw BackupError(write_failure_text(e, "écriture manifest: ", kRestoreNotDone));
  }
  // The optional lets the writer be constructed inside a try block and still live through the copy
  // loop below.
  std::optional<runtime::AtomicFileWriter> out;
  try {
    out.emplace(dest / "restored.bkz");
  } catch (const std::system_error& e) {
    throw BackupError(write_failure_text(e, "écriture bkz: ", kRestoreNotDone));
  }
  std::vector<unsigned char> buffer(1u << 20);
  while (true) {
    // Reading stays outside the try block, so that an error of the source is not reported as a
    // failed write.
    const std::size_t n = read_some(in.fd, buffer);
    if (n == 0) break;
    try {
      out->append(std::span<const unsigned char>(buffer.data(), n));
    } catch (const std::system_error& e) {
      throw BackupError(write_failure_text(e, "écriture bkz: ", kRestoreNotDone));
    }
  }
  try {
    out->commit();
  } catch (const std::system_error& e) {
    throw BackupError(write_failure_text(e, "écriture bkz: ", kRestoreNotDone));
  }
}

namespace {

// The container written as the artifact streams: the header and the manifest's place first, the
// archive after it, then the manifest and the archive's header written over their places.
class ContainerSink : public ArtifactSink {
 public:
  // The opener is only stored here and runs in begin, so a sink can exist before its file does.
  // begin must come before archive and end, because file_ is null until then.
  explicit ContainerSink(std::function<runtime::AtomicFileWriter&()> open) : open_(std::move(open)) {}
  void begin(std::size_t manifest_size) override {
    // Tested before the opener runs, so a manifest that is too large creates no file.
    if (manifest_size > 0xffffffffULL) throw BackupError("manifest trop volumineux");
    manifest_size_ = manifest_size;
    file_ = &open_();
    // The manifest's place is filled with zeros to reserve it. Appended archive bytes then start
    // at 9 + manifest_size, which is 309 for a manifest of 300 bytes.
    std::vector<unsigned char> head(9 + manifest_size, 0);
    std::memcpy(head.data(), kMagic, 4);
    head[4] = 1;
    const auto m = static_cast<std::uint32_t>(manifest_size);
    for (int i = 0; i < 4; ++i) head[5 + i] = static_cast<unsigned char>(m >> (8 * i));
    io([&] { file_->append(head); });
  }
  void archive(std::span<const unsigned char> bytes) override {
    io([&] { file_->append(bytes); });
  }
  void end(std::span<const unsigned char> bkz_header, const BackupArtifactManifest&,
           const std::string& manifest_text) override {
    io([&] {
      // manifest_text must have exactly the size announced to begin: a longer one would run into
      // the archive, a shorter one would leave zeros behind it.
      file_->write_at(9, {reinterpret_cast<const unsigned char*>(manifest_text.data()), manifest_text.size()});
      file_->write_at(9 + manifest_size_, bkz_header);
    });
  }

  // Static and public, so that write_full_tkbackup can report its own file work in the same words.
  // Exceptions other than std::system_error pass through unchanged.
  template <typename F>
  static void io(F step) {
    try {
      step();
    } catch (const std::system_error& e) {
      throw BackupError(write_failure_text(e));
    }
  }

 private:
  std::function<runtime::AtomicFileWriter&()> open_;
  // Borrowed, not owned: the writer belongs to whoever supplied the opener and must outlive the
  // calls to this sink.
  runtime::AtomicFileWriter* file_ = nullptr;
  std::size_t manifest_size_ = 0;
};

// SHA-256 of the file behind `fd`, read back from the start.
std::string digest_of(int fd, std::uint64_t size) {
  crypto::Sha256 sha;
  std::vector<unsigned char> buffer(4u << 20);
  for (std::uint64_t offset = 0; offset < size;) {
    // The last piece is cut to what remains: 10 MiB are read as 4, 4 and 2 MiB.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
    // pread takes its own offset and leaves the descriptor's position alone, so it does not
    // disturb the writer that owns the descriptor.
    const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes before size is reached means the file is shorter than stated, which becomes EIO
    // because errno is not set for it.
    if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category());
    sha.update({buffer.data(), static_cast<std::size_t>(n)});
    offset += static_cast<std::uint64_t>(n);
  }
  return crypto::hex_encode(sha.finish());
}

}  // namespace

WrittenBackup write_full_tkbackup(const BackupSources& sources, const fs::path& dest, std::uint64_t created_at) {
  std::optional<PrivateTempDir> temp;
  try {
    temp.emplace();
  } catch (const std::system_error& e) {
    throw BackupError(write_failure_text(e));
  }
  // The random identifier keeps two backups with the same created_at from sharing a name.
  const fs::path path = dest / (std::to_string(created_at) + "_" + crypto::random_uuid_v4() + "_tolvarek.tkbackup");
  // The destination is made and opened only once the build has got as far as its archive: a
  // backup that cannot be made leaves nothing there.
  std::optional<runtime::AtomicFileWriter> file;
  ContainerSink sink([&]() -> runtime::AtomicFileWriter& {
    // A folder made for backups is the owner's only, as the backups in it are.
    try {
      // begin calls the opener outside io, so a failure to make the folder has to be turned into a
      // BackupError here.
      runtime::create_private_directories(dest);
    } catch (const std::system_error& e) {
      throw BackupError(write_failure_text(e));
    }
    ContainerSink::io([&] { file.emplace(path); });
    return *file;
  });
  stream_full_backup_into(sources, sink);
  std::string digest;
  // The optional is filled when the stream calls begin, so the size can be asked for only after
  // the streaming is done.
  const std::uint64_t size = file->size();
  ContainerSink::io([&] {
    // The digest is read back while the bytes go to disk.
    std::future<void> synced = std::async(std::launch::async, [&] { file->sync(); });
    try {
      // The hash is taken from the finished file because the manifest and the archive's header are
      // written over their places at the end; a hash fed while appending would have covered the
      // placeholders.
      digest = digest_of(file->fd(), size);
    } catch (...) {
      // The flushing thread uses the file by reference, so it has to end before the exception
      // leaves. wait is used rather than get so that the digest's failure is the one reported, not
      // one from the flush.
      synced.wait();
      throw;
    }
    // get rethrows a failure of the flush, so the commit is reached only when both the flush and
    // the digest have succeeded.
    synced.get();
    file->commit();
  });
  return {path, size, digest};
}

}  // namespace tolvarek_desktop::services::backup
