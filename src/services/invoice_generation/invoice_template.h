#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/local_time.h"
#include "runtime/app_handle.h"
#include "services/invoice_generation/invoice_values.h"
#include "services/invoice_generation/office_conversion.h"
#include "services/service_error.h"
#include "types/invoice.h"
#include "types/practitioner.h"

// The template road's documents: the built-in flat OpenDocument template filled with one line's
// values, written beside its PDF, and converted by LibreOffice.
namespace tolvarek_desktop::services::invoice_generation {

// The template text: the built-in one; debug builds prefer the copy in the source tree when the
// process runs from the checkout, so the layout can be edited without rebuilding.
std::string invoice_template_text();

// Every "{{key}}" with a value, filled in one pass with the value escaped for XML; the template's
// own "€" becomes the line's currency symbol; an empty second address line takes its paragraph
// with it. A value holding Hebrew letters is wrapped in a span of the text style kHebrewStyle.
inline constexpr std::string_view kHebrewStyle = "THebrew";
std::string fill_template(std::string_view template_text, const InvoiceValues& values);

// "&", "<", ">", the double quote and the apostrophe as entities.
std::string escape_xml(std::string_view text);

struct TemplateRoadOptions {
  ConversionOptions conversion;
  // Final documents are written under their staged name; the caller publishes each one once its
  // number is committed.
  bool staged = false;
  const domain::Clock* clock = &domain::system_clock();
};

// Each line's document, converted with the others by one start of the office suite: the filled
// ".fodt" in a private working folder, removed after the conversion, and its PDF in the folder of
// the current month (the invoice's issue date). The outcome of each line, in order; warnings for
// unusable pictures. An error of the whole run (no folder, no LibreOffice) is the call's.
struct TemplateDocument {
  Checked<void> outcome;
  std::string pdf;  // the final path, also when it was written under its staged name
};
struct TemplateRun {
  std::string output_dir;
  std::vector<TemplateDocument> documents;
  std::vector<std::string> warnings;
};
Checked<TemplateRun> render_template_documents(const runtime::AppHandle& app,
                                               const tolvarek_types::InvoiceSettings& settings,
                                               const std::optional<tolvarek_types::InvoiceProfile>& profile,
                                               const std::vector<InvoiceLineContext>& lines, bool final,
                                               const TemplateRoadOptions& options = {});

// The same as one result: the first failing line's error ends the call.
Checked<tolvarek_types::GenerateInvoicesResult> generate_invoices_from_lines(
    const runtime::AppHandle& app, const tolvarek_types::InvoiceSettings& settings,
    const std::optional<tolvarek_types::InvoiceProfile>& profile, const std::vector<InvoiceLineContext>& lines,
    bool final, const TemplateRoadOptions& options = {});

}  // namespace tolvarek_desktop::services::invoice_generation
