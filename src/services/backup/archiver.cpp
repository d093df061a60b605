#include "services/backup/archiver.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>

#include "services/backup/backup_error.h"

namespace tolvarek_desktop::services::backup {

namespace fs = std::filesystem;

namespace {

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

la_ssize_t append_to_vector(archive*, void* client, const void* buffer, size_t length) {
  auto* out = static_cast<std::vector<unsigned char>*>(client);
  const auto* p = static_cast<const unsigned char*>(buffer);
  out->insert(out->end(), p, p + length);
  return static_cast<la_ssize_t>(length);
}

[[noreturn]] void fail_append(const std::string& detail) { throw BackupError("tar append: " + detail); }

void check(archive* a, int rc) {
  if (rc < ARCHIVE_WARN) fail_append(archive_error_string(a) ? archive_error_string(a) : "archive error");
}

void append_path(archive* a, const fs::path& path, const std::string& name) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) fail_append(path.string() + ": " + std::strerror(errno));
  std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
  archive_entry_copy_pathname(entry.get(), name.c_str());
  archive_entry_copy_stat(entry.get(), &st);
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) fail_append(path.string() + ": " + ec.message());
    archive_entry_copy_symlink(entry.get(), target.c_str());
    archive_entry_set_size(entry.get(), 0);
  } else if (!S_ISREG(st.st_mode)) {
    archive_entry_set_size(entry.get(), 0);
  }
  check(a, archive_write_header(a, entry.get()));
  if (!S_ISREG(st.st_mode)) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) fail_append(path.string() + ": " + std::strerror(errno));
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    if (archive_write_data(a, buffer.data(), static_cast<size_t>(got)) < 0) fail_append(archive_error_string(a));
  }
  if (in.bad()) fail_append(path.string() + ": read error");
}

void append_tree(archive* a, const fs::path& dir, const std::string& name) {
  append_path(a, dir, name);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) fail_append(dir.string() + ": " + ec.message());
  for (const auto& entry : it) {
    const std::string child = name + "/" + entry.path().filename().string();
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
      append_tree(a, entry.path(), child);
    } else {
      append_path(a, entry.path(), child);
    }
  }
}

// About the tar's size: each entry's data in whole blocks, plus room for its headers (a long name
// takes two more) and the end blocks.
std::size_t tar_size_hint(const fs::path& dir) {
  std::size_t total = 10240;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    total += 2048;
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += (it->file_size(ec) + 511) / 512 * 512;
  }
  return total;
}

}  // namespace

std::vector<unsigned char> build_tar(const fs::path& source, const std::string& root_name) {
  std::vector<unsigned char> out;
  // Sized once: growing a buffer of a gigabyte by doubling copies it again and again.
  out.reserve(tar_size_hint(source));
  std::unique_ptr<archive, ArchiveDeleter> a(archive_write_new());
  if (!a) fail_append("out of memory");
  check(a.get(), archive_write_set_format_gnutar(a.get()));
  check(a.get(), archive_write_set_bytes_in_last_block(a.get(), 1));
  check(a.get(), archive_write_open2(a.get(), &out, nullptr, append_to_vector, nullptr, nullptr));
  append_tree(a.get(), source, root_name);
  check(a.get(), archive_write_close(a.get()));
  return out;
}

std::vector<unsigned char> build_archive(const fs::path& source, const std::string& root_name) {
  std::vector<unsigned char> tar = build_tar(source, root_name);
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cctx) throw BackupError("zstd compress: out of memory");
  size_t rc = ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, 3);
  if (ZSTD_isError(rc)) throw BackupError(std::string("zstd compress: ") + ZSTD_getErrorName(rc));
  // Still one frame, compressed by a few threads: a large backup is otherwise bound by one core.
  // A library built without threads refuses the setting and compresses on this thread alone.
  const unsigned cores = std::thread::hardware_concurrency();
  if (tar.size() > (8u << 20) && cores > 1)
    (void)ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, static_cast<int>(std::min(4u, cores)));
  std::vector<unsigned char> out(ZSTD_compressBound(tar.size()));
  size_t n = ZSTD_compress2(cctx.get(), out.data(), out.size(), tar.data(), tar.size());
  if (ZSTD_isError(n)) throw BackupError(std::string("zstd compress: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::vector<unsigned char> decompress_archive(std::span<const unsigned char> compressed) {
  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> ds(ZSTD_createDStream(), ZSTD_freeDStream);
  if (!ds) throw BackupError("zstd decompress: out of memory");
  std::vector<unsigned char> out;
  unsigned long long frame_size = ZSTD_getFrameContentSize(compressed.data(), compressed.size());
  if (frame_size != ZSTD_CONTENTSIZE_ERROR && frame_size != ZSTD_CONTENTSIZE_UNKNOWN) out.reserve(frame_size);
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  std::vector<unsigned char> chunk(ZSTD_DStreamOutSize());
  size_t last = 1;
  if (compressed.empty()) throw BackupError("zstd decompress: empty input");
  while (in.pos < in.size) {
    ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
    last = ZSTD_decompressStream(ds.get(), &o, &in);
    if (ZSTD_isError(last)) throw BackupError(std::string("zstd decompress: ") + ZSTD_getErrorName(last));
    out.insert(out.end(), chunk.data(), chunk.data() + o.pos);
    if (o.pos == 0 && last != 0 && in.pos == in.size) break;
  }
  // Flush what the decoder still holds for the last frame.
  while (last != 0) {
    ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
    last = ZSTD_decompressStream(ds.get(), &o, &in);
    if (ZSTD_isError(last)) throw BackupError(std::string("zstd decompress: ") + ZSTD_getErrorName(last));
    if (o.pos == 0 && last != 0) throw BackupError("zstd decompress: truncated input");
    out.insert(out.end(), chunk.data(), chunk.data() + o.pos);
  }
  return out;
}

}  // namespace tolvarek_desktop::services::backup
