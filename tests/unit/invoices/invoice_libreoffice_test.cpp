#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "crypto/encoding.h"
#include "invoices/invoice_fixture.h"

using nlohmann::json;

namespace {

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
  EXPECT_EQ(pdf.rfind((home() / "invoices" / "2026" / "03").string(), 0), 0u);
  const std::string text = run("pdftotext '" + pdf + "' -");
  EXPECT_NE(text.find("Martin & Fils <SA>"), std::string::npos) << text;
  EXPECT_NE(text.find("Dr A. Exemple"), std::string::npos);
  EXPECT_NE(text.find("5 mars 2026"), std::string::npos);
  EXPECT_NE(text.find("60.00 €"), std::string::npos);
  EXPECT_NE(text.find(r.value["invoice_numbers"][0].get<std::string>()), std::string::npos);
  const std::string images = run("pdfimages -list '" + pdf + "'");
  // The practitioner's logo only: the sample pictures never reach an invoice (LibreOffice may
  // resample the picture, so only the count is checked).
  std::size_t pictures = 0;
  for (auto at = images.find(" image "); at != std::string::npos; at = images.find(" image ", at + 1)) ++pictures;
  EXPECT_EQ(pictures, 1u) << images;
  // Two files in one month folder: the folder is opened.
  EXPECT_EQ(app_.opened_urls().back(), "file://" + (home() / "invoices/2026/03").string());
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
