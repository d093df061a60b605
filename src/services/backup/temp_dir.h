#pragma once

#include <filesystem>

namespace tolvarek_desktop::services::backup {

// A fresh private folder (0700, random name) in the per-user backup staging folder under the
// system temporary directory, removed with its content when the object goes. Not under
// XDG_RUNTIME_DIR: that is a small tmpfs on most desktops and a vault does not fit in it.
// Throws std::system_error when it cannot be made.
class PrivateTempDir {
 public:
  PrivateTempDir();
  ~PrivateTempDir();
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tolvarek_desktop::services::backup
