/*
 * Keeps the account's settings and tokens in a TOML file, with the tokens moved to a keyring when
 * one is installed and accepts them. Reading goes from file to text to record and then fills in
 * missing tokens from the keyring; writing stores to or clears the keyring first and renders what
 * is left into the file. The update functions share modify, which holds one process-wide lock over
 * the read, the change and the write. Calling read_local_config or write_local_config directly
 * does not take that lock.
 */
#include "services/account/local_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>
#include <system_error>

#include "runtime/app_handle.h"
#include "runtime/env.h"
#include "services/account/account_log.h"
#include "services/account/token_keyring.h"
#include "types/string_literal.h"

namespace tolvarek_desktop::services {

namespace {

constexpr const char* kFileName = "config.toml";

// Pairs the system's message with its number, for example "No such file or directory (os error 2)"
// for ENOENT on Linux.
std::string os_error_text(int err) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

AccountError os_error(int err) { return AccountError::io(os_error_text(err)); }

// Appends one line, or nothing for an absent value; an empty result means success. The UTF-8 check
// comes before the first append, so a refused value leaves the output untouched, and the error
// names the key but not the value, which may be a token.
std::optional<AccountError> append_string_key(std::string& out, const char* key,
                                              const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  if (!runtime::is_valid_utf8(*value))
    return AccountError::io(std::string("cannot write `") + key + "`: not valid UTF-8 text");
  out += key;
  out += " = ";
  tolvarek_types::append_string_literal(out, *value, tolvarek_types::kTomlLiteral);
  out += '\n';
  return std::nullopt;
}

AccountError wrong_type(const char* key, const char* expected, const toml::node& node) {
  std::ostringstream msg;
  msg << "invalid type for `" << key << "`: expected " << expected << ", found " << node.type() << " at line "
      << node.source().begin.line << ", column " << node.source().begin.column;
  return AccountError::io(msg.str());
}

// An absent key is no error and leaves the output as it was; only a value of another type fails.
std::optional<AccountError> read_string(const toml::table& table, const char* key, std::optional<std::string>& out) {
  const toml::node* node = table.get(key);
  if (!node) return std::nullopt;
  const auto* value = node->as_string();
  if (!value) return wrong_type(key, "a string", *node);
  out = value->get();
  return std::nullopt;
}

// Whole-file read with the system's error text; EINTR is retried.
std::variant<std::string, AccountError> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return os_error(err);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// A write may take only part of the text, so the count marks where the next call goes on. On
// false, errno still holds the reason for the caller.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The temporary file is created 0600 next to the target, so the rename is atomic and the token
// never sits in a file anyone else can read, not even for a moment.
std::optional<AccountError> replace_file(const std::filesystem::path& path, const std::string& text) {
  // mkostemp overwrites the six X in place, so the name must be a writable string; config.toml
  // gives a name such as .config.toml.a1B2c3. Staying in the same directory keeps the rename on
  // one filesystem, which it needs to be atomic.
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  // The error number comes in as an argument, so it is read before close and unlink can change
  // errno.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return os_error(err);
  };
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return fail(errno);
  if (!write_all(fd, text)) return fail(errno);
  // Flushed before the rename: otherwise a crash could leave the final name on a file whose
  // content never reached the disk.
  if (::fsync(fd) != 0) return fail(errno);
  // From here on the fail helper must not be used: it would close the descriptor a second time,
  // when another thread may already own that number.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return os_error(err);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return os_error(err);
  }
  return std::nullopt;
}

// Presence counts, not content: a token that is set but empty is still held, and one of the two is
// enough.
bool holds_tokens(const LocalConfig& config) { return config.auth_token || config.refresh_token; }

// Tokens that stay in the file are said so once per run: the keyring is the better place.
void warn_tokens_in_file() {
  static std::once_flag once;
  std::call_once(once, [] { log_account_event("account tokens kept in config.toml: no secret service answered"); });
}

// Every read-modify-write of the file goes through this one lock, so a refresh that ends while
// the device identity is being reset cannot lose either change.
std::mutex& config_update_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The mutex is not recursive, so the change must not call another update function of this file, or
// it would block on itself. Errors of the read and of the write both come back as text; after a
// read error the change does not run and nothing is written.
template <class Change>
std::optional<std::string> modify(const runtime::AppHandle& app, Change change) {
  const std::lock_guard lock(config_update_mutex());
  auto read = read_local_config(app);
  if (auto* error = std::get_if<AccountError>(&read)) return error->message();
  LocalConfig config = std::get<LocalConfig>(std::move(read));
  change(config);
  if (auto error = write_local_config(app, config)) return error->message();
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> local_config_path(const runtime::AppHandle& app) {
  const std::string dir = app.app_config_dir();
  // An empty directory would silently turn into the process's working directory.
  if (dir.empty()) return std::nullopt;
  return std::filesystem::path(dir) / kFileName;
}

// Built from the record alone, so comments and unknown keys of an earlier file do not survive a
// rewrite.
std::variant<std::string, AccountError> render_local_config(const LocalConfig& config) {
  std::string out;
  if (config.config_schema_version)
    out += "config_schema_version = " + std::to_string(*config.config_schema_version) + "\n";
  if (auto e = append_string_key(out, "device_id", config.device_id)) return *e;
  if (auto e = append_string_key(out, "auth_token", config.auth_token)) return *e;
  if (auto e = append_string_key(out, "refresh_token", config.refresh_token)) return *e;
  if (config.access_expires_at) {
    out += "access_expires_at = ";
    tolvarek_types::append_string_literal(out, domain::format_rfc3339_utc(*config.access_expires_at),
                                          tolvarek_types::kTomlLiteral);
    out += '\n';
  }
  if (config.keyring_tokens_revoked) out += "keyring_tokens_revoked = true\n";
  return out;
}

std::variant<LocalConfig, AccountError> parse_local_config(std::string_view text) {
  toml::table table;
  // toml++ reports bad syntax by throwing; the exception ends here and becomes an error value that
  // carries the position.
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    std::ostringstream msg;
    msg << "TOML parse error at line " << e.source().begin.line << ", column " << e.source().begin.column << ": "
        << e.description();
    return AccountError::io(msg.str());
  }

  LocalConfig config;
  if (const toml::node* node = table.get("config_schema_version")) {
    const auto* value = node->as_integer();
    if (!value) return wrong_type("config_schema_version", "an integer", *node);
    const std::int64_t version = value->get();
    // TOML integers are signed 64-bit; without this check the cast below would turn 4294967296
    // into 0 and -1 into 4294967295.
    if (version < 0 || version > 0xFFFFFFFFLL) {
      return AccountError::io("invalid value for `config_schema_version`: " + std::to_string(version) +
                              " is not between 0 and 4294967295");
    }
    config.config_schema_version = static_cast<std::uint32_t>(version);
  }
  if (auto e = read_string(table, "device_id", config.device_id)) return *e;
  if (auto e = read_string(table, "auth_token", config.auth_token)) return *e;
  if (auto e = read_string(table, "refresh_token", config.refresh_token)) return *e;
  // The expiry is a quoted string, as render_local_config writes it; a bare TOML date-time is a
  // different node type and fails in read_string.
  std::optional<std::string> expiry;
  if (auto e = read_string(table, "access_expires_at", expiry)) return *e;
  if (expiry) {
    config.access_expires_at = domain::parse_rfc3339(*expiry);
    if (!config.access_expires_at) {
      return AccountError::io("invalid value for `access_expires_at`: not an RFC 3339 timestamp");
    }
  }
  if (const toml::node* node = table.get("keyring_tokens_revoked")) {
    const auto* value = node->as_boolean();
    if (!value) return wrong_type("keyring_tokens_revoked", "a boolean", *node);
    config.keyring_tokens_revoked = value->get();
  }
  return config;
}

std::variant<LocalConfig, AccountError> read_local_config(const runtime::AppHandle& app) {
  const auto path = local_config_path(app);
  if (!path) return AccountError::configuration_unavailable();
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return LocalConfig{};
  auto text = read_file(*path);
  if (auto* error = std::get_if<AccountError>(&text)) return *error;
  const auto& content = std::get<std::string>(text);
  if (!runtime::is_valid_utf8(content)) return AccountError::io("stream did not contain valid UTF-8");
  auto parsed = parse_local_config(content);
  // This points into the parsed result, so tokens filled in below are part of what is returned. It
  // is null after a parse error, which is then returned unchanged.
  auto* config = std::get_if<LocalConfig>(&parsed);
  // Tokens in the file are the last ones written (a keyring was not there then); otherwise they
  // rest in the keyring under this installation's device identifier, unless the last removal
  // could not reach the keyring: a sign-out is final.
  if (config && !holds_tokens(*config) && !config->keyring_tokens_revoked) {
    if (auto keyring = installed_token_keyring()) {
      if (auto tokens = keyring->load(config->device_id.value_or(""))) {
        config->auth_token = std::move(tokens->access_token);
        config->refresh_token = std::move(tokens->refresh_token);
      }
    }
  }
  return parsed;
}

std::optional<AccountError> write_local_config(const runtime::AppHandle& app, const LocalConfig& config) {
  const auto path = local_config_path(app);
  if (!path) return AccountError::configuration_unavailable();
  if (auto error = ensure_parent(*path)) return error;
  // What the keyring takes over is left out of this copy only; the caller's record keeps its
  // tokens.
  LocalConfig on_disk = config;
  if (auto keyring = installed_token_keyring()) {
    if (!holds_tokens(config)) {
      // A keyring that is locked or gone now may answer later with the tokens removed here.
      if (keyring->clear()) {
        on_disk.keyring_tokens_revoked = false;
      } else {
        on_disk.keyring_tokens_revoked = true;
        // Logged only if the keyring says it is available, which sets a failed removal apart from
        // a keyring that does not answer.
        if (keyring->available()) log_account_event("account tokens could not be removed from the secret service");
      }
    } else if (keyring->store(config.device_id.value_or(""), {config.auth_token, config.refresh_token})) {
      // Storing replaced everything the keyring held.
      on_disk.auth_token.reset();
      on_disk.refresh_token.reset();
      on_disk.keyring_tokens_revoked = false;
    }
  }
  // True when no keyring is installed or storing failed: the tokens then stay in the file instead
  // of being lost.
  if (holds_tokens(on_disk)) warn_tokens_in_file();
  auto text = render_local_config(on_disk);
  if (auto* error = std::get_if<AccountError>(&text)) return *error;
  return replace_file(*path, std::get<std::string>(text));
}

std::optional<AccountError> ensure_parent(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return std::nullopt;
  std::error_code ec;
  // The error_code form reports a failure without throwing; a directory that is already there is
  // no failure.
  std::filesystem::create_directories(parent, ec);
  if (ec) return AccountError::io(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return std::nullopt;
}

std::optional<std::string> update_local_config(const runtime::AppHandle& app,
                                               const std::function<void(LocalConfig&)>& change) {
  return modify(app, change);
}

// While a refresh token remains, the write stores the remaining tokens again; once both are gone,
// it takes the removal path of write_local_config.
std::optional<std::string> clear_auth_token(const runtime::AppHandle& app) {
  return modify(app, [](LocalConfig& c) { c.auth_token.reset(); });
}

std::optional<std::string> clear_refresh_token(const runtime::AppHandle& app) {
  return modify(app, [](LocalConfig& c) { c.refresh_token.reset(); });
}

std::optional<std::string> persist_oauth_session(const runtime::AppHandle& app, const std::string& access_token,
                                                 const std::optional<std::string>& refresh_token,
                                                 const std::optional<domain::UtcInstant>& expires_at) {
  return modify(app, [&](LocalConfig& c) {
    c.auth_token = access_token;
    // An OAuth reply may omit the refresh token while the old one stays in use; overwriting it
    // with nothing would leave no token for the next refresh.
    if (refresh_token) c.refresh_token = *refresh_token;
    // Assigned even when absent: a kept expiry would belong to the previous access token.
    c.access_expires_at = expires_at;
  });
}

}  // namespace tolvarek_desktop::services
