/*
 * Finds the path of the running program on Linux and swaps the file at a given path for new bytes.
 * The bytes go to a temporary file in the target's own directory, which is flushed, given the old
 * mode bits, closed and only then renamed over the target, so these steps must keep their order.
 * Once the temporary file exists, a failing step up to the rename leaves through one local handler
 * that removes it.
 */
#include "services/updater/executable_swap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace tolvarek_desktop::services::updater {

namespace {

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

bool write_all(int fd, std::span<const unsigned char> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // A signal that interrupts the call before any byte was written is no failure, so the same
      // range is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> running_executable_path() {
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec || exe.empty()) return std::nullopt;
  // Linux appends this suffix to the link's text once the running file has been unlinked or
  // renamed over, so "/opt/app (deleted)" is cut back to "/opt/app".
  const std::string deleted = " (deleted)";
  if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
    exe.resize(exe.size() - deleted.size());
  return exe;
}

std::optional<std::string> replace_executable_file(const std::string& path, std::span<const unsigned char> contents) {
  if (contents.empty()) return std::string("the update is empty");
  std::error_code ec;
  // A link is followed so the file it names is replaced, not the link.
  std::filesystem::path target = std::filesystem::canonical(path, ec);
  if (ec) return "cannot find the executable " + path + ": " + ec.message();
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return os_error("cannot read " + target.string());
  if (!S_ISREG(old.st_mode)) return target.string() + " is not a regular file";

  // A rename cannot cross file systems, hence the target's own directory: "/opt/tool" gives
  // "/opt/.tool.update-XXXXXX", whose six X's mkostemp overwrites in the buffer.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return os_error("cannot write beside " + target.string());
  temp.assign(name.data());
  auto fail = [&](const std::string& what) -> std::optional<std::string> {
    // The text is built first because close and unlink may change errno.
    std::string error = os_error(what);
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return error;
  };
  if (!write_all(fd, contents)) return fail("cannot write the update");
  if (::fsync(fd) != 0) return fail("cannot flush the update to disk");
  // mkostemp creates the file with mode 0600, so without this step the new program could not be
  // executed.
  if (::fchmod(fd, old.st_mode & 07777) != 0) return fail("cannot set the update's permissions");
  int closing = fd;
  // Cleared before closing so that the handler does not close the same descriptor a second time.
  fd = -1;
  if (::close(closing) != 0) return fail("cannot write the update");
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot replace " + target.string());
  // The rename itself must survive a crash too.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

}  // namespace tolvarek_desktop::services::updater
