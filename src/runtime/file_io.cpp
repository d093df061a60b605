/*
 * Reads and writes files through raw descriptors and turns failed system calls into
 * std::system_error. A replacement is built in a sibling ".tmp" file that is written, fsynced and
 * closed before it is renamed over the target, so whoever opens the target finds the old content
 * or the new, not a mixture. write_atomic does this in one call; AtomicFileWriter spreads it over
 * append, write_at and a final commit, and its destructor discards what was not committed.
 */
#include "runtime/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tolvarek_desktop::runtime {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throw_errno(int err) { throw std::system_error(err, std::generic_category()); }

// Closes a descriptor on every path.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

fs::path path_with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path::string_type s = path.native();
  s.append(suffix.begin(), suffix.end());
  return fs::path(std::move(s));
}

void write_all(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      // A short write only shrinks the span: if 4096 of 10000 bytes were taken, the next turn
      // offers the remaining 5904.
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      throw std::system_error(errno, std::generic_category());
    }
  }
}

void write_atomic(const fs::path& target, std::span<const unsigned char> bytes) {
  const fs::path tmp = path_with_suffix(target, ".tmp");
  {
    Fd f;
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (f.fd < 0) throw_errno(errno);
    // A write cut short (a full disk) takes its half-written copy away: it holds the new bytes
    // and would keep the space the next attempt needs.
    auto throw_removing_tmp = [&](int err) {
      ::close(f.fd);
      // The descriptor is already closed; without this, ~Fd would close the same number again
      // while the exception unwinds, and another thread may have been given it meanwhile.
      f.fd = -1;
      ::unlink(tmp.c_str());
      throw_errno(err);
    };
    // A reused temporary file may carry older, wider permissions.
    if (::fchmod(f.fd, 0600) != 0) throw_errno(errno);
    try {
      write_all(f.fd, bytes);
    } catch (const std::system_error& e) {
      throw_removing_tmp(e.code().value());
    }
    if (::fsync(f.fd) != 0) throw_removing_tmp(errno);
    int fd = f.fd;
    // Taken away from Fd so that close runs once, here, where its result can still stop the
    // rename.
    f.fd = -1;
    if (::close(fd) != 0) {
      // Saved first, because unlink may overwrite errno.
      const int err = errno;
      ::unlink(tmp.c_str());
      throw_errno(err);
    }
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) throw_errno(errno);
  fs::path parent = target.parent_path();
  // A bare file name has an empty parent, which open would refuse.
  if (parent.empty()) parent = ".";
  // The rename changes the folder's own entries, so the folder needs its fsync too for the new
  // name to outlast a power cut. The target is already replaced by now, so a failure here is not
  // reported.
  int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
}

AtomicFileWriter::AtomicFileWriter(const fs::path& target) : target_(target), tmp_(path_with_suffix(target, ".tmp")) {
  // Opened for reading as well, since fd() is offered for reading the content back.
  fd_ = ::open(tmp_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) throw_errno(errno);
  // A reused temporary file may carry older, wider permissions.
  if (::fchmod(fd_, 0600) != 0) {
    // A constructor that throws gets no destructor call, so the descriptor and the file are
    // cleaned up here.
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    ::unlink(tmp_.c_str());
    throw_errno(err);
  }
}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(tmp_.c_str());
}

namespace {

// Writes at explicit positions, which leaves the descriptor's own offset alone: write_at can go
// back to patch a header without moving where append continues.
void pwrite_all(int fd, const unsigned char* data, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

constexpr std::uint64_t kWritebackStep = 32ull << 20;

}  // namespace

void AtomicFileWriter::append(std::span<const unsigned char> bytes) {
  pwrite_all(fd_, bytes.data(), bytes.size(), size_);
  size_ += bytes.size();
  // With appends of 20 MiB, the first leaves 20 pending and starts nothing; the second makes it
  // 40, so one request covers all 40 and flushed_ catches up with size_.
  if (size_ - flushed_ >= kWritebackStep) {
    // Starts writing back what is complete, without waiting for it.
    (void)::sync_file_range(fd_, static_cast<off_t>(flushed_), static_cast<off_t>(size_ - flushed_),
                            SYNC_FILE_RANGE_WRITE);
    flushed_ = size_;
  }
}

// size_ does not move here, so the range must lie within what was appended: bytes put past the end
// would be overwritten by the next append.
void AtomicFileWriter::write_at(std::uint64_t offset, std::span<const unsigned char> bytes) {
  pwrite_all(fd_, bytes.data(), bytes.size(), offset);
}

void AtomicFileWriter::sync() {
  if (::fsync(fd_) != 0) throw_errno(errno);
}

void AtomicFileWriter::commit() {
  sync();
  const int fd = fd_;
  // From here the destructor does nothing, so each later failure removes the temporary file
  // itself. If sync throws above, fd_ is still set and the destructor does the cleaning.
  fd_ = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp_.c_str());
    throw_errno(err);
  }
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp_.c_str());
    throw_errno(err);
  }
  fs::path parent = target_.parent_path();
  if (parent.empty()) parent = ".";
  int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
}

SmallFile read_small_file(const fs::path& path, std::size_t max_bytes) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) throw_errno(errno);
  struct stat st;
  if (::fstat(f.fd, &st) != 0) throw_errno(errno);
  if (S_ISDIR(st.st_mode)) throw_errno(EISDIR);
  SmallFile out;
  out.size = static_cast<std::uint64_t>(st.st_size);
  if (out.size > max_bytes) return out;
  // One byte beyond the limit reveals a file that grew after fstat: with a limit of 100, a size of
  // 101 tells the caller it no longer fits.
  out.bytes.resize(max_bytes + 1);
  std::size_t done = 0;
  while (done < out.bytes.size()) {
    ssize_t n = ::read(f.fd, out.bytes.data() + done, out.bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.bytes.resize(done);
  // The file may have changed between fstat and read; what was read is what counts.
  out.size = done;
  return out;
}

std::vector<unsigned char> read_whole_file(const fs::path& path) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) throw_errno(errno ? errno : ENOENT);
  struct stat st;
  if (::fstat(f.fd, &st) != 0) throw_errno(EIO);
  if (S_ISDIR(st.st_mode)) throw_errno(EISDIR);
  std::vector<unsigned char> out(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(f.fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw_errno(EIO);
    done += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace tolvarek_desktop::runtime
