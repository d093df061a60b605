#pragma once

// The invoice records: the settings file, the numbering duplicates report, the render data the
// interface draws from and the result of template generation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/record.h"

namespace tolvarek_types {

// The practitioner's invoicing settings ("invoice_setting.json"). A key missing from the file or
// from the argument keeps its default below; null is accepted only for the three optional paths.
struct InvoiceSettings {
  std::string invoice_prefix;
  std::string document_type = "note";
  std::string paid_label = "Facture acquittée";
  std::string vat_statement = "Exonéré de TVA au titre de l'article 261-4-1° du Code général des impôts";
  std::optional<std::string> logo_path;
  std::optional<std::string> signature_path;
  std::string civility = "none";
  std::string display_name;
  std::string professional_title;
  std::string structure_name;
  std::string smtp_provider = "custom";
  std::string smtp_host;
  std::int64_t smtp_port = 587;
  std::string smtp_security = "starttls";
  std::string smtp_username;
  std::string smtp_password;  // stored form in the file, clear form everywhere else
  std::string smtp_from_email;
  std::string email_subject_template_single = "Facture Tolvarek \u2014 {{last_name}}";
  std::string email_subject_template_multiple = "Factures Tolvarek \u2014 {{last_name}}";
  std::string email_body_template_single =
      "Bonjour {{first_name}} {{last_name}},\n\nVeuillez trouver en pièce jointe votre facture.\n\nCordialement,";
  std::string email_body_template_multiple =
      "Bonjour {{first_name}} {{last_name}},\n\nVeuillez trouver en pièces jointes vos factures.\n\nCordialement,";
  bool open_invoice_after_generate = true;
  std::optional<std::string> output_dir;
  bool use_libreoffice = false;
};
template <>
struct Record<InvoiceSettings> {
  static constexpr std::string_view name = "InvoiceSettings";
  static constexpr bool missing_keys_take_defaults = true;
  static constexpr auto fields =
      std::tuple{json::field("invoice_prefix", &InvoiceSettings::invoice_prefix),
                 json::field("document_type", &InvoiceSettings::document_type),
                 json::field("paid_label", &InvoiceSettings::paid_label),
                 json::field("vat_statement", &InvoiceSettings::vat_statement),
                 json::field("logo_path", &InvoiceSettings::logo_path),
                 json::field("signature_path", &InvoiceSettings::signature_path),
                 json::field("civility", &InvoiceSettings::civility),
                 json::field("display_name", &InvoiceSettings::display_name),
                 json::field("professional_title", &InvoiceSettings::professional_title),
                 json::field("structure_name", &InvoiceSettings::structure_name),
                 json::field("smtp_provider", &InvoiceSettings::smtp_provider),
                 json::field("smtp_host", &InvoiceSettings::smtp_host),
                 json::field("smtp_port", &InvoiceSettings::smtp_port),
                 json::field("smtp_security", &InvoiceSettings::smtp_security),
                 json::field("smtp_username", &InvoiceSettings::smtp_username),
                 json::field("smtp_password", &InvoiceSettings::smtp_password),
                 json::field("smtp_from_email", &InvoiceSettings::smtp_from_email),
                 json::field("email_subject_template_single", &InvoiceSettings::email_subject_template_single),
                 json::field("email_subject_template_multiple", &InvoiceSettings::email_subject_template_multiple),
                 json::field("email_body_template_single", &InvoiceSettings::email_body_template_single),
                 json::field("email_body_template_multiple", &InvoiceSettings::email_body_template_multiple),
                 json::field("open_invoice_after_generate", &InvoiceSettings::open_invoice_after_generate),
                 json::field("output_dir", &InvoiceSettings::output_dir),
                 json::field("use_libreoffice", &InvoiceSettings::use_libreoffice)};
};

// The settings as the page reads them: the password always empty, and whether one is stored.
struct InvoiceSettingsReply : InvoiceSettings {
  bool smtp_password_set = false;
};
template <>
struct Record<InvoiceSettingsReply> {
  static constexpr std::string_view name = "InvoiceSettingsReply";
  static constexpr auto fields =
      std::tuple_cat(json::fields_of<InvoiceSettings, InvoiceSettingsReply>(),
                     std::tuple{json::field("smtp_password_set", &InvoiceSettingsReply::smtp_password_set)});
};

// The file's form: the 24 keys in order, two-space indentation, UTF-8 as is, no final line feed.
std::string to_settings_file_text(const InvoiceSettings& settings);
// Reads the file leniently (missing keys take defaults, unknown ones are ignored) but refuses a
// repeated key, a mistyped value or text that is not JSON. Throws json::ReadError.
InvoiceSettings read_settings_file_text(std::string_view text);

// One invoice number carried by several sessions.
struct DuplicateInvoiceNumber {
  std::string invoice_number;
  std::uint32_t count = 0;
};
template <>
struct Record<DuplicateInvoiceNumber> {
  static constexpr std::string_view name = "DuplicateInvoiceNumber";
  static constexpr auto fields = std::tuple{json::field("invoice_number", &DuplicateInvoiceNumber::invoice_number),
                                            json::field("count", &DuplicateInvoiceNumber::count)};
};

// What the clean-up at unlock removed from the invoice folders, by kind: the filled templates the
// template road once left beside its PDFs, the older copies of an invoice beside the one its
// session references, and the files of invoices never issued (a run stopped before its number
// was committed). `deleted_count` is their sum.
struct InvoiceCleanupResult {
  std::uint32_t deleted_count = 0;
  std::uint32_t template_files = 0;
  std::uint32_t invoice_copies = 0;
  std::uint32_t unissued_files = 0;
};
template <>
struct Record<InvoiceCleanupResult> {
  static constexpr std::string_view name = "InvoiceCleanupResult";
  static constexpr auto fields = std::tuple{json::field("deleted_count", &InvoiceCleanupResult::deleted_count),
                                            json::field("template_files", &InvoiceCleanupResult::template_files),
                                            json::field("invoice_copies", &InvoiceCleanupResult::invoice_copies),
                                            json::field("unissued_files", &InvoiceCleanupResult::unissued_files)};
};

// What the interface draws one invoice from: every printed text, the proposed folder and file
// name, the images in Base64 and the session's currency.
struct InvoiceRenderItem {
  std::int64_t session_id = 0;
  std::string invoice_number;
  std::string output_dir;
  std::string base_filename;
  std::string type_document;
  std::string invoiced_date;
  std::string paid_invoice_label;
  std::string vat_statement;
  std::string displayed_name;
  std::string professional_title;
  std::string cabinet_name;
  std::string address_line1;
  std::string address_line2;
  std::string postcode;
  std::string city;
  std::string email_pro;
  std::string phone;
  std::string siret;
  std::string rpps;
  std::string adeli;  // printed under "N° ADELI", beside the RPPS when both are known
  // "SIREN" or "SIRET" by what was entered; "N° RPPS".
  std::string siret_label;
  std::string rpps_label;
  std::string motif;
  std::string session_date;
  std::string price_ht;
  std::string patient_firstname;
  std::string patient_lastname;
  std::string patient_email;
  std::optional<std::string> logo_base64;
  std::optional<std::string> signature_base64;
  std::string currency = "EUR";
};
template <>
struct Record<InvoiceRenderItem> {
  static constexpr std::string_view name = "InvoiceRenderItem";
  static constexpr auto fields = std::tuple{json::field("session_id", &InvoiceRenderItem::session_id),
                                            json::field("invoice_number", &InvoiceRenderItem::invoice_number),
                                            json::field("output_dir", &InvoiceRenderItem::output_dir),
                                            json::field("base_filename", &InvoiceRenderItem::base_filename),
                                            json::field("type_document", &InvoiceRenderItem::type_document),
                                            json::field("invoiced_date", &InvoiceRenderItem::invoiced_date),
                                            json::field("paid_invoice_label", &InvoiceRenderItem::paid_invoice_label),
                                            json::field("vat_statement", &InvoiceRenderItem::vat_statement),
                                            json::field("displayed_name", &InvoiceRenderItem::displayed_name),
                                            json::field("professional_title", &InvoiceRenderItem::professional_title),
                                            json::field("cabinet_name", &InvoiceRenderItem::cabinet_name),
                                            json::field("address_line1", &InvoiceRenderItem::address_line1),
                                            json::field("address_line2", &InvoiceRenderItem::address_line2),
                                            json::field("postcode", &InvoiceRenderItem::postcode),
                                            json::field("city", &InvoiceRenderItem::city),
                                            json::field("email_pro", &InvoiceRenderItem::email_pro),
                                            json::field("phone", &InvoiceRenderItem::phone),
                                            json::field("siret", &InvoiceRenderItem::siret),
                                            json::field("rpps", &InvoiceRenderItem::rpps),
                                            json::field("adeli", &InvoiceRenderItem::adeli),
                                            json::field("siret_label", &InvoiceRenderItem::siret_label),
                                            json::field("rpps_label", &InvoiceRenderItem::rpps_label),
                                            json::field("motif", &InvoiceRenderItem::motif),
                                            json::field("session_date", &InvoiceRenderItem::session_date),
                                            json::field("price_ht", &InvoiceRenderItem::price_ht),
                                            json::field("patient_firstname", &InvoiceRenderItem::patient_firstname),
                                            json::field("patient_lastname", &InvoiceRenderItem::patient_lastname),
                                            json::field("patient_email", &InvoiceRenderItem::patient_email),
                                            json::field("logo_base64", &InvoiceRenderItem::logo_base64),
                                            json::field("signature_base64", &InvoiceRenderItem::signature_base64),
                                            json::field("currency", &InvoiceRenderItem::currency)};
};

// The result of template generation and of the template preview.
struct GenerateInvoicesResult {
  std::uint32_t generated_count = 0;
  std::vector<std::string> output_files;
  std::string output_dir;
  std::vector<std::string> warnings;
  std::vector<std::string> missing_fields;
  std::vector<std::string> invoice_numbers;
};
template <>
struct Record<GenerateInvoicesResult> {
  static constexpr std::string_view name = "GenerateInvoicesResult";
  static constexpr auto fields = std::tuple{json::field("generated_count", &GenerateInvoicesResult::generated_count),
                                            json::field("output_files", &GenerateInvoicesResult::output_files),
                                            json::field("output_dir", &GenerateInvoicesResult::output_dir),
                                            json::field("warnings", &GenerateInvoicesResult::warnings),
                                            json::field("missing_fields", &GenerateInvoicesResult::missing_fields),
                                            json::field("invoice_numbers", &GenerateInvoicesResult::invoice_numbers)};
};

}  // namespace tolvarek_types

TOLVAREK_EXTERN_RECORD(tolvarek_types::InvoiceSettings);
TOLVAREK_EXTERN_RECORD(tolvarek_types::InvoiceSettingsReply);
TOLVAREK_EXTERN_RECORD(tolvarek_types::DuplicateInvoiceNumber);
TOLVAREK_EXTERN_RECORD(tolvarek_types::InvoiceCleanupResult);
TOLVAREK_EXTERN_RECORD(tolvarek_types::InvoiceRenderItem);
TOLVAREK_EXTERN_RECORD(tolvarek_types::GenerateInvoicesResult);
