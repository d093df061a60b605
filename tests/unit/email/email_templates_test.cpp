#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "services/email/email_templates.h"
#include "services/email/mime_message.h"

namespace tolvarek_test {
namespace {

using namespace tolvarek_desktop::services::email;

// APP_LOCALE for one test, restored afterwards.
class LocaleEnv {
 public:
  explicit LocaleEnv(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("APP_LOCALE")) old_ = old;
    if (value) ::setenv("APP_LOCALE", value->c_str(), 1);
    else ::unsetenv("APP_LOCALE");
  }
  ~LocaleEnv() {
    if (old_) ::setenv("APP_LOCALE", old_->c_str(), 1);
    else ::unsetenv("APP_LOCALE");
  }

 private:
  std::optional<std::string> old_;
};

TEST(EmailTemplates, PlaceholdersAreExactAndReplacedInOrder) {
  const std::string all =
      "{{first_name}}|{{prenom}}|{{last_name}}|{{nom}}|{{NOM}}|{{current_month}}|{{session_month}}|"
      "{{invoice_month}}|{{month}}|{{mois}}|{{year}}|{{ann\u00e9e}}|{{annee}}|{{invoice_count}}|{{other}}";
  EXPECT_EQ(render_template_with_date(all, "Marie", "Durand", "mai", "mars", "2025", 12),
            "Marie|Marie|Durand|Durand|{{NOM}}|mai|mars|mars|mars|mars|2025|2025|2025|12|{{other}}");
  EXPECT_EQ(render_template_with_date("{{invoice_count}}", "", "", "", "", "", 0), "0");
  // A name holding a later placeholder has it replaced too.
  EXPECT_EQ(render_template("{{first_name}}", "{{nom}}", "Durand"), "Durand");
}

TEST(EmailTemplates, MonthNames) {
  struct Case {
    std::uint32_t month;
    std::string locale;
    std::string name;
  };
  for (const auto& c : std::vector<Case>{{3, "  FR_fr ", "mars"},
                                         {3, "en_US.UTF-8", "March"},
                                         {0, "fr", "janvier"},
                                         {13, "fr", "d\u00e9cembre"},
                                         {8, "", "August"},
                                         {8, "f", "August"},
                                         {2, "fr", "f\u00e9vrier"}})
    EXPECT_EQ(month_name_for_locale(c.month, c.locale), c.name) << c.month << " " << c.locale;
}

TEST(EmailTemplates, InvoiceMonthOfAStartDate) {
  const auto now = std::chrono::sys_days(std::chrono::year(2030) / 6 / 15);  // "juin 2030" when nothing parses
  struct Case {
    std::optional<std::string> locale;
    std::string date;
    std::string month;
    std::string year;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "2025-08-04T10h00", "ao\u00fbt", "2025"},
      {"en", "2025-08-04T10h00", "August", "2025"},
      {"", "2025-08-04T10h00", "August", "2025"},
      {"fr", "2025-01-31T23:30:00-05:00", "janvier", "2025"},
      {"fr", "2025-03-14 09:30:00", "mars", "2025"},
      {"fr", "2025-03-14 09:30", "mars", "2025"},
      {"fr", "2025-03-14T09:30:00", "mars", "2025"},
      {"fr", "2025-03-14T09:30", "mars", "2025"},
      {"fr", "2025-03-14", "mars", "2025"},
      {"fr", "2025-03-14T09:30:00.000", "juin", "2030"},
      {"fr", "2025-02-30T10h00", "juin", "2030"},
      {"fr", "", "juin", "2030"},
  };
  for (const auto& c : cases) {
    const LocaleEnv env(c.locale);
    const auto [month, year] = resolve_invoice_month_year(c.date, now);
    EXPECT_EQ(month, c.month) << c.date;
    EXPECT_EQ(year, c.year) << c.date;
  }
}

TEST(EmailTemplates, HtmlToText) {
  EXPECT_EQ(html_to_text("<p>Bonjour&nbsp;Marie</p>\n<br><p>a &lt; b &amp; c</p>"), "Bonjour Marie\na < b & c");
  EXPECT_EQ(html_to_text("a > b"), "a  b");
  EXPECT_EQ(html_to_text("keep <unclosed and the rest"), "keep ");
  EXPECT_EQ(html_to_text("&#233; &eacute; plain \u00e9"), "&#233; &eacute; plain \u00e9");
  // Escaped names come back as stored.
  EXPECT_EQ(html_to_text("<b>" + escape_html_minimal("A <b> & C") + "</b>"), "A <b> & C");
}

TEST(EmailTemplates, FallbacksAndTemplateChoice) {
  const LocaleEnv env("fr");
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 4 / 2);
  auto texts = render_invoice_email_texts({" ", "\n", "", "", "", "", "2026-03-05T14h30", 1}, now);
  EXPECT_EQ(texts.subject, "Facture Tolvarek \u2014 2026-03-05T14h30");
  EXPECT_EQ(
      texts.body,
      "Bonjour ,\n\nVeuillez trouver en pi\u00e8ce jointe votre facture pour votre s\u00e9ance.\n\nCordialement,");
  texts = render_invoice_email_texts({"", "", "Ana", "Roy", " Ana Roy ", " Bilan ", "2026-03-05T14h30", 1}, now);
  EXPECT_EQ(texts.body,
            "Bonjour Ana Roy,\n\nVeuillez trouver en pi\u00e8ce jointe votre facture pour Bilan.\n\nCordialement,");
  texts = render_invoice_email_texts({"", "", "Ana", "Roy", "Ana Roy", "Bilan", "2026-03-05T14h30", 3}, now);
  EXPECT_EQ(texts.body, "Bonjour Ana Roy,\n\nVeuillez trouver en pi\u00e8ces jointes vos 3 factures.\n\nCordialement,");
  texts = render_invoice_email_texts(
      {"{{current_month}} / {{mois}}", "<i>{{nom}}</i> {{invoice_count}}", "A", "<R&D>", "", "", "2026-03-05T14h30", 2},
      now);
  EXPECT_EQ(texts.subject, "avril / mars");
  EXPECT_EQ(texts.body, "<i>&lt;R&amp;D&gt;</i> 2");
}

TEST(EmailTemplates, SentAtForm) {
  using namespace std::chrono;
  const sys_seconds base = sys_days(year(2026) / 3 / 5) + hours(9) + minutes(7) + seconds(3);
  EXPECT_EQ(rfc3339_utc(base), "2026-03-05T09:07:03+00:00");
  EXPECT_EQ(rfc3339_utc(base + milliseconds(120)), "2026-03-05T09:07:03.120+00:00");
  EXPECT_EQ(rfc3339_utc(base + microseconds(5)), "2026-03-05T09:07:03.000005+00:00");
  EXPECT_EQ(rfc3339_utc(base + nanoseconds(7)), "2026-03-05T09:07:03.000000007+00:00");
  EXPECT_EQ(rfc5322_date(base), "Thu, 05 Mar 2026 09:07:03 +0000");
}

TEST(EmailMailboxes, ParseAndRefuse) {
  struct Case {
    std::string text;
    std::string name;
    std::string address;
  };
  for (const auto& c : std::vector<Case>{{"a@b.fr", "", "a@b.fr"},
                                         {"  a@b.fr ", "", "a@b.fr"},
                                         {"Cabinet Roy <roy@cab.fr>", "Cabinet Roy", "roy@cab.fr"},
                                         {"\"Roy, Dr\" <roy@cab.fr>", "Roy, Dr", "roy@cab.fr"},
                                         {"<roy@cab.fr>", "", "roy@cab.fr"},
                                         {"\u00c9lise <elise@cab.fr>", "\u00c9lise", "elise@cab.fr"}}) {
    auto box = parse_mailbox(c.text);
    ASSERT_TRUE(box) << c.text << ": " << box.error();
    EXPECT_EQ(box.value().display_name, c.name);
    EXPECT_EQ(box.value().address, c.address);
  }
  for (const std::string bad : {"", "plain", "a@", "@b.fr", "a@@b.fr", "a b@c.fr", "a@b.fr\r\nBcc: x@y.fr",
                                "Name <a@b.fr", "a@b..fr", "x <y> <a@b.fr>"})
    EXPECT_FALSE(parse_mailbox(bad)) << bad;
}

TEST(EmailHeaders, NoLineBreakSurvivesAndNonAsciiIsEncoded) {
  EXPECT_EQ(single_line("a\r\nBcc: x\n\ry"), "a  Bcc: x  y");
  EXPECT_EQ(encode_header_text("Facture mars"), "Facture mars");
  const std::string encoded = encode_header_text("Facture \u2014 f\u00e9vrier\r\nBcc: x@y.fr");
  EXPECT_EQ(encoded.rfind("=?UTF-8?B?", 0), 0u);
  for (std::size_t pos = 0; (pos = encoded.find("\r\n", pos)) != std::string::npos; pos += 2)
    EXPECT_EQ(encoded[pos + 2], ' ');  // every break is a fold
}

}  // namespace
}  // namespace tolvarek_test
