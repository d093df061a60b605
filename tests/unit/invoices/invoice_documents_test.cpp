/*
 * Checks the two roads by which an invoice becomes a PDF. On the drawn road prepare_invoice_data
 * supplies the data and save_invoice_pdf stores the bytes sent back; on the template road
 * generate_invoices fills a document and has soffice convert it. The tests run these commands
 * against a temporary home and vault, then compare replies, files and session rows. Most template
 * tests put FakeOffice on PATH, which changes the environment of the whole process until it is
 * destroyed. The number counter lives in the vault, so an expected number depends on what the test
 * has issued before.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>

#include "app/vault_session.h"
#include "crypto/encoding.h"
#include "database/transaction.h"
#include "invoices/fake_office.h"
#include "invoices/invoice_fixture.h"
#include "services/invoice_generation/invoice_documents.h"
#include "services/invoice_generation/invoice_fallback_fonts.h"
#include "services/invoice_generation/invoice_files.h"
#include "services/invoice_generation/invoice_images.h"
#include "services/invoice_generation/invoice_opening.h"
#include "services/invoice_generation/office_conversion.h"
#include "support/file_modes.h"
#include "support/log_capture.h"

using namespace tolvarek_desktop;
using namespace tolvarek_desktop::services::invoice_generation;
using nlohmann::json;

namespace {

// The encoder takes unsigned bytes, hence the cast. It changes only how the bytes are viewed and
// copies nothing.
std::string b64(const std::string& s) {
  return crypto::base64_encode(std::span(reinterpret_cast<const unsigned char*>(s.data()), s.size()));
}

// The colours of a picture's three pixels in a row, read back by gdk-pixbuf; empty when it does not decode.
std::vector<std::uint32_t> pixels(const std::vector<unsigned char>& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // Closing the loader reports data that ends too early, so both calls must succeed before the
  // picture is used.
  const bool ok =
      gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr);
  std::vector<std::uint32_t> out;
  // The loader owns this pixbuf, so it is not released here and must be read before the loader is
  // unreferenced below.
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr) {
    const guchar* row = gdk_pixbuf_read_pixels(pixbuf);
    // Three bytes a pixel, or four with an alpha channel. Stepping by the channel count lets the
    // same loop read both, leaving alpha out.
    const int step = gdk_pixbuf_get_n_channels(pixbuf);
    for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
      // Packs a pixel as 0xRRGGBB, so pure green reads 0x00FF00. Only the first row is read, which
      // is enough for pictures one pixel high.
      out.push_back((std::uint32_t{row[x * step]} << 16) | (std::uint32_t{row[x * step + 1]} << 8) | row[x * step + 2]);
    }
  }
  g_object_unref(loader);
  return out;
}

class InvoiceDocumentsTest : public tolvarek_test::InvoiceFixture {
 protected:
  void SetUp() override {
    InvoiceFixture::SetUp();
    // Opening after generation is switched off so that runs do not add to the opened URLs, and the
    // prefix gives numbers such as F-2026-0001.
    write_file(settings_file(), json{{"invoice_prefix", "F"}, {"open_invoice_after_generate", false}}.dump());
    patient_ = add_patient();
    // The blanks around the label are deliberate: a test below expects the printed text without
    // them.
    tariff_ = add_tariff(60.0, "C1", std::string("  Consultation  "));
  }
  // Without a number the session is ready to be given the next one; with a number it stands for an
  // invoice that must keep it.
  std::int64_t session(const std::string& date = "2026-03-05T14h30", std::optional<std::string> number = {}) {
    return add_session(patient_, {.date_start = date, .tariff_id = tariff_, .invoice_number = std::move(number)});
  }
  // A JSON map from year to the next number to hand out: after F-2026-0001 it holds 2 for 2026.
  std::string sequences() { return text("SELECT value FROM app_settings WHERE key='invoice_sequences'").value_or(""); }
  // The commands number invoices by the real clock, so expected numbers are built from the current
  // UTC year. tm_year counts from 1900.
  std::string year() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return std::to_string(tm.tm_year + 1900);
  }
  // "2026/12": the folder of the invoices issued now (the current UTC month).
  std::string issue_month() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d/%02d", tm.tm_year + 1900, tm.tm_mon + 1);
    return buf;
  }
  // Puts a success under "ok" and returns a refusal as it is, so both can be compared as one JSON
  // value. The default bytes are a bare PDF header, and a null mode leaves the choice to the
  // command.
  json save(std::int64_t id, const std::string& number, const std::string& dir, const std::string& base,
            const json& mode = nullptr, const std::string& pdf = "%PDF-1.4 drawn\n") {
    auto r = call("save_invoice_pdf", {{"sessionId", id},
                                       {"pdfBytes", b64(pdf)},
                                       {"invoiceNumber", number},
                                       {"outputDir", dir},
                                       {"baseFilename", base},
                                       {"mode", mode}});
    return r.ok ? json{{"ok", r.value}} : r.value;
  }
  std::int64_t patient_ = 0;
  std::int64_t tariff_ = 0;
};

// The number printed on the document and the number stored in the vault must be the same. Issuing
// therefore receives the rendered number and refuses when it would allocate another.
TEST_F(InvoiceDocumentsTest, IssuingKeepsOrAllocatesAndRefusesDrift) {
  const auto a = session();
  const auto b = session();
  // 2026-03-05 in the evening, after the sessions' afternoon: they may be billed.
  const domain::FixedClock clock = domain::FixedClock::at_epoch_seconds(1772740000);
  auto conn = db_->connection();
  // A is rendered with the peeked number, B takes it first: A's issue is refused, nothing moves.
  const auto peeked = resolve_invoice_number(*conn, std::nullopt, "F", clock).value();
  EXPECT_EQ(peeked, "F-2026-0001");
  ASSERT_TRUE(issue_invoice(*conn, b, peeked, "F", 60.0, "invoices/b.pdf", clock));
  auto drift = issue_invoice(*conn, a, peeked, "F", 60.0, "invoices/a.pdf", clock);
  ASSERT_FALSE(drift);
  // The refused attempt had reached 0002, yet the counter checked below still says 2 is next, so
  // the allocation was undone.
  EXPECT_EQ(drift.error().message(), "[invoice_number] sequence drift: rendered F-2026-0001 but allocated F-2026-0002");
  EXPECT_EQ(text("SELECT invoice_number FROM session WHERE id=" + std::to_string(a)), std::nullopt);
  EXPECT_EQ(sequences(), R"({"2026":2})");

  // A stored number is kept; one that differs from the printed one is refused too.
  exec("UPDATE session SET invoice_number = ' F-OLD ', billed_amount = 55 WHERE id=" + std::to_string(a));
  auto kept = issue_invoice(*conn, a, " F-OLD ", "F", 80.0, "invoices/a.pdf", clock);
  ASSERT_TRUE(kept);
  EXPECT_EQ(text("SELECT invoice_number FROM session WHERE id=" + std::to_string(a)), " F-OLD ");
  // The call passed 80, but an amount already billed wins over a new one.
  EXPECT_EQ(scalar("SELECT CAST(billed_amount AS INTEGER) FROM session WHERE id=" + std::to_string(a)), 55);
  EXPECT_FALSE(issue_invoice(*conn, a, "F-2026-0009", "F", 80.0, "x", clock));
  // Keeping a stored number uses up none from the counter, and neither does the refusal.
  EXPECT_EQ(sequences(), R"({"2026":2})");

  // The billed amount is written with its minor units; a blank number counts as none.
  const auto c = session();
  exec("UPDATE session SET invoice_number = '   ' WHERE id=" + std::to_string(c));
  ASSERT_TRUE(issue_invoice(*conn, c, "F-2026-0002", "F", 60.5, "invoices/c.pdf", clock));
  // 60.5 is stored as 6050 cents as well, so that the two columns agree.
  EXPECT_EQ(scalar("SELECT billed_amount_minor FROM session WHERE id=" + std::to_string(c)), 6050);
  EXPECT_EQ(text("SELECT billing_status FROM session WHERE id=" + std::to_string(c)), "invoiced");

  // An unknown session: NotFound and the counter does not move.
  auto missing = issue_invoice(*conn, 9999, "F-2026-0003", "F", 1.0, "x", clock);
  EXPECT_EQ(missing.error().message(), "session not found: 9999");
  // It stands at 3 because the previous session took 0002. The failed call added nothing.
  EXPECT_EQ(sequences(), R"({"2026":3})");
  // The same unknown id gives a different text on this path, so callers cannot rely on one message
  // for both.
  EXPECT_EQ(persist_saved_invoice(*conn, 9999, "F-2026-0003", "F", "x", clock).error().message(), "Resource not found");
}

// These helpers decide where a file goes and how its location is stored, so a change in them can
// orphan invoices that already exist.
TEST_F(InvoiceDocumentsTest, NamesFoldersAndStoredLocations) {
  EXPECT_EQ(parse_date_for_filename("2026-03-05T14h30"), "20260305");
  // The day is taken as written, without conversion to UTC, where this moment would already be 6
  // March.
  EXPECT_EQ(parse_date_for_filename("2026-03-05T23:30:00-02:00"), "20260305");
  // Text in another format gives its first eight digits: 5, 3, 2026 and 10 make 53202610, which is
  // no date but still usable in a file name.
  EXPECT_EQ(parse_date_for_filename("5/3/2026 10:00"), "53202610");
  // The slash, the backslash and the control character each become a dash, so a number cannot add
  // a folder to the path.
  EXPECT_EQ(invoice_base_filename("F/2026\\01\x01", "2026-03-05T14h30"), "fact_F-2026-01-_20260305");
  const auto now = std::chrono::system_clock::from_time_t(1772700000);
  // The blank last argument does not redirect the file: it goes to the default folder for March
  // 2026, which is created on the way.
  auto dir = resolve_output_dir_for_line(app_, true, now, "2026-03-05T14h30", std::string("   "));
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir.value(), home() / "invoices" / "2026" / "03");
  EXPECT_TRUE(std::filesystem::is_directory(dir.value()));
  auto preview = resolve_output_dir(app_, false, now, std::nullopt);
  ASSERT_TRUE(preview);
  // Climbs from the month to the year, then to the preview folder, then to the private folder that
  // holds it.
  const auto priv = preview.value().parent_path().parent_path().parent_path();
  EXPECT_EQ(priv.filename().string().rfind("tolvarek-", 0), 0u);
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link to a suitable folder would not pass for
  // the folder.
  ASSERT_EQ(lstat(priv.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // This home need not exist, since the calls below work on the path text.
  app_.set_home_dir("/home/ann");
  EXPECT_EQ(to_home_relative_path(app_, "/home/ann/invoices/2026/03/x.pdf"), "invoices/2026/03/x.pdf");
  // "/home/anna" begins with the same letters as "/home/ann" but is another folder, so the path
  // must stay absolute.
  EXPECT_EQ(to_home_relative_path(app_, "/home/anna/x.pdf"), "/home/anna/x.pdf");
  // Blanks around a stored path are dropped. A relative path is joined to the home folder, an
  // absolute one is kept.
  EXPECT_EQ(resolve_invoice_absolute_path(app_, "  invoices/x.pdf ").value(), "/home/ann/invoices/x.pdf");
  EXPECT_EQ(resolve_invoice_absolute_path(app_, " /mnt/x.pdf ").value(), "/mnt/x.pdf");
}

// The refusals come first, while the output folder is still empty, so one check can show that none
// of them wrote anything. The saves that succeed follow.
TEST_F(InvoiceDocumentsTest, SavingDrawnPdfsChecksEverythingBeforeWriting) {
  const auto id = session();
  // Supplies the folder and base name that an honest caller sends back, from which the refused
  // variants below are derived.
  auto items = call("prepare_invoice_data", {{"sessionIds", {id}}, {"mode", "final"}});
  ASSERT_TRUE(items.ok) << items.value;
  const auto item = items.value[0];
  EXPECT_EQ(item["motif"], "Consultation");
  EXPECT_EQ(item["session_date"], "5 mars 2026");
  EXPECT_EQ(item["price_ht"], "60.00");
  EXPECT_EQ(item["currency"], "EUR");
  const std::string dir = item["output_dir"];
  const std::string base = item["base_filename"];
  EXPECT_EQ(dir, (home() / "invoices" / issue_month()).string());

  // The saves run while the table is being built, and their replies are compared afterwards. The
  // first entry has no expected value because only its error kind is checked.
  const struct {
    json reply;
    json expected;
  } refusals[] = {
      {json(call("save_invoice_pdf", {{"sessionId", id},
                                      {"pdfBytes", "JVBE\nRi0x"},
                                      {"invoiceNumber", "x"},
                                      {"outputDir", dir},
                                      {"baseFilename", base}})
                .value),
       nullptr},
      {save(id, "x", dir, base, nullptr, "<html>"), {{"ValidationError", "[pdfBytes] is not a PDF document"}}},
      {save(id, "x", dir + "/../../../..", base), {{"ValidationError", "[outputDir] is outside the invoice folders"}}},
      {save(id, "x", "/tmp", base), {{"ValidationError", "[outputDir] is outside the invoice folders"}}},
      {save(id, "x", dir, "../evil"), {{"ValidationError", "[baseFilename] must be a plain file name"}}},
      {save(id, "x", dir, ".."), {{"ValidationError", "[baseFilename] must be a plain file name"}}},
  };
  EXPECT_TRUE(refusals[0].reply.contains("Internal"));
  // URL-safe and unpadded Base64 are refused by the decoder too.
  for (const std::string& bytes : {std::string("JVBERi0-_w=="), std::string("JVBERi0xLjQ")}) {
    auto r = call(
        "save_invoice_pdf",
        {{"sessionId", id}, {"pdfBytes", bytes}, {"invoiceNumber", "x"}, {"outputDir", dir}, {"baseFilename", base}});
    EXPECT_EQ(r.value.begin().key(), "Internal") << bytes;
    EXPECT_EQ(r.value.begin().value().get<std::string>().rfind("[save_invoice_pdf_decode_base64] ", 0), 0u);
  }
  // Starts at 1 because entry 0 was checked by its kind above.
  for (std::size_t i = 1; i < std::size(refusals); ++i) EXPECT_EQ(refusals[i].reply, refusals[i].expected) << i;
  // The link lies inside the invoice folder but leads out of it, so a check on the path text alone
  // would let it through.
  std::filesystem::create_directory_symlink("/tmp", home() / "invoices" / "link");
  EXPECT_EQ(save(id, "x", (home() / "invoices" / "link").string(), base),
            json({{"ValidationError", "[outputDir] is outside the invoice folders"}}));
  lock();
  EXPECT_TRUE(save(id, "x", dir, base).contains("Unauthorized"));
  unlock();
  // Covers the locked attempt as well as the refusals above, and holds only until the first save
  // that succeeds.
  EXPECT_TRUE(std::filesystem::is_empty(dir));

  auto saved = save(id, item["invoice_number"], dir, base, "final");
  ASSERT_TRUE(saved.contains("ok")) << saved;
  EXPECT_EQ(saved["ok"], dir + "/" + base + ".pdf");
  EXPECT_EQ(read_file(dir + "/" + base + ".pdf"), "%PDF-1.4 drawn\n");
  // Stored relative to the home folder, so the record does not depend on where that folder lies.
  EXPECT_EQ(text("SELECT invoice_file_path FROM session WHERE id=" + std::to_string(id)),
            "invoices/" + issue_month() + "/" + base + ".pdf");
  // Still the first number of the year: none of the refused saves used one up.
  EXPECT_EQ(text("SELECT invoice_number FROM session WHERE id=" + std::to_string(id)), "F-" + year() + "-0001");

  // A preview is written and issues nothing; a target that is a folder gets the timestamped name.
  const auto other = session();
  auto preview_item = call("prepare_invoice_data", {{"sessionIds", {other}}, {"mode", "preview"}}).value[0];
  auto previewed = save(other, preview_item["invoice_number"], preview_item["output_dir"], "p", "preview");
  ASSERT_TRUE(previewed.contains("ok")) << previewed;
  EXPECT_EQ(text("SELECT billing_status FROM session WHERE id=" + std::to_string(other)), "pending");
  // A folder that is not empty occupies the target name, and a file cannot replace it.
  std::filesystem::create_directories(std::filesystem::path(dir) / "taken.pdf" / "inner");
  // Session 0 does not exist, yet the save succeeds: without the final mode no session is issued.
  auto stamped = save(0, "x", dir, "taken");
  ASSERT_TRUE(stamped.contains("ok"));
  EXPECT_NE(stamped["ok"].get<std::string>().find("taken_"), std::string::npos);

  // Final and preview files are the owner's only, whatever the umask and a stale temporary file say.
  {
    // With no umask a file keeps the full mode it was created with, so 0600 must have been asked
    // for explicitly. The mask is put back before the assertions, as it belongs to the whole
    // process.
    const mode_t old_mask = ::umask(0);
    const auto stale = std::filesystem::path(dir) / "stale.pdf.tmp";
    write_file(stale, "old");
    // A leftover temporary open to everyone: reusing it without resetting its mode would pass that
    // mode on to the PDF.
    std::filesystem::permissions(stale, std::filesystem::perms::all);
    const std::string written[] = {saved["ok"], previewed["ok"], save(0, "x", dir, "stale")["ok"]};
    ::umask(old_mask);
    for (const auto& path : written) {
      struct stat mode {};
      ASSERT_EQ(::stat(path.c_str(), &mode), 0) << path;
      EXPECT_EQ(mode.st_mode & 0777, 0600u) << path;
    }
  }

  // Drift: no file is left under a number nobody was issued, and the session does not change.
  auto drift = save(other, "F-1999-0001", dir, "drift", "final");
  EXPECT_EQ(drift, json({{"ValidationError", "[invoice_number] sequence drift: rendered F-1999-0001 but allocated F-" +
                                                 year() + "-0002"}}));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / "drift.pdf"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / "drift.pdf.part"));
  EXPECT_EQ(text("SELECT billing_status FROM session WHERE id=" + std::to_string(other)), "pending");
}

// The drawing takes PNG and JPEG, so these pass unchanged while the other accepted formats are
// converted to PNG. Comparing the pixels afterwards shows that conversion kept the colours and
// their order.
TEST_F(InvoiceDocumentsTest, RenderDataCarriesEveryAcceptedPictureAsPngOrJpeg) {
  // One red, one green and one blue pixel in each format the settings accept.
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAMAAAABAgMAAABmjvwnAAAABGdBTUEAALGPC/xhBQAAACBjSFJNAAB6JgAAgIQAAPoAAACA6AAAdTAAAOpgAA"
      "A6mAAAF3CculE8AAAADFBMVEX/AAAA/wAAAP/////7AGD2AAAAAWJLR0QDEQxM8gAAAAd0SU1FB+oMGwgeLNFprV8AAAAKSURBVAjXY5AAAAAa"
      "ABmHBux0AAAAJXRFWHRkYXRlOmNyZWF0ZQAyMDI2LTEyLTI3VDA4OjMwOjQ0KzAwOjAw9Z/28gAAACV0RVh0ZGF0ZTptb2RpZnkAMjAyNi0xMi"
      "0yN1QwODozMDo0NCswMDowMITCTk4AAAAASUVORK5CYII=";
  const std::string jpeg =
      "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQ"
      "Ew8QEBD/2wBDAQMDAwQDBAgEBAgQCwkLEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBD/"
      "wAARCAABAAMDAREA"
      "AhEBAxEB/8QAFAABAAAAAAAAAAAAAAAAAAAACP/EABsQAAAHAQAAAAAAAAAAAAAAAAADBAUHN3W1/8QAFQEBAQAAAAAAAAAAAAAAAAAABgj/"
      "xAAeEQAA"
      "BQUBAAAAAAAAAAAAAAAAAwQFtAYINjdydP/aAAwDAQACEQMRAD8AF80WAfmNPOTi1LXtVtvaqWeDlR5K8+9fMPH/2Q==";
  const struct {
    const char* file;
    std::string base64;
    bool kept;  // handed over byte for byte, else converted to PNG
  } cases[] = {
      {"logo.png", png, true},
      {"logo.jpg", jpeg, true},
      {"logo.webp", "UklGRioAAABXRUJQVlA4TB0AAAAvAgAAABcgEEjaH3qN+RcQFPk/2vwHXwpqENH/AAA=", false},
      {"logo.bmp",
       "Qk3OAAAAAAAAAMoAAAB8AAAAAwAAAAEAAAABAAQAAAAAAAQAAAAAAAAAAAAAABAAAAAQAAAAAAD/AAD/AAD/AAAAAAAA/0JHUnMAAAAAAAAAAA"
       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAEAAAAAAAAAAAAAAAAAAAAAAD/AAD/AAD/AAAA////AAAAAAAAAAAAAAAA"
       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAEgAAA=",
       false},
      {"logo.gif",
       "R0lGODlhAwABAPEAAP8AAAD/AAAA/////yH5BAAAAAAAIf8LSW1hZ2VNYWdpY2sNZ2FtbWE9MC40NTQ1NQAsAAAAAAMAAQAAAgJEVAA7",
       false},
  };
  const auto id = session();
  for (const auto& c : cases) {
    // The table holds base64 text, while the settings name a file, so the bytes are written to
    // disk first.
    const auto bytes = crypto::base64_decode(c.base64);
    const auto path = home() / c.file;
    write_file(path, std::string(bytes.begin(), bytes.end()));
    // One file serves as logo and signature, so the two fields must come out identical.
    write_file(settings_file(),
               json{{"invoice_prefix", "F"}, {"logo_path", path.string()}, {"signature_path", path.string()}}.dump());
    auto items = call("prepare_invoice_data", {{"sessionIds", {id}}, {"mode", "final"}});
    ASSERT_TRUE(items.ok) << items.value;
    const std::string logo = items.value[0]["logo_base64"];
    EXPECT_EQ(items.value[0]["signature_base64"], logo) << c.file;
    const auto drawn = crypto::base64_decode(logo);
    if (c.kept) {
      EXPECT_EQ(logo, c.base64) << c.file;
    } else {
      ASSERT_GE(drawn.size(), 8u) << c.file;
      EXPECT_EQ(std::string(drawn.begin(), drawn.begin() + 4), "\x89PNG") << c.file;
    }
    // JPEG is lossy and its colours may shift slightly, so that case is compared by its bytes
    // alone.
    if (!c.kept || std::string(c.file) == "logo.png") {
      EXPECT_EQ(pixels(drawn), (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF})) << c.file;
    }
  }
  // A file that only looks like a picture is handed over as it is: the drawing refuses it aloud.
  const std::string fake = "BM" + std::string(40, '\x01');
  EXPECT_EQ(drawable_image(std::span(reinterpret_cast<const unsigned char*>(fake.data()), fake.size())), std::nullopt);
  write_file(home() / "fake.bmp", fake);
  // Where conversion gives nothing, the wrapper falls back to the bytes of the file itself instead
  // of returning no picture.
  EXPECT_EQ(drawable_image_base64((home() / "fake.bmp").string()), b64(fake));
}

// Reads the fonts of the machine it runs on, so it passes only where the Noto packages for these
// scripts are installed.
TEST_F(InvoiceDocumentsTest, FallbackFontsComeFromTheInstalledNotoPackages) {
  for (const std::string script : {"arabic", "hebrew", "cjk", "devanagari", "thai"}) {
    for (const bool bold : {false, true}) {
      auto r = call("read_invoice_fallback_font", {{"script", script}, {"bold", bold}});
      ASSERT_TRUE(r.ok) << script << r.value;
      const auto font = crypto::base64_decode(r.value.get<std::string>());
      ASSERT_GE(font.size(), 4u) << script;
      // TrueType ("\0\1\0\0"), or the OpenType collection of the CJK fonts ("ttcf").
      const std::string tag(font.begin(), font.begin() + 4);
      // The length is given because the tag starts with a zero byte, at which a plain C string
      // would end.
      EXPECT_EQ(tag, script == "cjk" ? std::string("ttcf") : std::string("\0\1\0\0", 4)) << script;
    }
  }
  // The command refuses an unknown script by naming the argument, whereas the function below just
  // returns nothing for it.
  auto unknown = call("read_invoice_fallback_font", {{"script", "klingon"}, {"bold", false}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_NE(unknown.value.dump().find("script"), std::string::npos) << unknown.value;
  // Without the package the answer is empty, and the drawing names what it cannot print.
  EXPECT_EQ(read_fallback_font(home() / "no-fonts", "arabic", false), std::nullopt);
  EXPECT_EQ(read_fallback_font(kSystemFontsRoot, "klingon", false), std::nullopt);
}

TEST_F(InvoiceDocumentsTest, RenderDataRefusals) {
  EXPECT_EQ(call("prepare_invoice_data", {{"sessionIds", json::array()}}).value,
            json({{"ValidationError", "[session_ids] at least one session id is required"}}));
  EXPECT_EQ(call("generate_invoices", {{"sessionIds", json::array()}}).value,
            json({{"ValidationError", "[session_ids] at least one session id is required"}}));
  // Modes are case-sensitive. A bad argument is answered with a plain string, unlike the objects
  // that carry an error kind.
  auto bad_mode = call("prepare_invoice_data", {{"sessionIds", {1}}, {"mode", "Final"}});
  EXPECT_FALSE(bad_mode.ok);
  EXPECT_EQ(bad_mode.value.get<std::string>().rfind("invalid args `mode` for command `prepare_invoice_data`", 0), 0u)
      << bad_mode.value;
  // A session without a tariff has no wording to print, so it is refused rather than given an
  // empty line.
  const auto bare = add_session(patient_, {});
  EXPECT_EQ(call("prepare_invoice_data", {{"sessionIds", {bare}}}).value,
            json({{"ValidationError", "session " + std::to_string(bare) + " has no applied tariff label"}}));
  const auto a = session();
  const auto b = session("2026-04-01T09h00", std::string("F-KEPT"));
  // The reply follows the order asked and keeps duplicates. Both copies of the same session are
  // equal because preparing the data hands out no number.
  auto items = call("prepare_invoice_data", {{"sessionIds", {b, a, a}}, {"mode", nullptr}});
  ASSERT_TRUE(items.ok);
  ASSERT_EQ(items.value.size(), 3u);
  EXPECT_EQ(items.value[0]["invoice_number"], "F-KEPT");
  EXPECT_EQ(items.value[1], items.value[2]);
  // The settings file sets no VAT text, so the default of the settings type is used.
  EXPECT_EQ(items.value[1]["vat_statement"], tolvarek_types::InvoiceSettings{}.vat_statement);
  EXPECT_EQ(items.value[1]["paid_invoice_label"], "") << "an unpaid session says nothing of payment";
  EXPECT_EQ(items.value[1]["price_ht"], "60.00");
  // A billed session edited afterwards: the invoice prints what was billed, not the tariff.
  const auto edited = add_session(patient_, {.tariff_id = tariff_, .billed_amount = 55.0, .tariff_amount = 70.0});
  auto billed = call("prepare_invoice_data", {{"sessionIds", {edited}}});
  ASSERT_TRUE(billed.ok) << billed.value;
  EXPECT_EQ(billed.value[0]["price_ht"], "55.00");
  auto preview = call("prepare_preview_invoice_data");
  ASSERT_TRUE(preview.ok);
  // The sample belongs to no stored session, hence id 0 and a price of zero.
  EXPECT_EQ(preview.value["session_id"], 0);
  EXPECT_EQ(preview.value["patient_lastname"], "Fictif");
  EXPECT_EQ(preview.value["price_ht"], "0.00");
}

// A lock asked while an invoice run converts its first document: a short bound refuses with the
// vault open and the run untouched; a long one waits for that document, after which the run stops,
// issues nothing more and the vault closes. Every number issued is in the vault; no later write.
TEST_F(InvoiceDocumentsTest, ALockDuringARunRefusesOrWaitsForTheDocumentUnderWay) {
  tolvarek_test::FakeOffice office(dir_.path());
  // The fake signals its arrival and then waits, which holds the run at a known point while the
  // lock is tried.
  office.mode("gate");
  const auto a = session();
  const auto b = session("2026-03-06T10h00");
  const auto c = session("2026-03-07T10h00");
  // Written by the runner thread and read only after it has been joined, so it needs no lock of
  // its own.
  Reply run;
  std::thread runner([&] { run = call("generate_invoices", {{"sessionIds", {a, b, c}}, {"mode", "final"}}); });
  const auto arrived = [&](const std::filesystem::path& p) {
    // Polls every 10 ms up to 6000 times, about a minute, then reports what it finds instead of
    // waiting forever.
    for (int i = 0; i < 6000 && !std::filesystem::exists(p); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::filesystem::exists(p);
  };
  ASSERT_TRUE(arrived(office.gate_in()));

  // 50 ms cannot be enough while the gate is shut, so this attempt has to give up and leave the
  // vault open.
  EXPECT_EQ(app::lock_database(*state_, std::chrono::milliseconds(50)), std::string(app::kLockRefusedText));
  EXPECT_TRUE(state_->unlocked());
  // The first document is still being converted: a number is stored only once its conversion is
  // done.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session WHERE invoice_number IS NOT NULL"), 0);

  // Starts with a text, so the empty value expected at the end can only come from the lock's own
  // answer.
  std::optional<std::string> locked = std::string("not answered");
  std::thread locker([&] { locked = app::lock_database(*state_, std::chrono::seconds(60)); });
  bool closing = false;
  const auto leases = app::session_leases(*state_);
  // Waits until the second lock request has registered. Were the gate opened earlier, the run
  // could go on to the next session before it saw that the vault is closing.
  for (int i = 0; i < 6000 && !(closing = leases->closing()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(closing);
  // The file only has to exist: the waiting script tests for its presence.
  write_file(office.gate_go(), "");
  runner.join();
  locker.join();

  EXPECT_EQ(locked, std::nullopt);
  EXPECT_FALSE(state_->unlocked());
  ASSERT_TRUE(run.ok) << run.value;
  // The document under way is finished and issued, while the two behind it share a single warning.
  EXPECT_EQ(run.value["generated_count"], 1);
  EXPECT_EQ(run.value["invoice_numbers"], json({"F-" + year() + "-0001"}));
  EXPECT_EQ(run.value["warnings"], json({"invoice_render_failed"}));
  EXPECT_EQ(text("SELECT invoice_number FROM session WHERE id=" + std::to_string(a)), "F-" + year() + "-0001");
  EXPECT_EQ(text("SELECT billing_status FROM session WHERE id=" + std::to_string(a)), "invoiced");
  // These must be untouched, without a number and still pending, so that a later run can issue
  // them.
  for (const auto left : {b, c}) {
    EXPECT_EQ(text("SELECT invoice_number FROM session WHERE id=" + std::to_string(left)), std::nullopt) << left;
    EXPECT_EQ(text("SELECT billing_status FROM session WHERE id=" + std::to_string(left)), "pending") << left;
  }
}

// Runs the template road through success, preview, an unknown session and a failing converter.
// After each, the billing status shows whether anything was issued.
TEST_F(InvoiceDocumentsTest, TemplateRoadIssuesConsecutiveNumbersAndSkipsFailures) {
  tolvarek_test::FakeOffice office(dir_.path());
  const auto a = session();
  const auto b = session("2026-03-06T10h00");
  const auto kept = session("2026-03-07T10h00", std::string("F-KEPT"));
  auto run = call("generate_invoices", {{"sessionIds", {a, b, kept}}, {"mode", "final"}});
  ASSERT_TRUE(run.ok) << run.value;
  EXPECT_EQ(run.value["generated_count"], 3);
  // The session that has its own number keeps it and takes none from the sequence.
  EXPECT_EQ(run.value["invoice_numbers"], json({"F-" + year() + "-0001", "F-" + year() + "-0002", "F-KEPT"}));
  const std::string first = run.value["output_files"][0];
  EXPECT_TRUE(std::filesystem::exists(first));
  // The filled document is the converter's input only: none is left beside the PDFs.
  std::filesystem::path fodt(first);
  fodt.replace_extension(".fodt");
  EXPECT_FALSE(std::filesystem::exists(fodt));
  // Searches every subfolder, so a document staged anywhere under the invoice folder would be
  // found.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home() / "invoices")) {
    EXPECT_NE(entry.path().extension(), ".fodt") << entry.path();
  }
  // The run deletes its own filled document, so the text is read from the copy that the fake kept.
  const std::string filled = read_file(office.last_document());
  EXPECT_NE(filled.find("Dupont"), std::string::npos);
  // A double brace left over would be a placeholder that was not filled in.
  EXPECT_EQ(filled.find("{{"), std::string::npos);
  EXPECT_EQ(filled.find("draw:frame"), std::string::npos);  // no logo, no signature configured
  EXPECT_EQ(text("SELECT billing_status FROM session WHERE id=" + std::to_string(b)), "invoiced");
  // The private profile is the first argument.
  EXPECT_EQ(read_file(office.args_file()).rfind("-env:UserInstallation=file://", 0), 0u);

  // Preview: nothing stored, the same next number on every document.
  const auto c = session();
  const auto d = session();
  auto preview = call("generate_invoices", {{"sessionIds", {c, d}}, {"mode", "preview"}});
  ASSERT_TRUE(preview.ok);
  // Neither is issued, so both show the number that would come next.
  EXPECT_EQ(preview.value["invoice_numbers"][0], preview.value["invoice_numbers"][1]);
  EXPECT_EQ(text("SELECT billing_status FROM session WHERE id=" + std::to_string(c)), "pending");

  // An unknown third id: NotFound before anything is written.
  auto refused = call("generate_invoices", {{"sessionIds", {c, d, 9999}}});
  EXPECT_EQ(refused.value, json({{"NotFound", "session not found: 9999"}}));
  EXPECT_EQ(text("SELECT billing_status FROM session WHERE id=" + std::to_string(c)), "pending");

  // A failing conversion skips the session with one warning.
  office.mode("fail");
  auto failed = call("generate_invoices", {{"sessionIds", {c, d}}});
  ASSERT_TRUE(failed.ok);
  EXPECT_EQ(failed.value["generated_count"], 0);
  // Two sessions failed, but the warning is given once for the run.
  EXPECT_EQ(failed.value["warnings"], json({"invoice_render_failed"}));
  EXPECT_EQ(text("SELECT billing_status FROM session WHERE id=" + std::to_string(c)), "pending");
}

// A run converts its documents with one start of the office suite. A document the suite cannot
// read, or one it dies on, costs only its own session: the others keep their files, and the
// numbers stay consecutive, the documents after a failed one being filled again with theirs.
TEST_F(InvoiceDocumentsTest, ARunConvertsInOneStartAndLosesOnlyItsBadDocuments) {
  namespace fs = std::filesystem;
  tolvarek_test::FakeOffice office(dir_.path());
  const auto a = session("2026-03-02T10h00");
  const auto b = session("2026-03-03T10h00");
  const auto c = session("2026-03-04T10h00");
  // Issues 0001 to 0003, which fixes the numbers expected from the runs that follow.
  auto clean = call("generate_invoices", {{"sessionIds", {a, b, c}}, {"mode", "final"}});
  ASSERT_TRUE(clean.ok) << clean.value;
  EXPECT_EQ(clean.value["invoice_numbers"],
            json({"F-" + year() + "-0001", "F-" + year() + "-0002", "F-" + year() + "-0003"}));
  // Version probes are not counted, so this is the number of real conversions.
  EXPECT_EQ(office.calls(), 1) << "one start for the whole run";
  for (const auto& file : clean.value["output_files"]) EXPECT_TRUE(fs::exists(file.get<std::string>())) << file;
  // The documents are handed over in session order, so the last one carries the last number.
  EXPECT_NE(read_file(office.last_document()).find("F-" + year() + "-0003"), std::string::npos);

  struct Case {
    const char* bad;
    std::string first;
  };
  // Each run issues two new numbers beside the kept one: 0004 and 0005 in the first, 0006 and 0007
  // in the second.
  const std::vector<Case> cases = {{tolvarek_test::FakeOffice::kUnreadable, "0004"},
                                   {tolvarek_test::FakeOffice::kCrash, "0006"}};
  std::set<std::string> listed;  // every file the runs gave
  for (const auto& f : clean.value["output_files"]) listed.insert(f.get<std::string>());
  for (const auto& k : cases) {
    // The marker is the patient's name, so it ends up in the filled document, where the fake
    // script looks for it.
    const auto bad_patient = add_patient("Jean", k.bad);
    const auto first = session("2026-03-05T10h00");
    const auto bad = add_session(bad_patient, {.date_start = "2026-03-06T10h00", .tariff_id = tariff_});
    // Comes after the bad document. In the first run it would have been 0006, but since the bad
    // one is not issued it must be filled again as 0005.
    const auto after = session("2026-03-07T10h00");
    // Has a number of its own, so it comes out the same whether or not a document before it fails.
    const auto kept = session("2026-03-08T10h00", std::string("F-KEPT-") + k.first);
    auto run = call("generate_invoices", {{"sessionIds", {first, bad, after, kept}}, {"mode", "final"}});
    ASSERT_TRUE(run.ok) << k.bad << ": " << run.value;
    // "0004" is read as 4 and gives 5, appended to three zeros. This works while the result has
    // one digit, as both cases do.
    const std::string next = std::to_string(std::stoi(k.first) + 1);
    const std::string second = "F-" + year() + "-000" + next;
    EXPECT_EQ(run.value["invoice_numbers"], json({"F-" + year() + "-" + k.first, second, "F-KEPT-" + k.first}))
        << k.bad;
    EXPECT_EQ(run.value["warnings"], json({"invoice_render_failed"})) << k.bad;
    // The failed session keeps no trace of the number it was rendered with.
    EXPECT_EQ(text("SELECT invoice_number FROM session WHERE id=" + std::to_string(bad)), std::nullopt) << k.bad;
    EXPECT_EQ(text("SELECT billing_status FROM session WHERE id=" + std::to_string(bad)), "pending") << k.bad;
    EXPECT_EQ(text("SELECT invoice_number FROM session WHERE id=" + std::to_string(after)), second) << k.bad;
    // Each file is named by its own number, and nothing else is left in the folder: no staged
    // document of a number given to another session.
    ASSERT_EQ(run.value["output_files"].size(), 3u) << k.bad;
    EXPECT_NE(run.value["output_files"][1].get<std::string>().find(second), std::string::npos) << k.bad;
    for (const auto& f : run.value["output_files"]) listed.insert(f.get<std::string>());
    // Every file in the folder must have been reported by some run so far, which would expose a
    // document staged under a number that was later reassigned.
    for (const auto& entry : fs::recursive_directory_iterator(home() / "invoices")) {
      if (entry.is_regular_file()) {
        EXPECT_TRUE(listed.count(entry.path().string())) << k.bad << ": " << entry.path();
      }
    }
    // The next run over the same sessions goes on from there.
    exec("DELETE FROM session WHERE id = " + std::to_string(bad));
  }

  // A preview numbers nothing: after the suite died on a document, those it left behind are
  // converted one at a time, and only the bad one is missing.
  const auto crash_patient = add_patient("Jean", tolvarek_test::FakeOffice::kCrash);
  const auto before = session("2026-03-09T10h00");
  // Placed in the middle: the suite stops here, so the third document is not converted by that
  // start and needs another.
  const auto crashing = add_session(crash_patient, {.date_start = "2026-03-10T10h00", .tariff_id = tariff_});
  const auto behind = session("2026-03-11T10h00");
  auto preview = call("generate_invoices", {{"sessionIds", {before, crashing, behind}}, {"mode", "preview"}});
  ASSERT_TRUE(preview.ok) << preview.value;
  EXPECT_EQ(preview.value["generated_count"], 2);
  EXPECT_EQ(preview.value["warnings"], json({"invoice_render_failed"}));
  for (const auto& file : preview.value["output_files"]) EXPECT_TRUE(fs::exists(file.get<std::string>())) << file;
}

// Covers the settings preview, which needs an open vault but issues nothing, and then pictures
// that cannot be used, which cost a warning and not the invoice.
TEST_F(InvoiceDocumentsTest, TemplatePreviewAndPictureWarnings) {
  tolvarek_test::FakeOffice office(dir_.path());
  lock();
  EXPECT_EQ(call("preview_invoice").value, json({{"Unauthorized", "[require_unlocked_database] unauthorized"}}));
  unlock();
  auto preview = call("preview_invoice");
  ASSERT_TRUE(preview.ok) << preview.value;
  EXPECT_EQ(preview.value["invoice_numbers"], json({"F-" + year() + "-0001"}));
  const std::string pdf = preview.value["output_files"][0];
  EXPECT_EQ(pdf.find(home().string()), std::string::npos);  // under the private temporary folder
  // Opened even though the settings switch off opening after generation: that switch does not
  // govern this preview.
  EXPECT_EQ(app_.opened_urls().back(), "file://" + pdf);
  // The preview shows number 0001 without reserving it, so the counter map stays empty.
  EXPECT_EQ(sequences(), "{}");

  // A logo that is gone: one warning for the whole run; a folder given as signature: no frame.
  write_file(settings_file(), json{{"invoice_prefix", "F"},
                                   {"open_invoice_after_generate", false},
                                   {"logo_path", (home() / "gone.png").string()},
                                   {"signature_path", home().string()}}
                                  .dump());
  const auto a = session();
  const auto b = session();
  const auto c = session();
  // Three sessions share the same two bad pictures, so a warning repeated for each document would
  // show up as six.
  auto run = call("generate_invoices", {{"sessionIds", {a, b, c}}, {"mode", "preview"}});
  ASSERT_TRUE(run.ok) << run.value;
  EXPECT_EQ(run.value["warnings"], json({"logo_path_unavailable", "signature_path_unavailable"}));
  EXPECT_EQ(read_file(office.last_document()).find("draw:frame"), std::string::npos);
  // A file that is not a picture is not embedded either.
  write_file(home() / "logo.svg", "<svg/>");
  write_file(settings_file(), json{{"invoice_prefix", "F"}, {"logo_path", (home() / "logo.svg").string()}}.dump());
  auto items = call("prepare_invoice_data", {{"sessionIds", {a}}, {"mode", "preview"}});
  // The file exists, but its content is not accepted as a picture, so the field is null rather
  // than raw bytes.
  EXPECT_TRUE(items.value[0]["logo_base64"].is_null());
  EXPECT_TRUE(items.value[0]["signature_base64"].is_null());
}

// The two previews write their own lines, with no request id: "started", and "failed" only on a
// failure, for the drawn road's sample; "called", and "completed" with the result only on a
// success, for the template road's preview.
TEST_F(InvoiceDocumentsTest, PreviewLinesCarryNoRequestId) {
  tolvarek_test::FakeOffice office(dir_.path());
  // Collects the field names of a record, so comparing the whole list also rules out a request id.
  const auto names = [](const tolvarek_test::LogCapture::Record& r) {
    std::vector<std::string> out;
    for (const auto& [k, v] : r.fields) out.push_back(k);
    return out;
  };
  {
    // Captured in its own scope, so the lines of the failing calls are not counted with those of
    // the successful ones below.
    tolvarek_test::LogCapture logs;
    lock();
    ASSERT_FALSE(call("prepare_preview_invoice_data").ok);
    ASSERT_FALSE(call("preview_invoice").ok);
    const auto started = logs.with_message("prepare_preview_invoice_data started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(started[0].fields.empty());
    const auto failed = logs.with_message("prepare_preview_invoice_data failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(names(failed[0]), std::vector<std::string>{"error"});
    // The log holds the error as one line of text, while the caller receives it as an object with
    // its kind.
    EXPECT_EQ(failed[0].field("error"), "Unauthorized: [require_unlocked_database] unauthorized");
    const auto called = logs.with_message("preview_invoice called");
    ASSERT_EQ(called.size(), 1u);
    EXPECT_TRUE(called[0].fields.empty());
    EXPECT_TRUE(logs.with_message("preview_invoice completed").empty());
    unlock();
  }
  tolvarek_test::LogCapture logs;
  ASSERT_TRUE(call("prepare_preview_invoice_data").ok);
  auto preview = call("preview_invoice");
  ASSERT_TRUE(preview.ok) << preview.value;
  EXPECT_EQ(logs.with_message("prepare_preview_invoice_data started").size(), 1u);
  EXPECT_TRUE(logs.with_message("prepare_preview_invoice_data failed").empty());
  const auto completed = logs.with_message("preview_invoice completed");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(names(completed[0]), std::vector<std::string>{"output"});
  // The field carries the same value that the command returned.
  EXPECT_EQ(completed[0].field("output"), preview.value);
}

// Calls the converter directly with a PDF already in place. An old file must not be mistaken for a
// new result, nor be lost when the conversion fails.
TEST_F(InvoiceDocumentsTest, ConversionTimeLimitAndStalePdfs) {
  tolvarek_test::FakeOffice office(dir_.path());
  const auto work = private_temp_dir(app_).value();
  const auto doc = home() / "x.fodt";
  write_file(doc, "<x/>");
  const auto target = home() / "x.pdf";
  write_file(target, "%PDF-stale");
  // The fake exits with 0 but writes nothing, so success has to be judged by the PDF and not by
  // the exit code.
  office.mode("withhold");
  auto withheld = convert_to_pdf("soffice", doc, target, work);
  ASSERT_FALSE(withheld);
  EXPECT_EQ(withheld.error().message(), "PDF non généré: " + target.string());
  // The old file survives because the target is replaced only when there is a new PDF to put
  // there.
  EXPECT_EQ(read_file(target), "%PDF-stale");
  office.mode("hang");
  const auto started = std::chrono::steady_clock::now();
  // The fake would sleep for 30 seconds. Finishing within ten shows that the limit of 300 ms ended
  // the wait.
  auto hung = convert_to_pdf("soffice", doc, target, work, {std::chrono::milliseconds(300)});
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message(), "conversion PDF échouée via LibreOffice");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  office.mode("write");
  // The same target now takes the new content, so a failure does not block a later attempt.
  ASSERT_TRUE(convert_to_pdf("soffice", doc, target, work));
  EXPECT_EQ(read_file(target), "%PDF-1.4 fake\n");
}

// The office suite writes with the process's umask; every file and folder of the template road is
// the owner's only all the same, final or preview, over files an older version left readable by
// everyone, and when the PDF is copied from another file system.
TEST_F(InvoiceDocumentsTest, TemplateRoadFilesAreTheOwnersOnly) {
  using tolvarek_test::mode_of;
  namespace fs = std::filesystem;
  tolvarek_test::ScopedUmask umask;
  tolvarek_test::FakeOffice office(dir_.path());
  const auto work = private_temp_dir(app_).value();
  // Made beforehand with a wider mode: the run has to tighten a profile folder it finds, not just
  // create new ones correctly.
  fs::create_directory(work / "office-profile");
  fs::permissions(work / "office-profile", fs::perms(0755));
  fs::create_directory(home() / "invoices");
  fs::permissions(home() / "invoices", fs::perms(0755));

  const auto kept = session("2026-03-05T14h30", std::string("F-KEPT"));
  auto final_run = call("generate_invoices", {{"sessionIds", {kept}}, {"mode", "final"}});
  ASSERT_TRUE(final_run.ok) << final_run.value;
  auto preview_run = call("generate_invoices", {{"sessionIds", {session()}}, {"mode", "preview"}});
  ASSERT_TRUE(preview_run.ok) << preview_run.value;
  // Filed under the month of issue, whatever the session's date.
  const auto month = home() / "invoices" / issue_month();
  // Lists what each folder should end up with, those found beforehand as well as those made by the
  // runs.
  for (const auto& [path, mode] : std::vector<std::pair<fs::path, unsigned>>{
           {home() / "invoices", 0755},  // there before: the practitioner's own folder keeps its mode
           {home() / "invoices" / year(), 0700},
           {month, 0700},
           {work / "office-profile", 0700},
           {work / "invoice-preview" / year(), 0700},
           {work / "invoice-preview" / issue_month(), 0700}}) {
    EXPECT_EQ(mode_of(path), mode) << path;
  }
  // Derives the path that a leftover document would have beside its PDF, so that its absence can
  // be checked.
  auto files_of = [](const Reply& run) {
    fs::path pdf(run.value["output_files"][0].get<std::string>());
    fs::path fodt = pdf;
    return std::pair(pdf, fodt.replace_extension(".fodt"));
  };
  for (const auto& run : {final_run, preview_run}) {
    const auto [pdf, fodt] = files_of(run);
    EXPECT_EQ(read_file(pdf), "%PDF-1.4 fake\n");
    EXPECT_EQ(mode_of(pdf), 0600u) << pdf;
    EXPECT_FALSE(fs::exists(fodt)) << fodt;
  }

  // The kept number regenerates the same file, over a copy readable by everyone.
  const auto [pdf, fodt] = files_of(final_run);
  // Opened to everyone, so the mode found after the second run shows that the old file's
  // permissions were not carried over.
  fs::permissions(pdf, fs::perms(0666));
  auto again = call("generate_invoices", {{"sessionIds", {kept}}, {"mode", "final"}});
  ASSERT_TRUE(again.ok) << again.value;
  // Number and session date are unchanged, so the name is the same and the file is replaced, not
  // duplicated.
  EXPECT_EQ(again.value["output_files"][0], pdf.string());
  EXPECT_EQ(mode_of(pdf), 0600u);

  // From a work folder on another file system (memory, /dev/shm on Linux), the PDF is copied, not
  // renamed.
  struct stat shm {};
  struct stat here {};
  // A rename cannot cross file systems, which is what this part depends on. Where /dev/shm is
  // absent or on the same device, the block is skipped.
  if (::stat("/dev/shm", &shm) == 0 && ::stat(month.c_str(), &here) == 0 && shm.st_dev != here.st_dev) {
    std::string templ = "/dev/shm/tolvarek-test-XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const fs::path elsewhere(templ);
    fs::permissions(pdf, fs::perms(0644));
    // This call needs an input document of its own, which is why a .fodt file appears in the
    // listing expected below.
    write_file(fodt, "<office:document/>");
    const auto copied = convert_to_pdf("soffice", fodt, pdf, elsewhere);
    // Both folders are listed before the work folder is removed and before any assertion can leave
    // the test, so nothing stays behind in shared memory.
    std::vector<std::string> in_month;
    for (const auto& e : fs::directory_iterator(month)) in_month.push_back(e.path().filename().string());
    std::vector<std::string> in_work;
    for (const auto& e : fs::directory_iterator(elsewhere)) in_work.push_back(e.path().filename().string());
    fs::remove_all(elsewhere);
    ASSERT_TRUE(copied);
    EXPECT_EQ(read_file(pdf), "%PDF-1.4 fake\n");
    EXPECT_EQ(mode_of(pdf), 0600u);
    // The order of a directory listing is unspecified. Once sorted, the two expected names also
    // rule out a leftover partial file.
    std::sort(in_month.begin(), in_month.end());
    EXPECT_EQ(in_month, (std::vector<std::string>{"fact_F-KEPT_20260305.fodt", "fact_F-KEPT_20260305.pdf"}));
    EXPECT_EQ(in_work, std::vector<std::string>{"office-profile"});  // the converted copy gone with its folder
  }
}

TEST_F(InvoiceDocumentsTest, NoOfficeSuite) {
  const auto a = session();
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  // Points PATH at a folder without soffice, then restores it right after the call, before the
  // assertion, because other tests in the process share it.
  setenv("PATH", (dir_.path() / "empty").c_str(), 1);
  auto run = call("generate_invoices", {{"sessionIds", {a}}});
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(run.value, json({{"Internal",
                              "[generate_invoices] LibreOffice n'est pas installé. Installez-le pour "
                              "générer les factures PDF."}}));
}

// Opening goes through the system's handler, so a path must lie inside the invoice folders before
// it is handed over. Missing files and handler failures are told apart from refusals.
TEST_F(InvoiceDocumentsTest, OpeningStaysInsideTheInvoiceFolders) {
  const auto id = session();
  EXPECT_EQ(call("open_invoice_file", {{"sessionId", id}}).value,
            json({{"ValidationError", "[invoice_file_path] missing for this session"}}));
  // Stored relative to the home folder, while the error shows the full path that was tried.
  exec("UPDATE session SET invoice_file_path = 'invoices/2026/03/gone.pdf' WHERE id=" + std::to_string(id));
  EXPECT_EQ(call("open_invoice_file", {{"sessionId", id}}).value,
            json({{"Io", "invoice path does not exist on disk: " + (home() / "invoices/2026/03/gone.pdf").string()}}));
  write_file(home() / "invoices" / "2026" / "03" / "a b.pdf", "%PDF");
  exec("UPDATE session SET invoice_file_path = 'invoices/2026/03/a b.pdf' WHERE id=" + std::to_string(id));
  EXPECT_TRUE(call("open_invoice_file", {{"sessionId", id}}).ok);
  // The space is written as %20, since the handler receives a URL and not a path.
  EXPECT_EQ(app_.opened_urls().back(), "file://" + (home() / "invoices/2026/03/a%20b.pdf").string());

  EXPECT_EQ(call("open_file_path", {{"filePath", "/etc/passwd"}}).value,
            json({{"ValidationError", "[filePath] is outside the invoice folders"}}));
  // Begins inside the invoice folder and climbs out of it, so the check must apply to the resolved
  // path.
  EXPECT_EQ(call("open_file_path", {{"filePath", "invoices/../.bashrc"}}).value,
            json({{"ValidationError", "[filePath] is outside the invoice folders"}}));
  // A folder inside the invoice tree may be opened as well as a file.
  EXPECT_TRUE(call("open_file_path", {{"filePath", "invoices/2026"}}).ok);
  app_.fail_open_url(std::string("no handler"));
  EXPECT_EQ(call("open_file_path", {{"filePath", "invoices/2026"}}).value,
            json({{"Io", "[open_folder_url] no handler"}}));
  // Clears the simulated failure, otherwise the reveal below would fail too.
  app_.fail_open_url(std::nullopt);

  ASSERT_TRUE(reveal_in_folder(app_, home() / "invoices" / "2026" / "03" / "a b.pdf"));
  // Revealing a file opens the folder that contains it.
  EXPECT_EQ(app_.opened_urls().back(), "file://" + (home() / "invoices/2026/03").string());
  EXPECT_EQ(reveal_in_folder(app_, home() / "nothing").error().message(),
            "reveal path does not exist on disk: " + (home() / "nothing").string());
}

TEST_F(InvoiceDocumentsTest, CleanupRemovesOnlyCopiesOfReferencedInvoices) {
  const auto folder = home() / "invoices" / "2026" / "01";
  // One referenced invoice, a timestamped copy of it, its filled document, an invoice that no
  // session refers to, an unrelated file, and a copy with an upper-case extension.
  for (const char* f :
       {"fact_2026-0042_20260115.pdf", "fact_2026-0042_20260115_20260116_101500.pdf", "fact_2026-0042_20260115.fodt",
        "fact_2026-0043_20260115.pdf", "notes.pdf", "fact_2026-0042_20260115_20260117_101500.PDF"}) {
    write_file(folder / f, "%PDF");
  }
  const auto a = session();
  const auto b = session();
  // Two sessions share one file, and its copies must still be counted once.
  exec("UPDATE session SET invoice_file_path = 'invoices/2026/01/fact_2026-0042_20260115.pdf' WHERE id IN (" +
       std::to_string(a) + "," + std::to_string(b) + ")");
  auto r = call("cleanup_orphan_invoices");
  ASSERT_TRUE(r.ok);
  // The deletions are the .fodt document and the timestamped copy. The unreferenced invoice stays,
  // since it is no copy of a known one.
  EXPECT_EQ(r.value, json({{"deleted_count", 2}, {"template_files", 1}, {"invoice_copies", 1}, {"unissued_files", 0}}));
  EXPECT_TRUE(std::filesystem::exists(folder / "fact_2026-0042_20260115.pdf"));
  EXPECT_TRUE(std::filesystem::exists(folder / "fact_2026-0043_20260115.pdf"));
  EXPECT_TRUE(std::filesystem::exists(folder / "notes.pdf"));
  EXPECT_TRUE(std::filesystem::exists(folder / "fact_2026-0042_20260115_20260117_101500.PDF"));
  // A second run finds nothing left, so the cleanup can be repeated without harm.
  EXPECT_EQ(call("cleanup_orphan_invoices").value["deleted_count"], 0);
  lock();
  // With the vault locked the command reports zero deletions.
  EXPECT_EQ(call("cleanup_orphan_invoices").value["deleted_count"], 0);

  // Strips a trailing "_date_time" of eight and six digits. The remaining date belongs to the
  // invoice name and stays.
  EXPECT_EQ(extract_invoice_base("fact_2026-0042_20260115_20260116_101500"), "fact_2026-0042_20260115");
  // The last character is a letter, so the ending is not a timestamp and the name is returned
  // whole.
  EXPECT_EQ(extract_invoice_base("x_20260116_10150a"), "x_20260116_10150a");
  // Stripping would leave an empty base, so the name is kept as it is.
  EXPECT_EQ(extract_invoice_base("_20260116_101500"), "_20260116_101500");
  EXPECT_EQ(extract_invoice_base("é20260116_101500xx"), "é20260116_101500xx");
}

TEST_F(InvoiceDocumentsTest, FontsAreTheEmbeddedCarlitoFiles) {
  auto regular = call("read_bundled_invoice_font", {{"bold", false}});
  auto bold = call("read_bundled_invoice_font", {{"bold", true}});
  ASSERT_TRUE(regular.ok && bold.ok);
  EXPECT_EQ(regular.value.get<std::string>().size(), 847996u);
  EXPECT_EQ(bold.value.get<std::string>().size(), 920688u);
  // Base64 writes four characters for three bytes: 690516 / 3 * 4 = 920688, the length checked
  // above.
  EXPECT_EQ(crypto::base64_decode(bold.value.get<std::string>()).size(), 690516u);
  EXPECT_EQ(call("read_windows_font", {{"name", "calibri.ttf"}}).value, "");
}

}  // namespace

namespace {

// Adds nothing to the fixture: it only gives the paid wording a test group of its own.
class InvoicePaidLabelTest : public InvoiceDocumentsTest {};

// The paid wording follows the session's payment status on both roads, in both modes; the settings
// preview of a fictitious session keeps it so the practitioner sees the configured text.
TEST_F(InvoicePaidLabelTest, PrintedOnlyOnPaidSessions) {
  tolvarek_test::FakeOffice office(dir_.path());
  // Replaces the settings written by SetUp, so the prefix and the opening switch have to be
  // repeated.
  write_file(settings_file(),
             json{{"invoice_prefix", "F"}, {"open_invoice_after_generate", false}, {"paid_label", "Facture acquittée"}}
                 .dump());
  struct Case {
    std::optional<std::string> status;
    bool paid;
  };
  // A NULL status counts as not paid, like "unpaid".
  const Case cases[] = {{std::string("paid"), true}, {std::string("unpaid"), false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status.value_or("NULL"));
    const auto id = add_session(patient_, {.tariff_id = tariff_, .payment_status = c.status});
    const std::string expected = c.paid ? "Facture acquittée" : "";
    for (const char* mode : {"final", "preview"}) {
      auto items = call("prepare_invoice_data", {{"sessionIds", {id}}, {"mode", mode}});
      ASSERT_TRUE(items.ok) << items.value;
      EXPECT_EQ(items.value[0]["paid_invoice_label"], expected) << mode;
    }
    // The preview goes first because the final run issues the session, and the wording is thus
    // checked before and after issuing.
    for (const char* mode : {"preview", "final"}) {
      auto run = call("generate_invoices", {{"sessionIds", {id}}, {"mode", mode}});
      ASSERT_TRUE(run.ok) << run.value;
      const std::string filled = read_file(office.last_document());
      // The search uses the ASCII part of the word, so it does not depend on how the accent is
      // written in the document.
      EXPECT_EQ(filled.find("acquitt") != std::string::npos, c.paid) << mode;
      // On an unpaid session the placeholder must be replaced by nothing, not left in the text.
      EXPECT_EQ(filled.find("{{paid_invoice_label}}"), std::string::npos) << mode;
    }
  }
  auto sample = call("prepare_preview_invoice_data");
  ASSERT_TRUE(sample.ok) << sample.value;
  EXPECT_EQ(sample.value["paid_invoice_label"], "Facture acquittée");
}

}  // namespace

namespace {

// A drawn PDF is taken up to twenty mebibytes and not one byte more; the smallest is its header.
TEST(InvoicePdfBytes, AtMostTwentyMebibytesOfAPdf) {
  // The sizes lie on both sides of each limit: four bytes cut the header short and five are just
  // enough, then the maximum and one byte above it.
  const struct {
    std::size_t size;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {4, "[pdfBytes] is not a PDF document"},
      {5, nullptr},
      {kMaxPdfBytes, nullptr},
      {kMaxPdfBytes + 1, "[pdfBytes] is larger than 20 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<unsigned char> pdf(c.size, 'x');
    // Writes the five-byte header over the filler, cut to the vector's size so that the four-byte
    // case is not overrun.
    std::copy_n("%PDF-", std::min<std::size_t>(c.size, 5), pdf.begin());
    // The limit applies to the decoded bytes: the base64 text passed in is about a third longer
    // than the maximum accepted here.
    const auto decoded = decode_pdf_bytes(crypto::base64_encode(pdf));
    if (c.refusal) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message(), c.refusal);
    } else {
      ASSERT_TRUE(decoded) << decoded.error().display();
      EXPECT_EQ(decoded.value(), pdf);
    }
  }
}

}  // namespace
