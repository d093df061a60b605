/*
 * Reads, checks and writes the invoice settings as one JSON file whose SMTP password is kept
 * encrypted. A read finds the path, parses the whole file, then swaps the stored password for its
 * clear form when the key allows it. A write goes the other way: it settles which password to
 * store, replaces the file, then answers with the clear form. Nothing is kept between calls, so
 * the file is the only shared state. Validation touches no file and the write does not call it, so
 * a caller that wants the rules applied runs it first.
 */
#include "services/invoice_settings/invoice_settings_file.h"

#include <sys/stat.h>

#include <fstream>
#include <span>
#include <sstream>
#include <system_error>

#include "domain/text.h"
#include "domain/text_fields.h"
#include "domain/validation.h"
#include "runtime/disk_full.h"
#include "runtime/file_io.h"
#include "services/disk_full.h"
#include "services/patients/entry.h"
#include "services/vault/keys/entry.h"

namespace tolvarek_desktop::services::invoice_settings {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxTemplateChars = 10000;

TextResult<InvoiceSettings> parse_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::error_code(errno, std::generic_category()).message();
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // An empty file is not a read failure: only `buffer` gets its fail bit, so the parser receives
  // empty text and decides.
  if (in.bad()) return std::string("cannot read ") + path.string();
  try {
    return tolvarek_types::read_settings_file_text(buffer.str());
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

// A missing key and a password that does not decrypt both give empty text, so callers cannot tell
// the two apart.
std::string decrypt_or_empty(const std::string& stored, const OptionalKey& key) {
  if (!key) return {};
  try {
    auto subkey = derive_smtp_subkey(key->bytes());
    auto clear = decrypt_credential(subkey.bytes(), stored);
    return std::string(clear.view());
  } catch (const std::exception&) {
    return {};
  }
}

// The returned text is the failure; nothing returned means the file was written. Only
// `std::system_error` from the write becomes text, other exceptions pass through.
std::optional<std::string> write_file(const fs::path& path, const InvoiceSettings& stored) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return ec.message();
  const std::string text = tolvarek_types::to_settings_file_text(stored);
  try {
    runtime::write_atomic(path, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
  } catch (const std::system_error& e) {
    // The file is replaced whole or not at all: a full disk leaves the previous settings.
    if (runtime::is_disk_full_errno(e.code().value())) return disk_full_text("réglages non enregistrés");
    return e.code().message();
  }
  return std::nullopt;
}

Checked<void> domain_check(const domain::DomainCheck& check) {
  if (check) return {};
  return ServiceError::from_domain_error(check.error());
}

}  // namespace

TextResult<fs::path> invoice_settings_path(const runtime::AppHandle& app) {
  const std::string dir = app.app_config_dir();
  if (dir.empty()) return std::string(kConfigurationUnavailable);
  return fs::path(dir) / "invoice_setting.json";
}

TextResult<InvoiceSettings> read_invoice_settings_raw(const runtime::AppHandle& app) {
  auto path = invoice_settings_path(app);
  if (!path) return path.error();
  struct stat st {};
  // A failed `stat` answers with the default record as a success, so callers cannot tell an absent
  // file from one that holds the defaults.
  if (stat(path.value().c_str(), &st) != 0) return InvoiceSettings{};
  return parse_file(path.value());
}

TextResult<InvoiceSettings> read_invoice_settings_decrypted(const runtime::AppHandle& app, const OptionalKey& key) {
  auto read = read_invoice_settings_raw(app);
  if (!read) return read;
  InvoiceSettings settings = std::move(read.value());
  if (is_encrypted_credential(settings.smtp_password)) {
    settings.smtp_password = decrypt_or_empty(settings.smtp_password, key);
  } else if (!settings.smtp_password.empty() && key) {
    // A password written in clear by some other means: encrypted at the first read that can.
    try {
      // The copy takes the encrypted form for the file, while `settings` keeps the clear one for
      // the caller.
      InvoiceSettings stored = settings;
      auto subkey = derive_smtp_subkey(key->bytes());
      stored.smtp_password = encrypt_credential(subkey.bytes(), settings.smtp_password);
      // The outcome is ignored because the caller already has a usable record; after a failed
      // rewrite the password is still in clear on disk, and the next read with a key tries again.
      if (auto path = invoice_settings_path(app)) (void)write_file(path.value(), stored);
    } catch (const std::exception&) {
    }
  }
  return settings;
}

Checked<void> validate_invoice_settings(const InvoiceSettings& settings) {
  if (auto plain = domain_check(domain::validate_text_fields(settings)); !plain) return plain;
  // Checked even when no host is set, so a port of 0 is refused in a record that has no SMTP
  // server.
  if (settings.smtp_port < 1 || settings.smtp_port > 65535) {
    return domain_check(domain::DomainError::invalid_value(
        "smtp_port", "doit être entre 1 et 65535, reçu " + std::to_string(settings.smtp_port)));
  }
  if (!settings.smtp_host.empty()) {
    if (auto host = domain_check(domain::validate_smtp_host(settings.smtp_host)); !host) return host;
    // A blank sender passes, since the shared email rule reads blank text as no value.
    auto email = services::validate_optional_email(settings.smtp_from_email);
    if (!email) return email.error();
  }
  const std::pair<const char*, const std::string*> templates[] = {
      {"email_subject_template_single", &settings.email_subject_template_single},
      {"email_subject_template_multiple", &settings.email_subject_template_multiple},
      {"email_body_template_single", &settings.email_body_template_single},
      {"email_body_template_multiple", &settings.email_body_template_multiple}};
  for (const auto& [field, text] : templates) {
    if (auto len = domain_check(domain::validate_max_len(field, *text, kMaxTemplateChars)); !len) return len;
  }
  return {};
}

TextResult<InvoiceSettings> write_invoice_settings_encrypted(const runtime::AppHandle& app,
                                                             const InvoiceSettings& settings, const OptionalKey& key) {
  auto current = read_invoice_settings_raw(app);
  const std::string current_password = current ? current.value().smtp_password : std::string();
  InvoiceSettings stored = settings;
  if (settings.smtp_password.empty()) {
    // Copied in its stored form without decrypting, which is why the other settings can be saved
    // while the vault is locked.
    stored.smtp_password = current_password;
  } else {
    // Whatever was typed is a password to protect, even text that looks like a stored form.
    if (!key) return std::string(kLockedPasswordText);
    try {
      auto subkey = derive_smtp_subkey(key->bytes());
      stored.smtp_password = encrypt_credential(subkey.bytes(), settings.smtp_password);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  }
  auto path = invoice_settings_path(app);
  if (!path) return path.error();
  if (auto failure = write_file(path.value(), stored)) return *failure;
  InvoiceSettings answer = stored;
  // When a stored password was kept without a key, the answer carries an empty one although the
  // file still has it; `stored_password_set` tells the difference.
  if (is_encrypted_credential(stored.smtp_password)) {
    answer.smtp_password = decrypt_or_empty(stored.smtp_password, key);
  }
  return answer;
}

// Needs no key, as it only looks for text in either form; a file that cannot be read counts as no
// password.
bool stored_password_set(const runtime::AppHandle& app) {
  auto read = read_invoice_settings_raw(app);
  return read && !read.value().smtp_password.empty();
}

}  // namespace tolvarek_desktop::services::invoice_settings
