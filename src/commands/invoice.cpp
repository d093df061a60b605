// The invoice document commands: render data for the interface-drawn road, saving its PDFs, the
// template road and its preview, opening files, the fonts and the clean-up of stale copies.
// Logged under the target "invoice".
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/invoice_runs.h"
#include "app/invoice_settings_access.h"
#include "commands/handler.h"
#include "commands/modules.h"
#include "crypto/encoding.h"
#include "services/invoice_generation/entry.h"
#include "services/practitioner_identity/entry.h"
#include "types/string_literal.h"

namespace tolvarek_desktop::commands {

namespace {

namespace gen = services::invoice_generation;
using logging::Level;

// Most handlers read their arguments, enter the unlocked vault and, where a document is involved,
// go through with_invoice_documents, which hands the service a DocumentContext. The
// interface-drawn road takes two calls: prepare_invoice_data returns the render data, then
// save_invoice_pdf receives the finished PDF. generate_invoices hands its whole run to
// run_generate_invoices instead. The font commands need no vault and answer base64 text, while
// open_file_path works from the invoice settings rather than the database.
constexpr const char* kTarget = "invoice";

// "preview", "final", or absent/null (final); any other text is refused like a bad argument.
bool read_final_mode(const CommandArgs& args) {
  // The match is exact and case-sensitive: an absent mode gives true, "preview" gives false, and
  // "Preview" is thrown as an argument error. The caller therefore never falls back to a final run
  // because of a misspelt mode.
  const auto mode = args.optional<std::string>("mode");
  if (!mode || *mode == "final") return true;
  if (*mode == "preview") return false;
  throw ArgumentError("mode",
                      "unknown variant `" + tolvarek_types::quoted_prefix(*mode) + "`, expected `preview` or `final`");
}

CommandReply generate_invoices(CommandContext& ctx) {
  const auto ids = ctx.args.required<std::vector<std::int64_t>>("sessionIds");
  // Read before the run starts, so a bad mode stops the command with no invoice generated.
  const bool final = read_final_mode(ctx.args);
  return encode(run_generate_invoices(ctx.app, ctx.state, ids, final));
}

CommandReply prepare_invoice_data(CommandContext& ctx) {
  const auto ids = ctx.args.required<std::vector<std::int64_t>>("sessionIds");
  const bool final = read_final_mode(ctx.args);
  const RequestLog log = request_log(ctx, kTarget, "prepare_invoice_data", {{"session_count", ids.size()}});
  // An empty selection is answered here, before the vault is entered, and skips log_outcome below.
  // Checked<void> merely carries the error into encode.
  if (ids.empty())
    return encode(Checked<void>(CommandError::validation_field("session_ids", "at least one session id is required")));
  auto items = on_unlocked_vault(ctx, [&](const db::Database& db) {
    // Two nested scopes: the vault supplies db, and with_invoice_documents builds doc from it for
    // the length of the inner call. An error from either level comes out in items, so one
    // log_outcome covers both.
    return with_invoice_documents(ctx.app, ctx.state, db, [&](const gen::DocumentContext& doc) {
      return gen::prepare_invoice_data(doc, ids, final);
    });
  });
  log_outcome(log, items, Level::Info, [](const auto& list) -> logging::Fields {
    return {{"item_count", list.size()}};
  });
  return encode(items);
}

// The previews' lines carry no request id: "started" and "failed" only here, "called" and
// "completed" for the template road's preview.
CommandReply prepare_preview_invoice_data(CommandContext& ctx) {
  const RequestLog log = RequestLog::without_id(kTarget, "prepare_preview_invoice_data");
  log.event(Level::Info, " started", {});
  auto item = on_unlocked_vault(ctx, [&](const db::Database& db) {
    // The service function is passed as it is, since it needs nothing but the document context: a
    // preview takes no session ids and no mode.
    return with_invoice_documents(ctx.app, ctx.state, db, gen::prepare_preview_invoice_data);
  });
  log_failure(log, item);
  return encode(item);
}

CommandReply save_invoice_pdf(CommandContext& ctx) {
  gen::SavePdfRequest request;
  request.session_id = ctx.args.required<std::int64_t>("sessionId");
  const auto pdf_bytes = ctx.args.required<std::string>("pdfBytes");
  request.invoice_number = ctx.args.required<std::string>("invoiceNumber");
  request.output_dir = ctx.args.required<std::string>("outputDir");
  request.base_filename = ctx.args.required<std::string>("baseFilename");
  request.final = read_final_mode(ctx.args);
  // The PDF arrives as text and is decoded before the vault is entered, so undecodable content is
  // refused without touching the database or the disk.
  auto bytes = gen::decode_pdf_bytes(pdf_bytes);
  if (!bytes) return encode(Checked<void>(bytes.error()));
  request.pdf = std::move(bytes.value());
  // The vault is required before anything is written, previews included.
  return encode(on_unlocked_vault(ctx, [&](const db::Database& db) {
    // The PDF is already drawn at this point, so the context is requested without the profile; the
    // roads that still have to compose a document leave that flag at its default.
    return with_invoice_documents(
        ctx.app, ctx.state, db, [&](const gen::DocumentContext& doc) { return gen::save_invoice_pdf(doc, request); },
        /*with_profile=*/false);
  }));
}

CommandReply preview_invoice(CommandContext& ctx) {
  const RequestLog log = RequestLog::without_id(kTarget, "preview_invoice");
  log.event(Level::Info, " called", {});
  auto result = on_unlocked_vault(ctx, [&](const db::Database& db) {
    return with_invoice_documents(ctx.app, ctx.state, db, gen::preview_invoice);
  });
  if (result) log.event(Level::Info, " completed", {{"output", tolvarek_types::to_json(result.value())}});
  return encode(result);
}

CommandReply open_invoice_file(CommandContext& ctx) {
  // Only the session id comes from the interface; which file belongs to it is settled by the
  // service, with the database at hand.
  const auto id = ctx.args.required<std::int64_t>("sessionId");
  return encode(
      on_unlocked_vault(ctx, [&](const db::Database& db) { return gen::open_invoice_file(ctx.app, db, id); }));
}

CommandReply open_file_path(CommandContext& ctx) {
  const auto path = ctx.args.required<std::string>("filePath");
  // The settings are read first because the service takes them along with the path. If they cannot
  // be read, nothing is opened and the reply is an internal error naming get_invoice_settings.
  auto settings = read_invoice_settings_with_password(ctx.app, ctx.state);
  if (!settings) return encode(Checked<void>(CommandError::internal_op("get_invoice_settings", settings.error())));
  return encode(gen::open_file_path(ctx.app, settings.value(), path));
}

CommandReply read_bundled_invoice_font(CommandContext& ctx) {
  const bool bold = ctx.args.required<bool>("bold");
  // Base64 lets the font's raw bytes travel as text, at four characters for every three bytes.
  return CommandReply::success(crypto::base64_encode(gen::embedded_font(bold)));
}

// One installed Noto font for a script Carlito lacks; empty when its package is not installed, and
// the drawing then names the characters it cannot print.
CommandReply read_invoice_fallback_font(CommandContext& ctx) {
  const auto script = ctx.args.required<std::string>("script");
  const bool bold = ctx.args.required<bool>("bold");
  // Kept in a local so that begin and end below belong to the same range.
  const auto scripts = gen::fallback_font_scripts();
  // Checked before any font file is looked for, which keeps two cases apart: a script outside the
  // list is an argument error, while a listed script whose font is missing is a success with empty
  // text.
  if (std::find(scripts.begin(), scripts.end(), script) == scripts.end()) {
    throw ArgumentError("script", "unknown variant `" + tolvarek_types::quoted_prefix(script) + "`");
  }
  auto font = gen::read_fallback_font(gen::kSystemFontsRoot, script, bold);
  return CommandReply::success(font ? crypto::base64_encode(*font) : std::string());
}

// The name is required but not used: a call without it is refused, and any other gets the empty
// text, which read_invoice_fallback_font also gives for a missing font.
CommandReply read_windows_font(CommandContext& ctx) {
  (void)ctx.args.required<std::string>("name");
  return CommandReply::success(std::string());
}

CommandReply cleanup_orphan_invoices(CommandContext& ctx) {
  // Run at every unlock by the interface: a locked vault is simply nothing to clean.
  return encode(on_unlocked_vault_or(
      ctx, [] { return Checked<tolvarek_types::InvoiceCleanupResult>(tolvarek_types::InvoiceCleanupResult{}); },
      [&](const db::Database& db) -> Checked<tolvarek_types::InvoiceCleanupResult> {
        // Read inside the lambda, so a locked vault answers with the default result without the
        // settings being opened. The lambda spells out its return type because one path returns a
        // CommandError and the other the service's result.
        auto settings = read_invoice_settings_with_password(ctx.app, ctx.state);
        if (!settings) return CommandError::internal_op("get_invoice_settings", settings.error());
        return gen::cleanup_orphan_invoices(ctx.app, db, settings.value());
      }));
}

}  // namespace

void register_invoice_commands(CommandRegistry& registry) {
  // The handlers sit in an unnamed namespace, so this table is their only way out of the file; a
  // handler left out of it cannot be called by name.
  registry.add("generate_invoices", generate_invoices);
  registry.add("prepare_invoice_data", prepare_invoice_data);
  registry.add("prepare_preview_invoice_data", prepare_preview_invoice_data);
  registry.add("save_invoice_pdf", save_invoice_pdf);
  registry.add("preview_invoice", preview_invoice);
  registry.add("open_invoice_file", open_invoice_file);
  registry.add("open_file_path", open_file_path);
  registry.add("read_bundled_invoice_font", read_bundled_invoice_font);
  registry.add("read_invoice_fallback_font", read_invoice_fallback_font);
  registry.add("read_windows_font", read_windows_font);
  registry.add("cleanup_orphan_invoices", cleanup_orphan_invoices);
}

}  // namespace tolvarek_desktop::commands
