#pragma once

// Full disks for the tests of what a write leaves behind when it finds no room.
//
// `FullFolder` makes one empty folder a small file system of its own (tmpfs, when this process may
// mount) and fills it up, so that a write there meets ENOSPC as on a full disk. Where mounting is
// refused, it falls back on a file-size limit for the whole process: every write past the limit's
// offset in any file fails with EFBIG (the signal that would end the process is ignored). Both are
// what a full disk looks like to the code under test; neither is ever skipped.
//
// `FileSizeLimit` is that limit alone, for the vault: its log is written ahead at opening, so a
// full file system after the opening still takes small commits; a limit on file offsets refuses
// every frame past it at once.

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvarek_test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &before_signal_);
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() { lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool active() const { return active_; }
  void lift() {
    if (!active_) return;
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::sigaction(SIGXFSZ, &before_signal_, nullptr);
    active_ = false;
  }

 private:
  rlimit before_{};
  struct sigaction before_signal_ {};
  bool active_ = false;
};

class FullFolder {
 public:
  // `dir` is created empty, on a small file system of its own when one can be mounted; it has
  // room until fill().
  explicit FullFolder(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") == 0;
  }
  ~FullFolder() {
    limit_.reset();
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  FullFolder(const FullFolder&) = delete;
  FullFolder& operator=(const FullFolder&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_; }

  // From here every write into the folder that needs room fails: the file system is filled up,
  // or every file is held to one byte. True when it worked.
  bool fill() {
    if (!mounted_) {
      limit_.emplace(1);
      return limit_->active();
    }
    std::FILE* f = std::fopen((dir_ / ".filler").c_str(), "wb");
    if (f == nullptr) return false;
    const std::vector<char> block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
    return true;
  }
  // Room again: the filler goes, or the limit is lifted.
  void make_room() {
    if (mounted_) std::filesystem::remove(dir_ / ".filler");
    limit_.reset();
  }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::optional<FileSizeLimit> limit_;
};

}  // namespace tolvarek_test
