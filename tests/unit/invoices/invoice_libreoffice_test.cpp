#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/encoding.h"
#include "invoices/invoice_fixture.h"
#include "support/file_modes.h"

using nlohmann::json;

namespace {

// pdftotext's text with the no-break spaces of French amounts read as plain spaces.
std::string spaced(std::string text) {
  for (const std::string nbsp : {"\u202f", "\u00a0"}) {
    for (auto at = text.find(nbsp); at != std::string::npos; at = text.find(nbsp, at))
      text.replace(at, nbsp.size(), " ");
  }
  return text;
}

// The folder of the invoices issued now: the current UTC month.
std::string issue_month() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d", tm.tm_year + 1900, tm.tm_mon + 1);
  return buf;
}

std::string run(const std::string& command) {
  std::array<char, 4096> buf{};
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  while (auto n = fread(buf.data(), 1, buf.size(), pipe.get())) out.append(buf.data(), n);
  return out;
}

// The real LibreOffice of the machine, with the application's own private profile.
class InvoiceLibreOffice : public tolvarek_test::InvoiceFixture {};

TEST_F(InvoiceLibreOffice, TemplateRoadPrintsTheValuesAndThePicture) {
  tolvarek_test::ScopedUmask umask;  // the suite's own PDF would come out 0644
  const std::string logo = (home() / "logo.png").string();
  ASSERT_EQ(std::system(("convert -size 300x600 xc:red " + logo).c_str()), 0);
  write_file(settings_file(), json{{"invoice_prefix", "F"},
                                   {"display_name", "A. Exemple"},
                                   {"civility", "dr"},
                                   {"logo_path", logo},
                                   {"open_invoice_after_generate", true}}
                                  .dump());
  const auto patient = add_patient("Jean", "Martin & Fils <SA>");
  const auto tariff = add_tariff(60.0, "C1", std::string("Consultation"));
  const auto a = add_session(patient, {.date_start = "2026-03-05T14h30", .tariff_id = tariff});
  const auto b = add_session(patient, {.date_start = "2026-03-06T14h30", .tariff_id = tariff});
  auto r = call("generate_invoices", {{"sessionIds", {a, b}}, {"mode", "final"}});
  ASSERT_TRUE(r.ok) << r.value;
  ASSERT_EQ(r.value["generated_count"], 2) << r.value;
  EXPECT_EQ(r.value["warnings"], json::array());
  const std::string pdf = r.value["output_files"][0];
  EXPECT_EQ(pdf.rfind((home() / "invoices" / issue_month()).string(), 0), 0u);
  EXPECT_EQ(tolvarek_test::mode_of(pdf), 0600u);
  const std::string text = spaced(run("pdftotext '" + pdf + "' -"));
  EXPECT_NE(text.find("Martin & Fils <SA>"), std::string::npos) << text;
  EXPECT_NE(text.find("Dr A. Exemple"), std::string::npos);
  EXPECT_NE(text.find("5 mars 2026"), std::string::npos);
  // The French amount, as the drawn road prints it; exempt from VAT, no HT nor TTC.
  EXPECT_NE(text.find("60,00 €"), std::string::npos) << text;
  EXPECT_EQ(text.find("60.00"), std::string::npos) << text;
  EXPECT_EQ(text.find("TTC"), std::string::npos) << text;
  EXPECT_EQ(text.find(" HT"), std::string::npos) << text;
  EXPECT_NE(text.find(r.value["invoice_numbers"][0].get<std::string>()), std::string::npos);
  const std::string images = run("pdfimages -list '" + pdf + "'");
  // The practitioner's logo only: the sample pictures never reach an invoice (LibreOffice may
  // resample the picture, so only the count is checked).
  std::size_t pictures = 0;
  for (auto at = images.find(" image "); at != std::string::npos; at = images.find(" image ", at + 1)) ++pictures;
  EXPECT_EQ(pictures, 1u) << images;
  // Two files in one month folder: the folder is opened.
  EXPECT_EQ(app_.opened_urls().back(), "file://" + (home() / "invoices" / issue_month()).string());
}

// A realistic practice: logo, signature, two-line address and title, long patient name and label.
class InvoiceLibreOfficeLayout : public InvoiceLibreOffice {
 protected:
  void practice(const std::string& logo_size) {
    const std::string logo = (home() / ("logo-" + logo_size + ".png")).string();
    const std::string signature = (home() / "signature.png").string();
    ASSERT_EQ(std::system(("convert -size " + logo_size +
                           " xc:navy -fill white -font DejaVu-Sans-Bold -gravity center -pointsize 60 -annotate +0+0 "
                           "'AF' " +
                           logo)
                              .c_str()),
              0);
    // The signature is tinted to its edges, so a signature cut by the page shows in the bottom margin.
    ASSERT_EQ(
        std::system(("convert -size 820x345 xc:'#dce6f5' -fill '#1f4fa8' -font DejaVu-Serif-Italic -gravity center "
                     "-pointsize 90 -annotate +0+0 'A.-S. Fontenay' " +
                     signature)
                        .c_str()),
        0);
    write_file(settings_file(),
               json{{"invoice_prefix", "F"},
                    {"display_name", "Anne-Sophie de La Villemarqué-Fontenay"},
                    {"civility", "dr"},
                    {"professional_title", "Psychologue clinicienne, psychothérapeute, neuropsychologue"},
                    {"structure_name", "Cabinet de psychologie du Val-de-Marne"},
                    {"logo_path", logo},
                    {"signature_path", signature},
                    {"open_invoice_after_generate", false}}
                   .dump());
    write_file(dir_.path() / "config" / "practitioner.json",
               json{{"practitioner_id", "p-1"},
                    {"first_name", "Anne-Sophie"},
                    {"last_name", "Fontenay"},
                    {"email", "anne-sophie.fontenay@cabinet-psychologie.example.fr"},
                    {"rpps", "10001234567"},
                    {"siren", "73282932000074"},
                    {"phone", "+33 6 12 34 56 78"},
                    {"cabinet",
                     {{"address_line1", "Résidence Les Jardins de la Marne, bâtiment C, escalier 4"},
                      {"address_line2", "12 bis avenue du Général-de-Gaulle"},
                      {"postcode", "94100"},
                      {"city", "Saint-Maur-des-Fossés"}}}}
                   .dump());
  }
  std::string invoice(const std::string& first, const std::string& last, const std::string& paid = "unpaid") {
    const auto patient = add_patient(first, last, "adresse.tres.longue.du.patient@example.org");
    const auto tariff = add_tariff(
        75.0, "C2", std::string("Séance individuelle de psychothérapie de soutien (consultation longue, 60 minutes)"));
    const auto id =
        add_session(patient, {.date_start = "2026-03-05T14h30", .tariff_id = tariff, .payment_status = paid});
    auto r = call("generate_invoices", {{"sessionIds", {id}}, {"mode", "final"}});
    EXPECT_TRUE(r.ok) << r.value;
    if (!r.ok || r.value["output_files"].empty()) return "";
    return r.value["output_files"][0];
  }
  // A copy for a person to look at, when TOLVAREK_INVOICE_SAMPLES names a folder.
  static void keep(const std::string& pdf, const std::string& name) {
    const char* dir = std::getenv("TOLVAREK_INVOICE_SAMPLES");
    if (dir == nullptr || *dir == '\0') return;
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(pdf, std::filesystem::path(dir) / (name + ".pdf"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  static int pages(const std::string& pdf) {
    const std::string info = run("pdfinfo '" + pdf + "'");
    const auto at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
  }
  // The lines of pdffonts after its two header lines.
  static std::vector<std::string> fonts(const std::string& pdf) {
    std::vector<std::string> out;
    std::istringstream in(run("pdffonts '" + pdf + "'"));
    std::string row;
    for (int skip = 0; skip < 2 && std::getline(in, row); ++skip) {
    }
    while (std::getline(in, row)) out.push_back(row);
    return out;
  }
};

TEST_F(InvoiceLibreOfficeLayout, RealisticInvoiceIsOnePageWithEveryMention) {
  for (const char* logo : {"900x300", "400x400"}) {
    SCOPED_TRACE(logo);
    practice(logo);
    const std::string pdf = invoice("Marie-Charlotte", "Dupont-Lefèvre de Saint-Exupéry-Montmorency", "paid");
    ASSERT_FALSE(pdf.empty());
    keep(pdf, std::string("realistic-") + logo);
    EXPECT_EQ(pages(pdf), 1);
    const std::string text = run("pdftotext '" + pdf + "' -");
    for (const char* mention : {"Exonéré de TVA", "SIRET : 73282932000074", "N° RPPS : 10001234567", "Total",
                                "94100 Saint-Maur-des-Fossés", "Facture acquittée"}) {
      EXPECT_NE(text.find(mention), std::string::npos) << mention << "\n" << text;
    }
    // Rows of pdfimages whose type column says image: the logo and the signature.
    std::istringstream images(run("pdfimages -list '" + pdf + "'"));
    std::size_t pictures = 0;
    for (std::string row; std::getline(images, row);) {
      std::istringstream cols(row);
      std::string page, num, type;
      if (cols >> page >> num >> type && type == "image") ++pictures;
    }
    EXPECT_EQ(pictures, 2u);
    // The signature ends above the bottom margin: nothing is drawn in the last 2 cm.
    const std::string png = (home() / "page").string();
    ASSERT_EQ(std::system(("pdftoppm -r 50 -gray -png -singlefile '" + pdf + "' " + png).c_str()), 0);
    const std::string band =
        run("convert " + png + ".png -gravity south -crop 100%x8%+0+0 -format '%[fx:minima]' info:");
    EXPECT_EQ(band, "1") << "the bottom margin is not blank";
  }
}

TEST_F(InvoiceLibreOfficeLayout, UnpaidInvoiceSaysNothingOfPayment) {
  practice("900x300");
  const std::string pdf = invoice("Marie", "Dupont");
  ASSERT_FALSE(pdf.empty());
  const std::string text = run("pdftotext '" + pdf + "' -");
  EXPECT_EQ(text.find("acquitt"), std::string::npos) << text;
  EXPECT_NE(text.find("Dupont"), std::string::npos) << text;
}

// Names in Arabic, Hebrew and Chinese print with the Noto font of their script, embedded like
// every other font.
TEST_F(InvoiceLibreOfficeLayout, AnyScriptPrintsWithEmbeddedNotoFonts) {
  practice("900x300");
  const struct {
    const char* first;
    const char* last;
    const char* font;
  } names[] = {{"محمد", "العربي", "NotoSansArabic"}, {"שרה", "כהן", "NotoSansHebrew"}, {"小龙", "李", "NotoSansCJK"}};
  for (const auto& name : names) {
    SCOPED_TRACE(name.font);
    const std::string pdf = invoice(name.first, name.last);
    ASSERT_FALSE(pdf.empty());
    keep(pdf, std::string("script-") + name.font);
    EXPECT_EQ(pages(pdf), 1);
    const auto rows = fonts(pdf);
    ASSERT_FALSE(rows.empty());
    bool found = false;
    for (const auto& row : rows) {
      // name type encoding emb sub uni object ID: the "emb" column of every font says yes.
      std::istringstream cols(row);
      std::vector<std::string> c;
      for (std::string w; cols >> w;) c.push_back(w);
      ASSERT_GE(c.size(), 7u) << row;
      EXPECT_EQ(c[c.size() - 5], "yes") << row;
      if (row.find(name.font) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found) << "no " << name.font << " among the fonts";
  }
  // The Chinese name comes back from the text layer as typed.
  const std::string text = run("pdftotext '" + invoice("小龙", "李") + "' -");
  EXPECT_NE(text.find("小龙 李"), std::string::npos) << text;
}

// On the template road the backend opens what it produced; a desktop that cannot open it is
// reported to the page as a warning, and the run still succeeds.
TEST_F(InvoiceLibreOffice, ADesktopThatCannotOpenTheInvoiceIsReportedAsAWarning) {
  write_file(settings_file(),
             json{{"invoice_prefix", "F"}, {"use_libreoffice", true}, {"open_invoice_after_generate", true}}.dump());
  const auto patient = add_patient("Jean", "Martin");
  const auto tariff = add_tariff(60.0, "C1", std::string("Consultation"));
  const auto a = add_session(patient, {.date_start = "2026-03-05T14h30", .tariff_id = tariff});
  app_.fail_open_url("No application is registered as handling this file");
  auto r = call("generate_invoices", {{"sessionIds", {a}}, {"mode", "final"}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["generated_count"], 1) << r.value;
  EXPECT_EQ(r.value["warnings"], json::array({"invoice_open_failed"}));
  ASSERT_FALSE(app_.opened_urls().empty());
  EXPECT_EQ(app_.opened_urls().back(), "file://" + r.value["output_files"][0].get<std::string>());
}

}  // namespace
