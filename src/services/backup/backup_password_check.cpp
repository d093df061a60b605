#include "services/backup/backup_password_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/disk_full.h"
#include "runtime/file_io.h"
#include "runtime/thread_pool.h"
#include "services/backup/artifact.h"
#include "services/backup/backup_error.h"
#include "services/backup/restore.h"
#include "services/backup/temp_dir.h"
#include "services/disk_full.h"

namespace tolvarek_desktop::services::backup {

namespace fs = std::filesystem;

namespace {

constexpr unsigned char kContainerMagic[4] = {'T', 'K', 'B', '1'};
constexpr std::size_t kContainerHead = 9;
// The smallest archive a container may carry: its 68-byte header and the cipher's 16-byte tag.
constexpr std::uint64_t kSmallestArchive = 84;

// A refusal of the check, carrying the text the page shows.
struct Refusal {
  std::string_view text;
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Up to out.size() bytes from `offset` (fewer only at the end of the file).
std::size_t read_at(int fd, std::span<unsigned char> out, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Refusal{kCheckUnreadable};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

struct ContainerManifest {
  std::vector<unsigned char> bytes;
  std::uint64_t file_size = 0;
};

// The container's frame checked and its manifest read; the archive behind it is only measured.
ContainerManifest read_container_manifest(const fs::path& file) {
  Fd in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) throw Refusal{kCheckUnreadable};
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) throw Refusal{kCheckUnreadable};
  if (!S_ISREG(st.st_mode)) throw Refusal{kCheckNotBackup};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::array<unsigned char, kContainerHead> head{};
  const std::size_t got = read_at(in.fd, head, 0);
  // A file cut inside its first bytes is a damaged backup when what is left is the start of ours.
  if (std::memcmp(head.data(), kContainerMagic, std::min<std::size_t>(got, sizeof kContainerMagic)) != 0)
    throw Refusal{kCheckNotBackup};
  if (got < kContainerHead) throw Refusal{kCheckDamaged};
  if (head[4] >= 2) throw Refusal{kCheckNewer};
  std::uint64_t manifest_size = 0;
  for (int i = 3; i >= 0; --i) manifest_size = (manifest_size << 8) | head[5 + i];
  if (size < kContainerHead + manifest_size + kSmallestArchive) throw Refusal{kCheckDamaged};
  ContainerManifest out{std::vector<unsigned char>(static_cast<std::size_t>(manifest_size)), size};
  if (read_at(in.fd, out.bytes, kContainerHead) != out.bytes.size()) throw Refusal{kCheckDamaged};
  return out;
}

// The restore's own check of the manifest and its wrapped key, run on a folder that holds the
// manifest alone, its texts said as sentences.
void check_password_of(std::span<const unsigned char> manifest, std::string_view password) {
  std::optional<PrivateTempDir> dir;
  try {
    dir.emplace();
    runtime::write_atomic(dir->path() / "manifest.json", manifest);
  } catch (const std::system_error& e) {
    throw BackupError(runtime::is_disk_full_errno(e.code().value()) ? disk_full_text("vérification non faite")
                                                                    : "staging: " + e.code().message());
  }
  try {
    check_backup_password(dir->path(), password, kDbSchemaVersion);
  } catch (const BackupError& e) {
    const std::string_view text = e.what();
    if (text == "mot de passe incorrect") throw Refusal{kCheckWrongPassword};
    if (text.starts_with("format de sauvegarde plus récent") ||
        text.starts_with("sauvegarde créée par une version plus récente"))
      throw Refusal{kCheckNewer};
    throw Refusal{kCheckDamaged};
  }
}

}  // namespace

TextResult<tolvarek_types::CheckedBackup> check_backup_file_password(const fs::path& file, std::string_view password) {
  return runtime::run_blocking([&]() -> TextResult<tolvarek_types::CheckedBackup> {
    try {
      const ContainerManifest container = read_container_manifest(file);
      BackupArtifactManifest manifest;
      try {
        manifest = parse_manifest({reinterpret_cast<const char*>(container.bytes.data()), container.bytes.size()});
      } catch (const BackupError&) {
        return std::string(kCheckDamaged);
      }
      check_password_of(container.bytes, password);
      return tolvarek_types::CheckedBackup{manifest.created_at, container.file_size};
    } catch (const Refusal& refusal) {
      return std::string(refusal.text);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  });
}

}  // namespace tolvarek_desktop::services::backup
