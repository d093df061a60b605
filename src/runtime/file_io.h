#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Small-file helpers shared by the key files, the legacy migration, the biometric marker and the
// transport keys. Failures are std::system_error carrying the system's error number.
namespace tolvarek_desktop::runtime {

// The "file://" address of `path` (made absolute first), with every byte an address may not hold
// as it is escaped: spaces, '#', '%', '?', accented letters. Empty when it cannot be made.
// Defined in file_uri.cpp (GLib).
std::string file_uri(const std::filesystem::path& path);

// The path's bytes followed by `suffix` (".mkw", ".migration", ".bak", ...).
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// Every byte of `bytes` written to `fd` at its current offset, retrying short and interrupted
// writes. Throws std::system_error with the failing write's error number.
void write_all(int fd, std::span<const unsigned char> bytes);

// Crash-safe replacement of a small file: `<target>.tmp` created 0600, written, fsynced, renamed
// over `target`, then the directory is fsynced (best effort). On failure the previous target is
// untouched.
void write_atomic(const std::filesystem::path& target, std::span<const unsigned char> bytes);

// write_atomic for a file written in pieces (a backup of gigabytes): the same `<target>.tmp`
// (0600), the same flush, rename and folder flush at `commit`. Until then the target is untouched;
// an object dropped without commit removes its temporary file. Writeback starts as the bytes
// come, so that the flush at the end has little left to do.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(const std::filesystem::path& target);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void append(std::span<const unsigned char> bytes);
  // Overwrites bytes already appended.
  void write_at(std::uint64_t offset, std::span<const unsigned char> bytes);
  std::uint64_t size() const { return size_; }
  // The temporary file's descriptor, for reading back what was written.
  int fd() const { return fd_; }
  // fsync of the content so far (may run on another thread while the file is read back).
  void sync();
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path tmp_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t flushed_ = 0;
};

// A small file read whole through one descriptor. Files above `max_bytes` are not read: `bytes`
// stays empty and `size` tells the real size. A directory is EISDIR.
struct SmallFile {
  std::vector<unsigned char> bytes;
  std::uint64_t size = 0;
};
SmallFile read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

// A file read whole in one sized read (a backup's manifest, its archive, the restore marker): the
// size known at open is read, a file cut shorter meanwhile is EIO, as is any read failure. A
// missing file is ENOENT, a directory EISDIR.
std::vector<unsigned char> read_whole_file(const std::filesystem::path& path);

}  // namespace tolvarek_desktop::runtime
