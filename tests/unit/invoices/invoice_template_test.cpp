/*
 * Pins the pieces that turn invoice data into a filled document: the built-in template's text, the
 * placeholder filler, the printed values, and the measuring and resizing of pictures. Template and
 * document are handled as plain XML text, so the checks search strings and do not parse. The
 * filler relies on rules the template must keep, such as a second address line alone in its
 * paragraph, and the first test guards those rules. Pictures are built byte by byte as bare
 * headers, since the sizes are read from there.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "crypto/encoding.h"
#include "services/invoice_generation/image_frames.h"
#include "services/invoice_generation/invoice_assets.h"
#include "services/invoice_generation/invoice_template.h"
#include "services/invoice_generation/invoice_values.h"

using namespace tolvarek_desktop::services::invoice_generation;
namespace crypto = tolvarek_desktop::crypto;

namespace {

// Counts without overlap, because the search resumes after the whole match. The part must not be
// empty: an empty one would match at the same place and the loop would not end.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Builds the first 24 bytes of a PNG: signature, IHDR length and type, then width and height with
// the high byte first. A width of 300 becomes 00 00 01 2C. There is no pixel data or checksum, so
// a test using this also shows that the header is enough to measure.
std::vector<unsigned char> png(std::uint32_t w, std::uint32_t h) {
  std::vector<unsigned char> b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(w >> s));
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(h >> s));
  return b;
}

TEST(InvoiceTemplate, FollowsTheAuthoringRules) {
  const std::string t(embedded_invoice_template());
  const char* keys[] = {
      "type_document", "num",          "invoiced_date", "paid_invoice_label", "displayed_name", "num_tel",
      "title",         "cabinet_name", "address_line1", "address_line2",      "postcode",       "city",
      "email_pro",     "siret_line",   "rpps_line",     "adeli_line",         "firstname",      "name",
      "email",         "motif",        "date",          "price_ht",           "total_ttc",      "tva_exoneration"};
  // The braces are part of the search, so name is not also counted inside firstname.
  for (const char* key : keys) EXPECT_EQ(count(t, std::string("{{") + key + "}}"), 1u) << key;
  EXPECT_EQ(count(t, "{{"), 24u);  // no other placeholder, none broken by markup
  // The second address line must be the sole content of its paragraph, because filling it with a
  // blank value removes the paragraph as a whole and would take any neighbour with it.
  EXPECT_TRUE(std::regex_search(t, std::regex(R"(<text:p[^>]*>\{\{address_line2\}\}</text:p>)")));
  // The first draw:name found after the first frame opens must be the logo's, which puts the logo
  // ahead of the signature in the document.
  const auto first_frame = t.find("<draw:frame");
  ASSERT_NE(first_frame, std::string::npos);
  EXPECT_EQ(t.find("draw:name=\"logo\"", first_frame), t.find("draw:name=", first_frame));
  EXPECT_EQ(count(t, "<draw:frame"), 2u);
  EXPECT_EQ(count(t, "<office:binary-data>"), 2u);
  EXPECT_NE(t.find("draw:name=\"signature\""), std::string::npos);
  EXPECT_NE(t.find("svg:font-family=\"Calibri\""), std::string::npos);
  EXPECT_NE(t.find("office:version=\"1.3\""), std::string::npos);
  EXPECT_NE(t.find("fo:page-width=\"21.001cm\""), std::string::npos);
  // The sample pictures are the drawn PNGs of the sizes the frames were laid out for.
  const auto logo_data = t.substr(t.find("<office:binary-data>") + 20);
  // The 20 skipped above is the length of the opening tag. Base64 has no '<' in its alphabet, so
  // the next one marks the end of the picture data.
  const auto logo = crypto::base64_decode(logo_data.substr(0, logo_data.find('<')));
  EXPECT_EQ(get_image_dimensions(logo), std::pair(225u, 230u));
}

// One call covers escaping, single-pass filling, the dropped paragraph, the currency sign and an
// unknown placeholder, then a second call changes two values to show the other side of the
// dropping and the currency.
TEST(InvoiceTemplate, FillsInOnePassEscapedAndDropsAnEmptySecondAddressLine) {
  const std::string t =
      "<text:p>{{name}} {{num}}</text:p><text:p>{{address_line2}}</text:p><text:p>{{price_ht}} €"
      "</text:p><text:p>{{unknown}}</text:p>";
  // The value of num looks like a placeholder itself. It must come out literally, since a second
  // pass would print the client's name in place of the number.
  InvoiceValues v{{"name", "Martin & Fils <SA>"},
                  {"num", "{{name}}"},
                  {"address_line2", "  "},
                  {"price_ht", "60.00"},
                  {"currency_symbol", "€"}};
  // Two spaces count as an empty second address line, so its paragraph goes, tags included. An
  // unknown key stays as written instead of turning into blank text.
  EXPECT_EQ(fill_template(t, v),
            "<text:p>Martin &amp; Fils &lt;SA&gt; {{name}}</text:p><text:p>60.00 €</text:p>"
            "<text:p>{{unknown}}</text:p>");
  // The template carries a literal € after the price and no placeholder for it, so the filler has
  // to swap that sign: 60.00 € becomes 60.00 CHF.
  v["currency_symbol"] = "CHF";
  v["address_line2"] = "Bât. B";
  EXPECT_EQ(fill_template(t, v),
            "<text:p>Martin &amp; Fils &lt;SA&gt; {{name}}</text:p><text:p>Bât. B</text:p>"
            "<text:p>60.00 CHF</text:p><text:p>{{unknown}}</text:p>");
}

// The choice is made per value: a Hebrew first name gets the span while a Latin surname beside it
// stays bare. A mixed value goes into one span as a whole, with its markup characters still
// escaped inside it.
TEST(InvoiceTemplate, HebrewValuesTakeTheHebrewFontSpan) {
  const std::string t = "<text:p>{{firstname}} {{name}}</text:p>";
  const std::string span = "<text:span text:style-name=\"" + std::string(kHebrewStyle) + "\">";
  const struct {
    const char* first;
    const char* last;
    std::string filled;
  } cases[] = {
      {"Jean", "Martin & Fils", "<text:p>Jean Martin &amp; Fils</text:p>"},
      {"שרה", "Cohen", "<text:p>" + span + "שרה</text:span> Cohen</text:p>"},
      {"Sarah", "ﬠכהן <SA>", "<text:p>Sarah " + span + "ﬠכהן &lt;SA&gt;</text:span></text:p>"},
      {"محمد", "李", "<text:p>محمد 李</text:p>"},  // Arabic and CJK: the template's own fonts
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_template(t, {{"firstname", c.first}, {"name", c.last}}), c.filled) << c.first;
  }
  // The style the spans name is declared by the built-in template, with the Hebrew font.
  const std::string builtin(embedded_invoice_template());
  // A span naming an undeclared style would have no effect, so the style constant and the
  // template's declaration must change together.
  EXPECT_NE(
      builtin.find("style:name=\"" + std::string(kHebrewStyle) +
                   "\" style:family=\"text\"><style:text-properties style:font-name-complex=\"Noto Sans Hebrew\""),
      std::string::npos);
}

// Covers trimming, wording and dates without a profile first, then the fallback to a profile, then
// the phone and date helpers by themselves.
TEST(InvoiceValues, PrintedTexts) {
  tolvarek_types::InvoiceSettings s;
  // Padding and letter case are deliberately untidy here: the name and type must be trimmed, MME
  // must print as Mme and Invoice as Facture.
  s.display_name = "  A. Exemple  ";
  s.civility = "MME";
  s.document_type = " Invoice ";
  InvoiceLineContext line;
  line.session_date = "2026-03-05T14h30";
  line.amount = 60;
  // This instant is 08:40 UTC on 5 March 2026, far enough from midnight that European and most
  // American time zones agree on the day.
  const auto now = std::chrono::system_clock::from_time_t(1772700000);
  // With no profile the values that would come from it are empty texts, as siret shows below.
  auto v = prepare_values(s, std::nullopt, line, "F-1", now);
  EXPECT_EQ(v["displayed_name"], "Mme A. Exemple");
  EXPECT_EQ(v["type_document"], "Facture");
  EXPECT_EQ(v["date"], "5 mars 2026");
  EXPECT_EQ(v["invoiced_date"], "5 mars 2026");
  EXPECT_EQ(v["total_ttc"], "60,00");
  EXPECT_EQ(v["siret"], "");
  EXPECT_EQ(v["paid_invoice_label"], "");  // an unpaid session
  // The VAT mention and the paid stamp are two texts of their own.
  EXPECT_EQ(v["tva_exoneration"], s.vat_statement);
  EXPECT_NE(s.vat_statement, s.paid_label);
  // The number of values is pinned, so adding or removing a key in prepare_values means updating
  // it here.
  EXPECT_EQ(v.size(), 35u);
  // Paying changes the stamp and leaves the VAT mention alone.
  line.paid = true;
  EXPECT_EQ(prepare_values(s, std::nullopt, line, "F-1", now)["paid_invoice_label"], s.paid_label);
  EXPECT_EQ(prepare_values(s, std::nullopt, line, "F-1", now)["tva_exoneration"], s.vat_statement);
  line.paid = false;
  // With the display name emptied, the name falls back to the profile's first name, still preceded
  // by the civility.
  tolvarek_types::InvoiceProfile profile;
  profile.first_name = "Alex";
  s.display_name = "";
  s.civility = "dr";
  s.document_type = "NOTE";
  v = prepare_values(s, profile, line, "F-1", now);
  EXPECT_EQ(v["displayed_name"], "Dr Alex");
  EXPECT_EQ(v["type_document"], "Note d'honoraires");
  // The country code 33 turns into a leading 0 before the digits are grouped in pairs. A short
  // number keeps its odd last digit alone, and 33 with nothing after it leaves just the 0.
  EXPECT_EQ(format_phone("+33 6 12 34 56 78"), "06 12 34 56 78");
  EXPECT_EQ(format_phone("12345"), "12 34 5");
  EXPECT_EQ(format_phone("33"), "0");
  // The day is taken from the text as written, without converting the offset: in UTC this moment
  // already falls on 2 December. Text that has no time part, or is no date, comes back unchanged,
  // as the next two checks show.
  EXPECT_EQ(format_date_fr_long("2026-12-01T23:30:00-05:00"), "1 décembre 2026");
  EXPECT_EQ(format_date_fr_long("tomorrow"), "tomorrow");
  EXPECT_EQ(format_date_fr_long("2026-03-05"), "2026-03-05");
}

// Each header here is cut close to the last byte needed, so a parser that reads further than it
// has data for shows up as a wrong result.
TEST(ImageFrames, MeasuresPicturesAndTruncations) {
  EXPECT_EQ(get_image_dimensions(png(300, 600)), std::pair(300u, 600u));
  // A GIF stores width then height as two low-byte-first pairs from offset 6. These eight bytes
  // stop after the width, so there is no size to report until 20, 0 is appended.
  std::vector<unsigned char> gif = {'G', 'I', 'F', '8', '7', 'a', 10, 0};
  EXPECT_EQ(get_image_dimensions(gif), std::nullopt);
  gif.insert(gif.end(), {20, 0});
  EXPECT_EQ(get_image_dimensions(gif), std::pair(10u, 20u));
  // A BMP has its width at offset 18 and its height at 22, four bytes each, so 26 bytes are just
  // enough.
  std::vector<unsigned char> bmp(26, 0);
  bmp[0] = 'B';
  bmp[1] = 'M';
  bmp[18] = 100;
  // A negative height marks a BMP stored from the top row down. Its low-first bytes are D4 FE FF
  // FF, and the size reported must be 300, not a huge unsigned number.
  const std::int32_t minus300 = -300;
  for (int i = 0; i < 4; ++i) bmp[22 + i] = static_cast<unsigned char>(static_cast<std::uint32_t>(minus300) >> (8 * i));
  EXPECT_EQ(get_image_dimensions(bmp), std::pair(100u, 300u));
  // In a JPEG frame header the height comes before the width: 00 20 is 32 and 00 40 is 64, hence a
  // result of 64 by 32.
  std::vector<unsigned char> jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x20, 0x00, 0x40, 0, 0, 0};
  EXPECT_EQ(get_image_dimensions(jpeg), std::pair(64u, 32u));
  // FF bytes may pad the space before a JPEG marker, so the scan skips them. Here no marker
  // follows, and it must stop at the end of the data.
  std::vector<unsigned char> ff_run = {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(get_image_dimensions(ff_run), std::nullopt);
  EXPECT_EQ(get_image_dimensions(std::vector<unsigned char>{'<', 's', 'v', 'g'}), std::nullopt);
}

// The picture keeps its proportions inside the box the frame already has, and the frame's size
// attributes are rewritten to match.
TEST(ImageFrames, FitsThePictureIntoTheFrame) {
  const std::string doc =
      "<draw:frame draw:name=\"logo\" svg:width=\"3.41cm\" svg:height=\"3.485cm\"><draw:image><office:binary-data>OLD"
      "</office:binary-data></draw:image></draw:frame>";
  // At 300 by 600 the height is the limit: 3.485 cm tall gives half of that in width, about 1.74
  // cm.
  auto fitted = replace_binary_data_for_frame(doc, "logo", crypto::base64_encode(png(300, 600)));
  ASSERT_TRUE(fitted);
  EXPECT_NE(fitted->find("svg:width=\"1.74cm\" svg:height=\"3.48cm\""), std::string::npos);
  EXPECT_EQ(fitted->find("OLD"), std::string::npos);
  // A square is limited by the narrower side instead, so both sides become 3.41 cm.
  auto square = replace_binary_data_for_frame(doc, "logo", crypto::base64_encode(png(1000, 1000)));
  EXPECT_NE(square->find("svg:width=\"3.41cm\" svg:height=\"3.41cm\""), std::string::npos);
  // When no size can be read from the picture, the data is still replaced and the frame keeps its
  // box, written with two decimals.
  auto unknown = replace_binary_data_for_frame(doc, "logo", "PHN2Zz4=");
  EXPECT_NE(unknown->find("svg:width=\"3.41cm\" svg:height=\"3.48cm\""), std::string::npos);
  // A frame without size attributes gets a height added to its opening tag and no width.
  const std::string no_height =
      "<draw:frame draw:name=\"s\"><draw:image><office:binary-data></office:binary-data></draw:image></draw:frame>";
  auto added = replace_binary_data_for_frame(no_height, "s", crypto::base64_encode(png(800, 200)));
  EXPECT_NE(added->find("<draw:frame draw:name=\"s\" svg:height=\"1.00cm\">"), std::string::npos);
  // Removing a frame that is absent is harmless and returns the text unchanged, whereas replacing
  // one that is absent yields nothing, so callers can tell the difference.
  EXPECT_EQ(remove_frame_by_name(doc, "signature"), doc);
  EXPECT_EQ(remove_frame_by_name("a" + doc + "b", "logo"), "ab");
  EXPECT_EQ(replace_binary_data_for_frame(doc, "nope", "x"), std::nullopt);
}

}  // namespace
