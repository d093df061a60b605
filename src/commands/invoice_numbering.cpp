// The invoice numbering commands: the scheme and the current period's next number, its change
// (refused when it would reissue a number), and the duplicates report.
#include "types/invoice_numbering.h"
#include "app/invoice_settings_access.h"
#include "commands/handler.h"
#include "commands/modules.h"
#include "services/invoice_numbering/entry.h"
#include "types/invoice.h"

namespace tolvarek_desktop::commands {

namespace {

namespace numbering = services::invoice_numbering;

CommandReply get_invoice_numbering(CommandContext& ctx) {
  return encode(on_unlocked_vault(ctx, [](const db::Database& db) { return numbering::get_invoice_numbering(db); }));
}

CommandReply set_invoice_numbering(CommandContext& ctx) {
  const auto settings = ctx.args.required<tolvarek_types::InvoiceNumberingSettings>("settings");
  // The argument is refused before the vault is looked at.
  if (auto checked = numbering::check_numbering_settings(settings); !checked) {
    return CommandReply::failure(checked.error());
  }
  auto invoice_settings = read_invoice_settings_with_password(ctx.app, ctx.state);
  if (!invoice_settings) {
    return CommandReply::failure(CommandError(CommandError::Kind::Internal, invoice_settings.error()));
  }
  const std::string prefix = invoice_settings.value().invoice_prefix;
  return encode(on_unlocked_vault(
      ctx, [&](const db::Database& db) { return numbering::set_invoice_numbering(db, settings, prefix); }));
}

CommandReply detect_invoice_number_duplicates(CommandContext& ctx) {
  return encode(on_unlocked_vault(ctx, numbering::detect_invoice_number_duplicates));
}

}  // namespace

void register_invoice_numbering_commands(CommandRegistry& registry) {
  registry.add("get_invoice_numbering", get_invoice_numbering);
  registry.add("set_invoice_numbering", set_invoice_numbering);
  registry.add("detect_invoice_number_duplicates", detect_invoice_number_duplicates);
}

}  // namespace tolvarek_desktop::commands
