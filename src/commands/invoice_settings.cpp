// The invoice settings commands. Their failures reach the page as plain texts. The SMTP password
// never leaves the backend: replies carry it empty, with `smtp_password_set` saying whether one is
// stored.
#include "app/invoice_settings_access.h"
#include "commands/handler.h"
#include "commands/modules.h"
#include "services/invoice_settings/entry.h"
#include "services/practitioner_identity/entry.h"
#include "types/invoice.h"
#include "types/whole_invoice_settings.h"

namespace tolvarek_desktop::commands {

namespace {

namespace settings_file = services::invoice_settings;
using tolvarek_types::InvoiceSettings;

// Reading and updating the settings both end in settings_reply, which strips the SMTP password and
// builds the JSON answer, so any new command that returns settings should go through it too. It
// takes the settings by value: callers move theirs in, and the copy wiped is the one being
// answered. The folder picker touches neither settings nor vault, and the identity commands work
// on the vault.
CommandReply settings_reply(runtime::AppHandle& app, InvoiceSettings settings) {
  // The wipe must come before clear(), which only resets the length and would leave the characters
  // in the buffer.
  crypto::secure_wipe(settings.smtp_password);
  settings.smtp_password.clear();
  tolvarek_types::InvoiceSettingsReply reply{std::move(settings)};
  // Asked of the stored settings, since the password in this copy has just been erased and could
  // no longer tell.
  reply.smtp_password_set = settings_file::stored_password_set(app);
  return CommandReply::success(tolvarek_types::to_json(reply));
}

CommandReply get_invoice_settings(CommandContext& ctx) {
  auto read = read_invoice_settings_with_password(ctx.app, ctx.state);
  if (!read) return CommandReply::failure_text(read.error());
  return settings_reply(ctx.app, std::move(read.value()));
}

CommandReply update_invoice_settings(CommandContext& ctx) {
  auto settings = ctx.args.required<tolvarek_types::WholeInvoiceSettings>("settings").settings;
  if (auto valid = settings_file::validate_invoice_settings(settings); !valid) {
    // The local password is wiped on this early exit as well; a new return added before the write
    // needs the same line.
    crypto::secure_wipe(settings.smtp_password);
    return CommandReply::failure_text(valid.error().display());
  }
  auto written = settings_file::write_invoice_settings_encrypted(ctx.app, settings, current_master_key(ctx.state));
  // Wiped only after the write, which needs the plain password, but before the result is tested,
  // so success and failure are both covered.
  crypto::secure_wipe(settings.smtp_password);
  if (!written) return CommandReply::failure_text(written.error());
  return settings_reply(ctx.app, std::move(written.value()));
}

CommandReply pick_output_folder(CommandContext& ctx) {
  const std::string start = ctx.app.home_dir().value_or("/");
  auto answer = ctx.app.pick_folder(start);
  // The answer has two levels: no answer at all is the failure "dialog cancelled", an answer
  // without a folder is a success carrying null, and a chosen folder is returned as its path.
  if (!answer) return CommandReply::failure_text("dialog cancelled");
  if (!*answer) return CommandReply::success(nullptr);
  return CommandReply::success(**answer);
}

// The billing identity typed by the practitioner beside the account's profile; its failures are
// the use case's objects, ValidationError lines "[field] reason" in French.
CommandReply get_practitioner_identity(CommandContext& ctx) {
  return encode(
      on_unlocked_vault(ctx, [&](const db::Database& db) { return services::get_practitioner_identity(ctx.app, db); }));
}

CommandReply save_practitioner_identity(CommandContext& ctx) {
  const auto identity =
      services::PractitionerIdentity::from_record(ctx.args.required<tolvarek_types::PractitionerIdentity>("identity"));
  // Validated before the vault is entered, so an invalid identity gets its field errors even while
  // the vault is locked.
  if (auto valid = services::validate_practitioner_identity(identity); !valid)
    return CommandReply::failure(valid.error());
  return encode(on_unlocked_vault(
      ctx, [&](const db::Database& db) { return services::save_practitioner_identity(ctx.app, db, identity); }));
}

}  // namespace

void register_invoice_settings_commands(CommandRegistry& registry) {
  registry.add("get_invoice_settings", get_invoice_settings);
  registry.add("update_invoice_settings", update_invoice_settings);
  registry.add("pick_output_folder", pick_output_folder);
  registry.add("get_practitioner_identity", get_practitioner_identity);
  registry.add("save_practitioner_identity", save_practitioner_identity);
}

}  // namespace tolvarek_desktop::commands
