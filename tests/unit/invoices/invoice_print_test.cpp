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
    const char* adeli;
    const char* siret_line;
    const char* rpps_line;
    const char* adeli_line;
  };
  const Case cases[] = {
      {"732829320", "10001234567", "", "SIREN : 732829320", "N° RPPS : 10001234567", ""},
      {"73282932000074", "", "123456789", "SIRET : 73282932000074", "", "N° ADELI : 123456789"},
      {"732 829 320", "10001234567", "759312345", "SIREN : 732 829 320", "N° RPPS : 10001234567",
       "N° ADELI : 759312345"},  // typed in groups; both numbers
      {"7328293200", "", " ", "SIREN / SIRET : 7328293200", "N° RPPS : ", ""},
      {"732829320000745", "", "", "SIREN / SIRET : 732829320000745", "N° RPPS : ", ""},  // a digit too many
      {"", "", "", "", "N° RPPS : ", ""},
  };
  for (const auto& c : cases) {
    tolvarek_types::InvoiceProfile profile;
    profile.siren = c.siren;
    profile.rpps = c.rpps;
    profile.adeli = c.adeli;
    InvoiceLineContext line;
    line.session_date = "2026-03-05T14h30";
    const auto v = prepare_values({}, profile, line, "F-1", std::chrono::system_clock::now());
    EXPECT_EQ(v.at("siret_line"), c.siret_line) << c.siren;
    EXPECT_EQ(v.at("rpps_line"), c.rpps_line) << c.rpps;
    EXPECT_EQ(v.at("adeli_line"), c.adeli_line) << c.adeli;
  }
}

// The telephone on the note: a French number in pairs whichever way it was typed; a number that is
// not a French national one printed as typed, never cut down to the ten digits of another number.
TEST(InvoicePrint, TelephoneInPairsOrAsTyped) {
  const std::pair<const char*, const char*> cases[] = {
      {"06 12 34 56 78", "06 12 34 56 78"},
      {"01.23.45.67.89", "01 23 45 67 89"},
      {"+33 6 12 34 56 78", "06 12 34 56 78"},
      {"0033 6 12 34 56 78", "06 12 34 56 78"},
      {"00 33 1 23 45 67 89", "01 23 45 67 89"},
      {"+33 (0)6 12 34 56 78", "+33 (0)6 12 34 56 78"},  // eleven digits once the code is read
      {" +44 20 7946 0958 ", "+44 20 7946 0958"},
      {"06 12 34 56 78 9", "06 12 34 56 78 9"},  // a digit too many
      {"12345", "12 34 5"},
      {"33", "0"},
      {"", ""},
  };
  for (const auto& [typed, printed] : cases) {
    EXPECT_EQ(format_phone(typed), printed) << typed;
    tolvarek_types::InvoiceProfile profile;
    profile.phone = typed;
    InvoiceLineContext line;
    line.session_date = "2026-03-05T14h30";
    EXPECT_EQ(prepare_values({}, profile, line, "F-1", std::chrono::system_clock::now()).at("num_tel"), printed)
        << typed;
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
// the amount and its symbol held together; an empty SIREN or RPPS takes its line with it.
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

  tolvarek_types::InvoiceProfile profile;
  profile.adeli = "123456789";
  InvoiceLineContext line;
  line.session_date = "2026-03-05T14h30";
  line.amount = 60;
  tolvarek_types::InvoiceSettings settings;
  const auto filled = fill_template(t, prepare_values(settings, profile, line, "F-2026-0001", {}));
  EXPECT_NE(filled.find(">Note d&apos;honoraires N° F-2026-0001"), std::string::npos);
  EXPECT_NE(filled.find(">N° ADELI : 123456789<"), std::string::npos);
  EXPECT_EQ(filled.find("RPPS"), std::string::npos);  // no empty RPPS line beside an ADELI
  EXPECT_EQ(filled.find("SIREN"), std::string::npos);
  EXPECT_EQ(filled.find("SIRET"), std::string::npos);
  // The line goes with its text: one paragraph fewer than the same note with a SIREN.
  profile.siren = "732829320";
  const auto with_siren = fill_template(t, prepare_values(settings, profile, line, "F-2026-0001", {}));
  EXPECT_NE(with_siren.find(">SIREN : 732829320<"), std::string::npos);
  EXPECT_EQ(count(filled, "</text:p>") + 1, count(with_siren, "</text:p>"));
  EXPECT_EQ(count(filled, "60,00" + kNarrow + "€"), 2u);
  EXPECT_NE(filled.find("article 261-4-1° du Code général des impôts"), std::string::npos);

  // The paragraphs that follow the spacer under the e-mail up to the end of the practitioner's
  // column: the identifier lines printed, none left empty in place of one that is not.
  const std::string spacer = "<text:p text:style-name=\"P2\"/>";
  const auto identifier_lines = [&spacer](const std::string& text, const std::string& last_line) {
    const auto at = text.find(last_line);
    if (at == std::string::npos) return std::string::npos;
    const auto from = text.rfind(spacer, at) + spacer.size();
    return count(text.substr(from, text.find("</table:table-cell>", at) - from), "<text:p");
  };
  EXPECT_EQ(identifier_lines(filled, ">N° ADELI : 123456789</text:p>"), 1u);  // no SIREN, no RPPS

  // An RPPS alone: its line and nothing else, no empty paragraph where the ADELI would be.
  profile.adeli.reset();
  profile.siren.reset();
  profile.rpps = "10001234567";
  const auto rpps_only = fill_template(t, prepare_values(settings, profile, line, "F-2026-0001", {}));
  EXPECT_EQ(rpps_only.find("ADELI"), std::string::npos);
  EXPECT_EQ(identifier_lines(rpps_only, ">N° RPPS : 10001234567</text:p>"), 1u);
  // Both, with a SIREN: three lines.
  profile.adeli = "759312345";
  profile.siren = "732829320";
  const auto both = fill_template(t, prepare_values(settings, profile, line, "F-2026-0001", {}));
  EXPECT_EQ(identifier_lines(both, ">N° ADELI : 759312345</text:p>"), 3u);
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
