/*
 * Converts invoice settings to and from the text of a settings file, and reads the
 * WholeInvoiceSettings wrapper through the same field table as InvoiceSettings.
 */
#include "types/invoice.h"

#include "types/whole_invoice_settings.h"

namespace tolvarek_types {

// Indents by two spaces. The JSON library's dump throws if a string is not valid UTF-8.
std::string to_settings_file_text(const InvoiceSettings& settings) { return to_json(settings).dump(2); }

InvoiceSettings read_settings_file_text(std::string_view text) { return read_json_text<InvoiceSettings>(text); }

WholeInvoiceSettings json::Reader<WholeInvoiceSettings>::read(const nlohmann::json& v) {
  // std::apply spreads the field tuple into separate arguments, so a field added to
  // Record<InvoiceSettings> is read here too. The name passed is also that of InvoiceSettings, and
  // the outer braces put the result into the wrapper.
  return {
      std::apply([&](const auto&... f) { return read_record<InvoiceSettings>(v, Record<InvoiceSettings>::name, f...); },
                 Record<InvoiceSettings>::fields)};
}

}  // namespace tolvarek_types

// WholeInvoiceSettings is absent from this list because its reader is defined by hand above.
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::InvoiceSettings);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::InvoiceSettingsReply);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::DuplicateInvoiceNumber);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::InvoiceCleanupResult);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::InvoiceRenderItem);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::GenerateInvoicesResult);
