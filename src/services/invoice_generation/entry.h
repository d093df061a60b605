#pragma once

// The entry of issued invoices: files, values, the template, PDF conversion, opening.
// Other folders include this header or one of the headers it includes; the rest of the folder is its own.
// Its use cases: `generate_invoices`, `prepare_invoice_data`, `prepare_preview_invoice_data`, `preview_invoice`,
// `save_invoice_pdf`, `cleanup_orphan_invoices`, `open_invoice_file`, `open_file_path`,
// `resolve_invoice_absolute_path`, the bundled and fallback fonts.
//
// - `src/services/sessions/session_billability`: which sessions may get an invoice (`session_billability`: never one
//   whose start is ahead, never 0 €, a cancellation fee billed, a past "to_do" billed once the prompt has named it),
//   its SQL form `billable_session_sql` (what the statistics' "Séances à facturer" count, beside the rule so that the
//   two cannot part) and the French refusals; `invoice_generation/invoice_files`'s `check_invoice_issuable` asks it
//   before any number is issued (first pass of both roads and `issue_invoice` itself) and refuses to write again an
//   invoice transmitted (e-mailed, deposited, or a send not seen to end); `ui/src/shared/invoices/billability`
//   mirrors both for the page.
// - `src/services/invoice_generation/`: issuing, folders and file names (`invoice_files`), printed values, image
//   frames, the embedded template (`invoice_template.fodt`, sample pictures drawn by
//   `tools/invoice_template/draw_samples.sh`) and fonts (`invoice_assets`, built in by the assembler), the pictures
//   of the drawn invoice as PNG or JPEG (`invoice_images`: WebP through libwebp, BMP and GIF through gdk-pixbuf), the
//   Noto fonts of the scripts Carlito lacks, read from the installed font packages when a text needs them
//   (`invoice_fallback_fonts`, command `read_invoice_fallback_font`), LibreOffice runs (`office_conversion`: private
//   profile, process group, time limit; one start converts a whole run's documents, and a run that fails as a whole
//   converts the documents it left without PDF one at a time; the template road fills the run's documents with the
//   numbers issuing them in turn gives, `predict_invoice_numbers`, and fills again those after a session that failed
//   without a number of its own), and the use cases of both PDF roads, opening and clean-up (`invoice_documents`,
//   `invoice_opening`). A final PDF lies under its staged name ("….pdf.part") until its number is committed, then
//   takes its own; the filled template stays in the private folder; invoices are filed under the month they are
//   issued in. The clean-up at unlock (`cleanup_orphan_invoices`, reply `InvoiceCleanupResult` by kind) removes old
//   copies, filled templates, staged files nobody holds and any file bearing the number to be issued next. Previews
//   and conversions work in the private per-user folder `tolvarek-<uid>` of the system temporary folder
//   (`runtime/private_dir`, shared with the backup staging folder).
// - `src/app/invoice_runs`: the inputs every invoice document prints (settings and profile) and the document context
//   built on them (`with_invoice_documents`), and the template road's body for the command and the e-mail job.
// - Commands: `src/commands/invoice_settings.cpp`, `invoice_numbering.cpp`, `invoice.cpp`.
// - `ui/src/shared/invoices/`: the drawn invoice (`InvoiceDocument` with its tightening steps that keep it on one
//   page, `drawing` with the glyph check and the fallback fonts, `drawer` that loads both on demand), the billing run
//   and its recap (`billingRun`, `BillingFlow`, `drawingProblems`), shared by the session and patient screens;
//   `ui/src/screens/invoices/`: the billing settings tab.
// - `runtime::AppHandle` gives the home folder, the temporary folder and the native folder picker.
#include "services/invoice_generation/invoice_assets.h"
#include "services/invoice_generation/invoice_documents.h"
#include "services/invoice_generation/invoice_fallback_fonts.h"
#include "services/invoice_generation/invoice_opening.h"
#include "services/invoice_generation/invoice_path.h"
#include "services/invoice_generation/invoice_template.h"
