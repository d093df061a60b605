#include "services/vault/vault_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "logging/log.h"
#include "runtime/file_io.h"

namespace tolvarek_desktop::services::vault {

namespace fs = std::filesystem;

namespace {

// The claims this process holds, by lock file: a second holder in the process shares the first
// one's lock (a second flock on a new open file would refuse this very process).
struct Claims {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<const VaultClaim>> held;
};

Claims& claims() {
  static Claims* const all = new Claims();  // never destroyed: claims may end during exit
  return *all;
}

std::string claim_key(const fs::path& lock_path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(lock_path, ec);
  return (ec ? lock_path : absolute).lexically_normal().string();
}

}  // namespace

fs::path claim_path_for_db(const fs::path& db_path) { return runtime::path_with_suffix(db_path, ".lock"); }

VaultClaim::~VaultClaim() {
  // Closing the only descriptor of the open file drops its flock.
  ::close(fd_);
}

TextResult<std::shared_ptr<const VaultClaim>> claim_vault(const fs::path& db_path) {
  const fs::path lock_path = claim_path_for_db(db_path);
  const std::string key = claim_key(lock_path);
  Claims& all = claims();
  std::lock_guard guard(all.mutex);
  if (auto held = all.held[key].lock()) return held;
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    const int err = errno;
    TLOG_WARN("unlock", "vault lock file could not be opened", {"error", std::string(std::strerror(err))});
    return std::string("io error: cannot open the vault's lock file: ") + std::strerror(err);
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      TLOG_WARN("unlock", "vault refused: another process holds it");
      return std::string(kVaultHeldElsewhere);
    }
    return std::string("io error: cannot lock the vault: ") + std::strerror(err);
  }
  std::shared_ptr<const VaultClaim> claim(new VaultClaim(lock_path, fd));
  all.held[key] = claim;
  return claim;
}

}  // namespace tolvarek_desktop::services::vault
