#pragma once

// Permission helpers of the tests that check which files only their owner may read.

#include <sys/stat.h>

#include <filesystem>

namespace tolvarek_test {

// The process's umask set for the scope: 022 lets a file created with the default 0666 come out
// 0644, the mode a private file must not have.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask = 022) : before_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(before_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t before_;
};

// The permission bits of a path (a link itself, not followed); 07777 + 1 when it is missing.
inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 010000;
  return st.st_mode & 07777;
}

}  // namespace tolvarek_test
