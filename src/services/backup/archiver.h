#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/hash.h"

namespace tolvarek_desktop::services::backup {

// Where streamed bytes go, piece after piece.
using ByteSink = std::function<void(std::span<const unsigned char>)>;

// One entry of a tar: its path in the archive and where its metadata and data come from.
struct TarItem {
  std::string name;
  std::filesystem::path source;
  struct stat st {};        // mode, owner, times; st_size is the number of bytes stored
  std::string link_target;  // symbolic links only
  bool is_regular() const { return S_ISREG(st.st_mode); }
};

// The entries of `source` under `root_name`: the folder's own entry first, each directory before
// its content (metadata as lstat gives it, symbolic links as links). Throws "tar append: {}".
std::vector<TarItem> list_tree(const std::filesystem::path& source, const std::string& root_name);

// The exact byte length of the GNU tar that write_tar makes of `items`.
std::uint64_t tar_size(const std::vector<TarItem>& items);

// Writes the GNU tar of `items` to `sink`. A regular file stores exactly st.st_size bytes (zeros
// past an early end, nothing past that size), so that the size known beforehand stays true. With
// `digests`, the SHA-256 of the bytes stored for each regular item (by index; others untouched).
// Throws "tar append: {}".
void write_tar(const std::vector<TarItem>& items, const ByteSink& sink,
               std::vector<crypto::Sha256Digest>* digests = nullptr);

// One Zstandard frame at level 3 of `content_size` bytes (named in the frame header), pushed to
// `sink` as it is made; large inputs are compressed by a few threads. Throws "zstd compress: {}",
// also when the bytes written differ from `content_size`.
class ZstdFrameWriter {
 public:
  ZstdFrameWriter(std::uint64_t content_size, ByteSink sink);
  ~ZstdFrameWriter();
  ZstdFrameWriter(const ZstdFrameWriter&) = delete;
  ZstdFrameWriter& operator=(const ZstdFrameWriter&) = delete;

  void write(std::span<const unsigned char> data);
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Every Zstandard frame of a stream decoded piece by piece to `sink`. Throws "zstd decompress: {}"
// (an empty or cut stream included, at finish).
class ZstdStreamReader {
 public:
  explicit ZstdStreamReader(ByteSink sink);
  ~ZstdStreamReader();
  ZstdStreamReader(const ZstdStreamReader&) = delete;
  ZstdStreamReader& operator=(const ZstdStreamReader&) = delete;

  void write(std::span<const unsigned char> compressed);
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// GNU tar of `source` with everything placed under `root_name` (the folder's own entry first,
// each directory before its content; metadata kept, symbolic links stored as links), in memory.
// Throws BackupError "tar append: {}".
std::vector<unsigned char> build_tar(const std::filesystem::path& source, const std::string& root_name);

// build_tar compressed as one Zstandard frame at level 3. Throws BackupError "tar append: {}",
// "zstd compress: {}".
std::vector<unsigned char> build_archive(const std::filesystem::path& source, const std::string& root_name);

// Every Zstandard frame of `compressed`, decoded into one buffer. Throws "zstd decompress: {}".
std::vector<unsigned char> decompress_archive(std::span<const unsigned char> compressed);

}  // namespace tolvarek_desktop::services::backup
