/*
 * Reads "practitioner.json" whole and parses it, keeping three outcomes apart: an empty optional
 * when there is no folder or no file, the parsed profile, or an error text when the file is there
 * but cannot be opened or parsed.
 */
#include "services/account/practitioner_profile_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tolvarek_desktop::services::account {

TextResult<std::optional<tolvarek_types::PractitionerProfile>> read_practitioner_profile(
    const runtime::AppHandle& app) {
  using Out = std::optional<tolvarek_types::PractitionerProfile>;
  const std::string dir = app.app_config_dir();
  if (dir.empty()) return Out{};
  const std::filesystem::path path = std::filesystem::path(dir) / "practitioner.json";
  struct stat st {};
  // Any failure of stat, not only a missing file, counts as no profile.
  if (stat(path.c_str(), &st) != 0) return Out{};
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string("cannot read ") + path.string();
  std::ostringstream text;
  text << in.rdbuf();
  try {
    return Out{tolvarek_types::read_practitioner_profile(text.str())};
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace tolvarek_desktop::services::account
