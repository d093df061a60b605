#pragma once

#include <filesystem>
#include <string>

namespace tolvarek_test {

// A fresh directory under the test's private temporary root, removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Root created for this test process; HOME, XDG_* and VANDRELIX_DB_PATH point inside it.
const std::filesystem::path& sandbox_root();

}  // namespace tolvarek_test
