#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "database/database.h"
#include "domain/local_time.h"
#include "runtime/app_handle.h"
#include "services/invoice_generation/invoice_template.h"
#include "services/invoice_generation/invoice_values.h"
#include "services/service_error.h"
#include "types/invoice.h"
#include "types/practitioner.h"

// The use cases of invoice documents over the open vault: template generation (first pass
// collects every line or refuses the run, second pass produces and issues one session at a time),
// render data for the interface-drawn road, saving its PDFs, the template preview and the
// clean-up of stale copies. Settings and profile are read by the caller.
namespace tolvarek_desktop::services::invoice_generation {

struct DocumentContext {
  runtime::AppHandle& app;
  const db::Database& db;
  const tolvarek_types::InvoiceSettings& settings;
  const std::optional<tolvarek_types::InvoiceProfile>& profile;
  TemplateRoadOptions options;
  // Asked between documents: true when the vault is about to close, and the run stops there
  // (the sessions left count as not generated).
  std::function<bool()> stop_requested = {};
};

Checked<tolvarek_types::GenerateInvoicesResult> generate_invoices(const DocumentContext& ctx,
                                                                  const std::vector<std::int64_t>& session_ids,
                                                                  bool final, const std::string& request_id);

Checked<std::vector<tolvarek_types::InvoiceRenderItem>> prepare_invoice_render_items(
    const DocumentContext& ctx, const std::vector<InvoiceLineContext>& lines, bool final);
Checked<std::vector<tolvarek_types::InvoiceRenderItem>> prepare_invoice_data(const DocumentContext& ctx,
                                                                             const std::vector<std::int64_t>& ids,
                                                                             bool final);
Checked<tolvarek_types::InvoiceRenderItem> prepare_preview_invoice_data(const DocumentContext& ctx);

// The template preview: one sample line through the template into the preview folder, opened.
Checked<tolvarek_types::GenerateInvoicesResult> preview_invoice(const DocumentContext& ctx);

// The PDF bytes checked before the vault is looked at: canonical standard Base64, a "%PDF-"
// header, at most 20 MiB.
inline constexpr std::size_t kMaxPdfBytes = 20 * 1024 * 1024;
Checked<std::vector<unsigned char>> decode_pdf_bytes(const std::string& base64);

struct SavePdfRequest {
  std::int64_t session_id = 0;
  std::vector<unsigned char> pdf;
  std::string invoice_number;
  std::string output_dir;
  std::string base_filename;
  bool final = true;
};
// Writes the PDF (temporary name, then rename) into a folder of the invoice folders and, for a
// final document of a real session, issues it. Answers the path written.
Checked<std::string> save_invoice_pdf(const DocumentContext& ctx, const SavePdfRequest& request);

// Removes from the invoice folders what no session holds: beside every invoice a session
// references, the other PDF copies of the same invoice; in the folders of the final base and of
// every referenced file, the filled templates (".fodt"), the staged documents of runs that stopped
// before their number was committed (one whose session holds its name is given it instead) and
// any document bearing the number to be issued next. Answers how many of each kind went.
Checked<tolvarek_types::InvoiceCleanupResult> cleanup_orphan_invoices(
    runtime::AppHandle& app, const db::Database& db, const tolvarek_types::InvoiceSettings& settings,
    const domain::Clock& clock = domain::system_clock());
// The stem without its "_YYYYMMDD_HHMMSS" copy suffix.
std::string extract_invoice_base(std::string_view stem);

}  // namespace tolvarek_desktop::services::invoice_generation
