#include "services/backup/tkbackup.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "crypto/uuid.h"
#include "runtime/file_io.h"
#include "services/backup/backup_error.h"
#include "services/backup/temp_dir.h"

namespace tolvarek_desktop::services::backup {

namespace fs = std::filesystem;

namespace {

constexpr unsigned char kMagic[4] = {'T', 'K', 'B', '1'};

std::vector<unsigned char> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category());
  in.seekg(0, std::ios::end);
  auto size = in.tellg();
  in.seekg(0);
  std::vector<unsigned char> out(size > 0 ? static_cast<std::size_t>(size) : 0);
  if (!out.empty()) in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (!in) throw std::system_error(EIO, std::generic_category());
  return out;
}

}  // namespace

std::vector<unsigned char> bundle(const fs::path& artifact_dir) {
  std::vector<unsigned char> manifest;
  try {
    manifest = read_file(artifact_dir / "manifest.json");
  } catch (const std::system_error& e) {
    throw BackupError("lecture manifest: " + e.code().message());
  }
  std::error_code ec;
  fs::directory_iterator it(artifact_dir, ec);
  if (ec) throw BackupError("lecture dossier artefact: " + ec.message());
  std::optional<fs::path> archive;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".bkz") {
      archive = it->path();
      break;
    }
  }
  if (!archive) throw BackupError("archive .bkz absente de l'artefact");
  std::vector<unsigned char> bkz;
  try {
    bkz = read_file(*archive);
  } catch (const std::system_error& e) {
    throw BackupError("lecture bkz: " + e.code().message());
  }
  if (manifest.size() > 0xffffffffULL) throw BackupError("manifest trop volumineux");
  std::vector<unsigned char> out(9 + manifest.size() + bkz.size());
  std::memcpy(out.data(), kMagic, 4);
  out[4] = 1;
  const auto m = static_cast<std::uint32_t>(manifest.size());
  for (int i = 0; i < 4; ++i) out[5 + i] = static_cast<unsigned char>(m >> (8 * i));
  if (!manifest.empty()) std::memcpy(out.data() + 9, manifest.data(), manifest.size());
  if (!bkz.empty()) std::memcpy(out.data() + 9 + manifest.size(), bkz.data(), bkz.size());
  return out;
}

void unbundle(std::span<const unsigned char> container, const fs::path& dest) {
  if (container.size() <= 8) throw BackupError("fichier .tkbackup tronqué (en-tête)");
  if (std::memcmp(container.data(), kMagic, 4) != 0) throw BackupError("format .tkbackup invalide");
  if (container[4] >= 2) throw BackupError("fichier .tkbackup plus récent que cette version de l'application");
  std::uint64_t m = 0;
  for (int i = 3; i >= 0; --i) m = (m << 8) | container[5 + i];
  if (container.size() < 9 + m) throw BackupError("fichier .tkbackup tronqué (manifest)");
  if (container.size() == 9 + m) throw BackupError("fichier .tkbackup tronqué (archive bkz absente)");
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) throw BackupError("création dossier: " + ec.message());
  try {
    runtime::write_atomic(dest / "manifest.json", container.subspan(9, m));
  } catch (const std::system_error& e) {
    throw BackupError("écriture manifest: " + e.code().message());
  }
  try {
    runtime::write_atomic(dest / "restored.bkz", container.subspan(9 + m));
  } catch (const std::system_error& e) {
    throw BackupError("écriture bkz: " + e.code().message());
  }
}

WrittenBackup write_full_tkbackup(const BackupSources& sources, const fs::path& dest, std::uint64_t created_at) {
  std::optional<PrivateTempDir> temp;
  try {
    temp.emplace();
  } catch (const std::system_error& e) {
    throw BackupError(e.code().message());
  }
  build_full_backup_into(sources, temp->path());
  std::vector<unsigned char> bytes = bundle(temp->path());
  std::string digest = crypto::hex_encode(crypto::sha256(bytes));
  std::error_code ec;
  fs::create_directories(dest, ec);
  if (ec) throw BackupError(ec.message());
  fs::path path = dest / (std::to_string(created_at) + "_" + crypto::random_uuid_v4() + "_tolvarek.tkbackup");
  try {
    runtime::write_atomic(path, bytes);
  } catch (const std::system_error& e) {
    throw BackupError(e.code().message());
  }
  return {path, bytes.size(), digest};
}

}  // namespace tolvarek_desktop::services::backup
