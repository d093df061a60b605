#include <gtest/gtest.h>

#include <string>

#include "services/invoice_generation/invoice_assets.h"
#include "services/invoice_generation/invoice_template.h"
#include "services/invoice_generation/invoice_values.h"
#include "types/invoice.h"

using namespace tolvarek_desktop::services::invoice_generation;

namespace {

const std::string kNarrow = "\u202f";

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The printed note as a French practitioner files it: identifiers under the names of what was
// entered, French amounts, no HT/TTC on a note exempt from VAT.
TEST(InvoicePrint, IdentifierLabelsFollowWhatWasEntered) {
  struct Case {
    const char* siren;
    const char* rpps;
    const char* siret_line;
    const char* rpps_label;
  };
  const Case cases[] = {
      {"732829320", "10001234567", "SIREN : 732829320", "N° RPPS"},
      {"73282932000074", "123456789", "SIRET : 73282932000074", "N° ADELI"},
      {"732 829 320", "12 345 678 9", "SIREN : 732 829 320", "N° ADELI"},  // typed in groups
      {"7328293200", "1000123456", "SIREN / SIRET : 7328293200", "N° RPPS"},
      {"732829320000745", "100012345678", "SIREN / SIRET : 732829320000745", "N° RPPS"},  // a digit too many
      {"", "", "", "N° RPPS"},
  };
  for (const auto& c : cases) {
    tolvarek_types::PractitionerProfile profile;
    profile.siren = c.siren;
    profile.rpps = c.rpps;
    InvoiceLineContext line;
    line.session_date = "2026-03-05T14h30";
    const auto v = prepare_values({}, profile, line, "F-1", std::chrono::system_clock::now());
    EXPECT_EQ(v.at("siret_line"), c.siret_line) << c.siren;
    EXPECT_EQ(v.at("rpps_label"), c.rpps_label) << c.rpps;
  }
}

TEST(InvoicePrint, AmountsInFrenchCurrencyFormat) {
  const std::pair<double, std::string> cases[] = {
      {60.0, "60,00"},
      {0.0, "0,00"},
      {60.005, "60,01"},
      {999.99, "999,99"},
      {1000.0, "1" + kNarrow + "000,00"},
      {1234.5, "1" + kNarrow + "234,50"},
      {1234567.0, "1" + kNarrow + "234" + kNarrow + "567,00"},
      {-45.0, "-45,00"},
  };
  for (const auto& [amount, printed] : cases) EXPECT_EQ(format_amount(amount), printed) << amount;
}

// The template: the title of a note, one amount column and one total, the identifiers' lines,
// the amount and its symbol held together; an empty SIREN takes its line with it.
TEST(InvoicePrint, TemplatePrintsANoteExemptFromVat) {
  const std::string t(embedded_invoice_template());
  EXPECT_EQ(count(t, ">HT<"), 0u);
  EXPECT_EQ(count(t, "HT<text:s"), 0u);
  EXPECT_EQ(count(t, "TTC"), 0u);
  EXPECT_EQ(count(t, ">Montant<"), 1u);
  EXPECT_EQ(count(t, ">Total<"), 1u);
  EXPECT_EQ(count(t, "Identifiant RPPS"), 0u);
  EXPECT_EQ(count(t, "N° SIRET"), 0u);
  EXPECT_EQ(count(t, "{{price_ht}}" + kNarrow + "€"), 1u);
  EXPECT_EQ(count(t, "{{total_ttc}}" + kNarrow + "€"), 1u);

  tolvarek_types::PractitionerProfile profile;
  profile.rpps = "123456789";
  InvoiceLineContext line;
  line.session_date = "2026-03-05T14h30";
  line.amount = 60;
  tolvarek_types::InvoiceSettings settings;
  const auto filled = fill_template(t, prepare_values(settings, profile, line, "F-2026-0001", {}));
  EXPECT_NE(filled.find(">Note d&apos;honoraires N° F-2026-0001"), std::string::npos);
  EXPECT_NE(filled.find(">N° ADELI : 123456789<"), std::string::npos);
  EXPECT_EQ(filled.find("SIREN"), std::string::npos);
  EXPECT_EQ(filled.find("SIRET"), std::string::npos);
  // The line goes with its text: one paragraph fewer than the same note with a SIREN.
  profile.siren = "732829320";
  const auto with_siren = fill_template(t, prepare_values(settings, profile, line, "F-2026-0001", {}));
  EXPECT_NE(with_siren.find(">SIREN : 732829320<"), std::string::npos);
  EXPECT_EQ(count(filled, "</text:p>") + 1, count(with_siren, "</text:p>"));
  EXPECT_EQ(count(filled, "60,00" + kNarrow + "€"), 2u);
  EXPECT_NE(filled.find("article 261-4-1° du Code général des impôts"), std::string::npos);
}

// The default statement is the article's own spelling; a vault's stored text stays as the
// practitioner left it, the older default included.
TEST(InvoicePrint, VatStatementDefaultAndStoredText) {
  EXPECT_EQ(tolvarek_types::InvoiceSettings{}.vat_statement,
            "Exonéré de TVA au titre de l'article 261-4-1° du Code général des impôts");
  EXPECT_EQ(tolvarek_types::InvoiceSettings{}.document_type, "note");
  const std::string older = "Exonéré de TVA au titre de l'article 261-4-1e du Code Général des Impôts";
  EXPECT_EQ(tolvarek_types::read_settings_file_text(R"({"vat_statement": ")" + older + R"("})").vat_statement, older);
  EXPECT_EQ(tolvarek_types::read_settings_file_text(R"({"invoice_prefix": "F"})").vat_statement,
            tolvarek_types::InvoiceSettings{}.vat_statement);
}

}  // namespace
