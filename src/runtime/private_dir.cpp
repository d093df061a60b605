#include "runtime/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tolvarek_desktop::runtime {

namespace fs = std::filesystem;

bool is_private_dir(const fs::path& p) {
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::optional<fs::path> prepare_private_dir(const fs::path& base, std::string_view name) {
  fs::path dir = base / (std::string(name) + "-" + std::to_string(geteuid()));
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (is_private_dir(dir)) return dir;
  std::string templ = (base / (std::string(name) + "-XXXXXX")).string();
  if (mkdtemp(templ.data()) == nullptr) return std::nullopt;
  return fs::path(templ);
}

}  // namespace tolvarek_desktop::runtime
