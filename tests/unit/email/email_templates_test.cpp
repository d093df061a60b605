/*
 * Exercises the text side of an invoice e-mail: filling templates, choosing month names, turning
 * HTML into plain text, and writing dates, mailboxes and folded headers. Most tests run a table of
 * inputs against exact outputs. The current time is passed in as an argument where it matters, so
 * results do not depend on the day of the run. The state shared between tests is the APP_LOCALE
 * variable, which LocaleEnv sets before a call that reads it and puts back at the end of its
 * scope.
 */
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
  // nullopt removes the variable while an empty string sets it to empty; the two are different
  // cases, and the month tests expect French for the first and English for the second.
  explicit LocaleEnv(const std::optional<std::string>& value) {
    // Copied into a string before the change, because the pointer from getenv may no longer be
    // valid after setenv or unsetenv.
    if (const char* old = std::getenv("APP_LOCALE")) old_ = old;
    if (value) ::setenv("APP_LOCALE", value->c_str(), 1);
    else ::unsetenv("APP_LOCALE");
  }
  // Runs even when an ASSERT leaves the test early, so a failure does not carry its locale into
  // the next test. The environment belongs to the whole process, so two of these must not overlap
  // on different threads.
  ~LocaleEnv() {
    if (old_) ::setenv("APP_LOCALE", old_->c_str(), 1);
    else ::unsetenv("APP_LOCALE");
  }

 private:
  // Empty when the variable was not set at all, which tells the destructor to unset it instead of
  // leaving an empty value.
  std::optional<std::string> old_;
};

// Matching is exact: {{NOM}} in capitals and the unknown {{other}} stay as written. Of the month
// placeholders, {{current_month}} alone takes the third value, "mai"; the others take the
// session's month, "mars".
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

// A month outside 1 to 12 is clamped, so 0 gives janvier and 13 gives décembre. The locale is
// trimmed and compared without case, and it must begin with "fr" for French: "f" and the empty
// string fall back to English.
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
  // The accepted forms are listed one by one. The date with offset -05:00 would already be
  // February in UTC, but the month as written, janvier, is kept. Fractional seconds without an
  // offset, the impossible 30 February and an empty string do not parse and give the month and
  // year of now.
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
    // Has to be built before the call that reads the variable; it is destroyed at the end of each
    // round, so every case starts from the original environment.
    const LocaleEnv env(c.locale);
    const auto [month, year] = resolve_invoice_month_year(c.date, now);
    EXPECT_EQ(month, c.month) << c.date;
    EXPECT_EQ(year, c.year) << c.date;
  }
}

TEST(EmailTemplates, HtmlToText) {
  struct Case {
    std::string html;
    std::string text;
  };
  // Runs of source whitespace collapse to one space and are trimmed, while the spaces from &nbsp;
  // survive even at the start. A stray ">" is dropped, and an unclosed "<" swallows the rest of
  // the text. Entities that are not decoded, such as &eacute;, are left as they stand.
  const std::vector<Case> cases = {
      // Paragraphs are set apart by a blank line, a <br> adds its line; source breaks are spaces.
      {"<p>Bonjour&nbsp;Marie</p>\n<br><p>a &lt; b &amp; c</p>", "Bonjour Marie\n\n\na < b & c"},
      {"<p>Bonjour POULAIN,</p><p>Veuillez trouver votre facture.</p><p>Cordialement,</p>",
       "Bonjour POULAIN,\n\nVeuillez trouver votre facture.\n\nCordialement,"},
      {"Ligne 1<br>Ligne 2<BR/>Ligne 3<br />", "Ligne 1\nLigne 2\nLigne 3"},
      {"<div>un</div><div>deux</div><ul><li>a</li><li>b</li></ul><h1>Titre</h1><h3>Sous-titre</h3>fin",
       "un\ndeux\na\nb\nTitre\nSous-titre\nfin"},
      {"<p>  beaucoup \n\t d'espaces  </p>", "beaucoup d'espaces"},
      {"<P CLASS=\"x\">Haut</P>suite", "Haut\n\nsuite"},
      {"<b>gras</b> et <i>italique</i>", "gras et italique"},
      {"&nbsp;&nbsp;retrait", "  retrait"},
      {"a > b", "a b"},
      {"keep <unclosed and the rest", "keep"},
      {"&#233; &eacute; plain \u00e9", "&#233; &eacute; plain \u00e9"},
      // One decoding pass: an escaped entity reads back as written.
      {"&amp;lt; &quot;q&quot; &#39;s&#39;", "&lt; \"q\" 's'"},
      // Escaped names come back as stored.
      {"<b>" + escape_html_minimal("A <b> & \"C\"") + "</b>", "A <b> & \"C\""},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
  EXPECT_EQ(escape_html_minimal("<a href=\"x\">&</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
}

// The template decides HTML: a name holding "<" and ">" in a plain template (or in the fallback)
// leaves the body plain and unescaped; in an HTML template every value is escaped.
TEST(EmailTemplates, HtmlIsDecidedByTheTemplate) {
  const LocaleEnv env("fr");
  // now is in April and the session in March, so "mars" in the second case shows that {{mois}}
  // comes from the session's date.
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 4 / 2);
  struct Case {
    std::string body_template;
    std::string body;
    bool html;
  };
  const std::vector<Case> cases = {
      {"",
       "Bonjour MARTIN & FILS <SARL>,\n\nVeuillez trouver en pi\u00e8ce jointe votre facture pour "
       "Bilan.\n\nCordialement,",
       false},
      {"Bonjour {{prenom}} {{nom}},\n{{mois}}", "Bonjour \"Jo\" MARTIN & FILS <SARL>,\nmars", false},
      {"<p title=\"{{prenom}}\">{{nom}}</p>", "<p title=\"&quot;Jo&quot;\">MARTIN &amp; FILS &lt;SARL&gt;</p>", true},
  };
  for (const auto& c : cases) {
    // The fields are given by position: subject template, body template, first name, last name,
    // name used in the greeting, label of what is invoiced, start date, invoice count. Swapping
    // two strings would still compile.
    const auto texts = render_invoice_email_texts(
        {"", c.body_template, "\"Jo\"", "MARTIN & FILS <SARL>", "MARTIN & FILS <SARL>", "Bilan", "2026-03-05T14h30", 1},
        now);
    EXPECT_EQ(texts.body, c.body) << c.body_template;
    EXPECT_EQ(texts.body_is_html, c.html) << c.body_template;
    // The flag, not the content, decides the parts: with false there is no HTML version and the
    // plain text equals the body, "<SARL>" included.
    const auto part = build_email_body_part(texts.body, texts.body_is_html);
    EXPECT_EQ(part.html.has_value(), c.html);
    if (!c.html) {
      EXPECT_EQ(part.plain, c.body);
    }
  }
}

TEST(EmailTemplates, FallbacksAndTemplateChoice) {
  const LocaleEnv env("fr");
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 4 / 2);
  // Templates made only of whitespace count as empty and give the fallbacks. With no name the
  // greeting keeps its comma, "Bonjour ,", and an empty label becomes "votre séance".
  auto texts = render_invoice_email_texts({" ", "\n", "", "", "", "", "2026-03-05T14h30", 1}, now);
  EXPECT_EQ(texts.subject, "Facture Tolvarek \u2014 2026-03-05T14h30");
  EXPECT_EQ(
      texts.body,
      "Bonjour ,\n\nVeuillez trouver en pi\u00e8ce jointe votre facture pour votre s\u00e9ance.\n\nCordialement,");
  // The greeting name and the label are trimmed before they go into the fallback sentence.
  texts = render_invoice_email_texts({"", "", "Ana", "Roy", " Ana Roy ", " Bilan ", "2026-03-05T14h30", 1}, now);
  EXPECT_EQ(texts.body,
            "Bonjour Ana Roy,\n\nVeuillez trouver en pi\u00e8ce jointe votre facture pour Bilan.\n\nCordialement,");
  // Above one invoice the fallback switches to the plural with the count, and the label "Bilan" is
  // no longer mentioned.
  texts = render_invoice_email_texts({"", "", "Ana", "Roy", "Ana Roy", "Bilan", "2026-03-05T14h30", 3}, now);
  EXPECT_EQ(texts.body, "Bonjour Ana Roy,\n\nVeuillez trouver en pi\u00e8ces jointes vos 3 factures.\n\nCordialement,");
  // Shows the two months side by side: {{current_month}} follows now, avril, and {{mois}} the
  // session's date, mars. The tag in the body template makes "<R&D>" come out escaped.
  texts = render_invoice_email_texts(
      {"{{current_month}} / {{mois}}", "<i>{{nom}}</i> {{invoice_count}}", "A", "<R&D>", "", "", "2026-03-05T14h30", 2},
      now);
  EXPECT_EQ(texts.subject, "avril / mars");
  EXPECT_EQ(texts.body, "<i>&lt;R&amp;D&gt;</i> 2");
}

// The fraction is written with no digits, or with 3, 6 or 9, whichever is the fewest that loses
// nothing: 120 ms gives .120 and 5 µs gives .000005. The offset is spelled +00:00 in the first
// form and +0000 in the mail header form.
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
  // The quotes around a display name are removed and protect the comma inside it; bare and
  // bracketed addresses give an empty name.
  for (const auto& c : std::vector<Case>{{"a@b.fr", "", "a@b.fr"},
                                         {"  a@b.fr ", "", "a@b.fr"},
                                         {"Cabinet Roy <roy@cab.fr>", "Cabinet Roy", "roy@cab.fr"},
                                         {"\"Roy, Dr\" <roy@cab.fr>", "Roy, Dr", "roy@cab.fr"},
                                         {"<roy@cab.fr>", "", "roy@cab.fr"},
                                         {"\u00c9lise <elise@cab.fr>", "\u00c9lise", "elise@cab.fr"}}) {
    // ASSERT and not EXPECT, since reading the value of a failed parse would make no sense.
    auto box = parse_mailbox(c.text);
    ASSERT_TRUE(box) << c.text << ": " << box.error();
    EXPECT_EQ(box.value().display_name, c.name);
    EXPECT_EQ(box.value().address, c.address);
  }
  // Among the refusals are a line break that would start a Bcc header, an unclosed bracket, an
  // empty domain label as in "b..fr", and a second bracketed part.
  for (const std::string bad : {"", "plain", "a@", "@b.fr", "a@@b.fr", "a b@c.fr", "a@b.fr\r\nBcc: x@y.fr",
                                "Name <a@b.fr", "a@b..fr", "x <y> <a@b.fr>"})
    EXPECT_FALSE(parse_mailbox(bad)) << bad;
}

TEST(EmailHeaders, NoLineBreakSurvivesAndNonAsciiIsEncoded) {
  // Each CR and each LF becomes its own space, so four break characters leave four spaces and the
  // "Bcc:" stays inside the same header line.
  EXPECT_EQ(single_line("a\r\nBcc: x\n\ry"), "a  Bcc: x  y");
  EXPECT_EQ(encode_header_text("Facture mars"), "Facture mars");
  const std::string encoded = encode_header_text("Facture \u2014 f\u00e9vrier\r\nBcc: x@y.fr");
  // rfind with position 0 is a prefix test: the text must open with a base64 encoded word.
  EXPECT_EQ(encoded.rfind("=?UTF-8?B?", 0), 0u);
  // A break at the very end would fail too, as the character read after it is then the terminating
  // null and not a space.
  for (std::size_t pos = 0; (pos = encoded.find("\r\n", pos)) != std::string::npos; pos += 2)
    EXPECT_EQ(encoded[pos + 2], ' ');  // every break is a fold
}

// Every header line of a rendered message: at most 76 characters with an encoded word, 78
// without, each break a fold.
TEST(EmailHeaders, FoldedWithinTheLineLimits) {
  // 30 words make 170 characters of plain ASCII, more than two full lines, so folding is forced
  // without any encoding.
  std::string long_ascii;
  for (int i = 0; i < 30; ++i) long_ascii += "mot" + std::to_string(i) + " ";
  std::string long_name;
  for (int i = 0; i < 6; ++i) long_name += "\u00c9lise Dupont-Martin ";
  // The 200 letters followed by é have no space to fold at and need encoding: 202 bytes are 272
  // characters in base64, so several encoded words are required. The run of é and emoji mixes
  // characters of two and four bytes.
  const std::vector<std::string> texts = {
      "Facture \u2014 f\u00e9vrier 2026",
      "Votre facture de mars 2026 \u2014 cabinet de psychologie \u00c9lise Dupont-Martin",
      std::string(200, 'e') + "\u00e9",
      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\U0001F600\U0001F600\U0001F600",
      long_ascii,
      long_name,
      "Cabinet Test",
  };
  for (const auto& text : texts) {
    // The same text serves as sender name, recipient name and subject, so each is folded after a
    // header name of a different length.
    EmailMessage message;
    message.from = {text, "cabinet-de-psychologie@example.org"};
    message.to = {text, "patient@example.org"};
    message.subject = text;
    // The date and the boundary maker are passed in, which keeps the rendered message the same
    // from run to run.
    const std::string wire = render_message(message, std::chrono::sys_days(std::chrono::year(2026) / 3 / 5),
                                            [](int n) { return "b" + std::to_string(n); });
    // The first empty line ends the message's own headers; the body and its parts are not
    // measured.
    const std::string headers = wire.substr(0, wire.find("\r\n\r\n"));
    std::size_t start = 0;
    bool first = true;
    while (start <= headers.size()) {
      std::size_t end = headers.find("\r\n", start);
      if (end == std::string::npos) end = headers.size();
      const std::string line = headers.substr(start, end - start);
      const bool encoded = line.find("=?") != std::string::npos;
      EXPECT_LE(line.size(), encoded ? 76u : 78u) << line;
      // A line without a colon cannot begin a header, so it has to be a continuation and start
      // with a space. The first line has nothing to continue.
      if (!first && line.find(':') == std::string::npos) {
        EXPECT_EQ(line.front(), ' ') << line;
      }
      first = false;
      start = end + 2;
    }
  }
  // A fold unfolds to the text as given.
  std::string unfolded = encode_header_text(long_ascii);
  // Only the CRLF is removed: the space opening each continuation line belongs to the original
  // text, so the comparison also shows that folding added or lost none.
  for (std::size_t pos; (pos = unfolded.find("\r\n")) != std::string::npos;) unfolded.erase(pos, 2);
  EXPECT_EQ(unfolded, long_ascii);
}

}  // namespace
}  // namespace tolvarek_test
