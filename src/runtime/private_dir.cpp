/*
 * Creates and checks folders and files meant for the effective user alone. Existing entries are
 * judged by the type, owner and mode the system reports, not by their name.
 */
#include "runtime/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tolvarek_desktop::runtime {

namespace fs = std::filesystem;

bool is_private_dir(const fs::path& p) {
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0) return false;
  // The mask 077 covers group and others: 0750 leaves 050 and is refused, 0700 leaves 0 and
  // passes.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::optional<fs::path> prepare_private_dir(const fs::path& base, std::string_view name) {
  fs::path dir = base / (std::string(name) + "-" + std::to_string(geteuid()));
  // An existing name is not yet a failure: the check below decides whether it can be used.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (is_private_dir(dir)) return dir;
  std::string templ = (base / (std::string(name) + "-XXXXXX")).string();
  // mkdtemp replaces the X's inside templ itself, so afterwards templ holds the real name; the
  // folder is made 0700.
  if (mkdtemp(templ.data()) == nullptr) return std::nullopt;
  return fs::path(templ);
}

void create_private_directories(const fs::path& dir) {
  if (dir.empty()) return;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw std::system_error(ENOTDIR, std::generic_category());
  }
  const fs::path parent = dir.parent_path();
  // Parents come first. The recursion ends at a folder that exists or at an empty path, and the
  // comparison stops it at the root, which is its own parent.
  if (!parent.empty() && parent != dir) create_private_directories(parent);
  if (::mkdir(dir.c_str(), 0700) != 0) {
    const int err = errno;
    // Made meanwhile by someone else: kept as it is, like any folder already there.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw std::system_error(err, std::generic_category());
  }
}

bool narrow_to_owner(const fs::path& path) {
  // Opened without following a link, so the mode checked is the mode changed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool changed = false;
  if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) != 0) {
    // Keeps the owner's bits and the special ones: 0644 becomes 0600, 0755 becomes 0700.
    changed = ::fchmod(fd, st.st_mode & 07700) == 0;
  }
  ::close(fd);
  return changed;
}

}  // namespace tolvarek_desktop::runtime
