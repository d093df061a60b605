/*
 * Loads `config.toml` from the given folder into a `LocalConfig`, passing through existence,
 * reading, UTF-8 and parsing checks in turn. The first failure comes back as text in the other
 * variant alternative, while an absent file gives the default record.
 */
#include "services/local_config.h"

#include <toml++/toml.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "runtime/env.h"

namespace tolvarek_desktop::services {

std::variant<LocalConfig, std::string> read_local_config(const std::filesystem::path& config_dir) {
  const std::filesystem::path path = config_dir / "config.toml";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // `exists` also answers false when the lookup itself fails; `ec` separates that from a file
    // that is simply absent.
    if (ec) return ec.message();
    return LocalConfig{};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string("cannot open config.toml: ") + std::strerror(errno);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::string("cannot read config.toml");
  if (!runtime::is_valid_utf8(text)) return std::string("config.toml is not valid UTF-8 text");

  toml::table table;
  try {
    table = toml::parse(text, path.string());
  } catch (const toml::parse_error& e) {
    std::ostringstream msg;
    msg << "config.toml does not parse: " << e.description() << " at line " << e.source().begin.line;
    return msg.str();
  }
  LocalConfig config;
  // A missing key leaves the default, but a value of another type, such as `device_id = 5`, is an
  // error.
  if (const toml::node* node = table.get("device_id")) {
    const auto* value = node->as_string();
    if (!value) return std::string("config.toml: device_id is not a string");
    config.device_id = value->get();
  }
  return config;
}

}  // namespace tolvarek_desktop::services
