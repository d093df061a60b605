/*
 * Checks how invoice numbers are rendered from a format, a prefix and a period, read back into
 * their sequence, and counted in the vault. The first tests call the pure functions on plain
 * values. The fixture tests go through the database, where app_settings holds the format, the
 * template and a JSON map from period key to next number. Allocating takes the number of its
 * period and moves the map on, while saving settings first compares the requested number with
 * those already on sessions. The clock is fixed in September 2026 and allocations use that same
 * month, so results don't depend on the day of the run.
 */
#include <gtest/gtest.h>

#include <string>

#include "database/transaction.h"
#include "invoices/invoice_fixture.h"
#include "services/invoice_numbering/invoice_sequences.h"
#include "services/invoice_numbering/number_format.h"

using namespace tolvarek_desktop;
using namespace tolvarek_desktop::services::invoice_numbering;
using nlohmann::json;

namespace {

using F = InvoiceNumberFormat;

TEST(InvoiceNumberFormat, RendersPeriodsAndJoins) {
  // The prefix is trimmed and joined with a hyphen. One that already ends in a separator ("F-",
  // "FAC/", "F_") gets no second one, and a blank one leaves no leading hyphen.
  EXPECT_EQ(render_number(F::YearSeq, std::nullopt, "  F  ", 2026, 9, 1, 4), "F-2026-0001");
  EXPECT_EQ(render_number(F::YearMonthSeq, std::nullopt, "F", 2026, 3, 7, 4), "F-202603-0007");
  EXPECT_EQ(render_number(F::Seq, std::nullopt, " ", 2026, 3, 1, 4), "0001");
  // Padding is a minimum width: 12345 keeps its five digits under a padding of 4.
  EXPECT_EQ(render_number(F::YearSeq, std::nullopt, "", 2026, 3, 12345, 4), "2026-12345");
  EXPECT_EQ(render_number(F::YearSeq, std::nullopt, "F-", 2026, 9, 1, 4), "F-2026-0001");
  EXPECT_EQ(render_number(F::YearMonthSeq, std::nullopt, " FAC/ ", 2026, 3, 7, 4), "FAC/202603-0007");
  EXPECT_EQ(render_number(F::Seq, std::nullopt, "F_", 2026, 3, 1, 4), "F_0001");
  EXPECT_EQ(render_number(F::Seq, std::nullopt, "F--", 2026, 3, 1, 4), "F--0001");
  EXPECT_EQ(render_number(F::Custom, "{prefix}/{year}/{month}/{seq}", "F", 2026, 9, 1, 4), "F/2026/09/0001");
  // A custom template is taken literally, so an empty prefix leaves its hyphen behind, unlike the
  // built-in formats.
  EXPECT_EQ(render_number(F::Custom, "{prefix}-{seq}", "", 2026, 9, 1, 4), "-0001");
  // The prefix is put in before the year, so a variable inside the prefix is expanded too:
  // "{year}" becomes 2026, followed by sequence 1.
  EXPECT_EQ(render_number(F::Custom, "{prefix}{seq}", "{year}", 2026, 9, 1, 1), "20261");
  EXPECT_EQ(period_key(F::YearMonthSeq, std::nullopt, 2026, 3), "2026-03");
  // A template without {year} has one counter for all time, under the key "all"; so does a custom
  // format with no template.
  EXPECT_EQ(period_key(F::Custom, "INV{seq}", 2026, 3), "all");
  EXPECT_EQ(period_key(F::Custom, "{year}-{seq}", 2026, 3), "2026");
  EXPECT_EQ(period_key(F::Custom, std::nullopt, 2026, 3), "all");
  // Format names are case-sensitive: the stored spelling is YEAR_SEQ.
  EXPECT_FALSE(parse_format("year_seq"));
  EXPECT_EQ(parse_format("x").error(), "unknown invoice number format: x");
}

TEST(InvoiceNumberFormat, TemplateRules) {
  // The limit counts the template as written, braces included: "{seq}" is 5 characters, so 35 more
  // are accepted and 36 are not. Length is checked before the presence of {seq}, as the 41 letters
  // show.
  const struct {
    std::string text;
    std::optional<std::string> failure;
  } cases[] = {
      {"", "custom template must not be empty"},
      {"   ", "custom template must not be empty"},
      {std::string(41, 'a'), "custom template too long (max 40 characters)"},
      {"{seq}" + std::string(36, 'a'), "custom template too long (max 40 characters)"},
      {"{seq}" + std::string(35, 'a'), std::nullopt},  // forty characters
      {"{Seq}", "custom template must contain {seq}"},
      {"{seq} A", "custom template has invalid characters"},
      {"{seq}-{day}", "custom template contains unknown variables"},
      {"{month}-{seq}", "custom template must contain {year} when it contains {month}"},
      {"{prefix}-{year}-{seq}", std::nullopt},
      {"{year}{month}{seq}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_custom_template(c.text), c.failure) << c.text;
}

TEST(InvoiceNumberFormat, RecognisesTheSequenceWhereTheSchemePutsIt) {
  EXPECT_EQ(extract_period_sequence(F::YearSeq, std::nullopt, "F", 2026, 9, "F-2026-0042"), 42u);
  // "F" and "F-" render the same number, so both must recognise it; otherwise adding the hyphen to
  // the prefix would hide issued numbers from the guard.
  EXPECT_EQ(extract_period_sequence(F::YearSeq, std::nullopt, "F-", 2026, 9, "F-2026-0042"), 42u);
  EXPECT_EQ(extract_period_sequence(F::YearSeq, std::nullopt, "F", 2026, 9, "F-2025-0042"), std::nullopt);
  // The whole text has to match: a trailing space is enough for the number not to count.
  EXPECT_EQ(extract_period_sequence(F::YearSeq, std::nullopt, "F", 2026, 9, "F-2026-0042 "), std::nullopt);
  EXPECT_EQ(extract_period_sequence(F::YearSeq, std::nullopt, "F", 2026, 9, "F-2026-12345"), 12345u);
  EXPECT_EQ(extract_period_sequence(F::YearMonthSeq, std::nullopt, "F", 2026, 9, "F-202609-0003"), 3u);
  EXPECT_EQ(extract_period_sequence(F::YearMonthSeq, std::nullopt, "F", 2026, 9, "F-202608-0003"), std::nullopt);
  // Year and sequence run together: the digits after the year are the sequence.
  EXPECT_EQ(extract_period_sequence(F::Custom, "{year}{seq}", "", 2026, 9, "20260007"), 7u);
  // Eleven digits exceed 32 bits; the result is no sequence rather than a wrapped value.
  EXPECT_EQ(extract_period_sequence(F::Seq, std::nullopt, "", 2026, 9, "99999999999"), std::nullopt);
}

class InvoiceNumberingTest : public tolvarek_test::InvoiceFixture {
 protected:
  // 2026-09-10T12:00:00Z
  domain::FixedClock sept_ = domain::FixedClock::at_epoch_seconds(1789041600);
  // The period "x" is a dummy: the commands work out the period from the format and the clock. A
  // custom template left out is sent as JSON null.
  json numbering(const std::string& format, std::uint32_t next, std::uint32_t padding = 4,
                 const json& custom = nullptr) {
    return {{"format", format},
            {"custom_template", custom},
            {"padding", padding},
            {"current_period", "x"},
            {"current_next_number", next}};
  }
  void set_prefix(const std::string& prefix) { write_file(settings_file(), json{{"invoice_prefix", prefix}}.dump()); }
  // Allocates inside its own transaction and commits even on failure, handing back the error as
  // text so that a test can compare either outcome with one string.
  std::string allocate(const std::string& prefix) {
    auto conn = db_->connection();
    db::Transaction tx(*conn);
    auto n = allocate_invoice_number(*conn, prefix, 2026, 9);
    tx.commit();
    return n ? n.value() : "error: " + n.error().message();
  }
};

TEST_F(InvoiceNumberingTest, FreshVaultCountsPerPeriod) {
  auto fresh = get_invoice_numbering(*db_, sept_);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(
      tolvarek_types::to_json(fresh.value()).dump(),
      R"({"format":"YEAR_SEQ","custom_template":null,"padding":4,"current_period":"2026","current_next_number":1})");
  EXPECT_EQ(allocate("F"), "F-2026-0001");
  // The map stores the next number to give, not the last one given: after 0001 it holds 2.
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key='invoice_sequences'"), R"({"2026":2})");
  EXPECT_EQ(allocate("F"), "F-2026-0002");
}

TEST_F(InvoiceNumberingTest, CounterEntriesAndOverflow) {
  // Valid JSON with an unusable entry (zero, a string, a float, or an array in place of the map)
  // counts as no entry, and the period starts at 1.
  for (const char* odd : {R"({"2026":0})", R"({"2026":"7"})", R"({"2026":5.0})", R"([])"}) {
    exec(std::string("UPDATE app_settings SET value = '") + odd + "' WHERE key = 'invoice_sequences'");
    EXPECT_EQ(allocate("F"), "F-2026-0001") << odd;
  }
  // 9999999 is the last number that can be issued. Giving it moves the counter to 10000000, which
  // allocation refuses but peeking still renders.
  exec(R"(UPDATE app_settings SET value = '{"2026":9999999}' WHERE key = 'invoice_sequences')");
  EXPECT_EQ(allocate("F"), "F-2026-9999999");
  EXPECT_EQ(allocate("F"), "error: invoice sequence overflow for period: 2026");
  auto conn = db_->connection();
  EXPECT_EQ(peek_invoice_number(*conn, "F", 2026, 9).value(), "F-2026-10000000");
  exec("UPDATE app_settings SET value = 'not json' WHERE key = 'invoice_sequences'");
  EXPECT_NE(peek_invoice_number(*conn, "F", 2026, 9).error().message().find("read_sequences: "), std::string::npos);
  // The sequences are still broken here, yet the error names the format: the format is loaded
  // first.
  exec("UPDATE app_settings SET value = 'NOPE' WHERE key = 'invoice_number_format'");
  EXPECT_EQ(peek_invoice_number(*conn, "F", 2026, 9).error().message(),
            "load_format_template_padding: unknown invoice number format: NOPE");
}

TEST_F(InvoiceNumberingTest, SettingRefusesBadArgumentsBeforeTheVault) {
  // With the vault locked, a ValidationError proves that the arguments are checked first; the
  // valid settings after the loop get as far as the lock and come back Unauthorized.
  lock();
  const struct {
    json settings;
    std::string message;
  } cases[] = {
      {numbering("year_seq", 1), "unknown invoice number format"},
      {numbering("YEAR_SEQ", 1, 0), "padding must be between 1 and 10"},
      {numbering("YEAR_SEQ", 1, 11), "padding must be between 1 and 10"},
      {numbering("YEAR_SEQ", 0), "next number must be between 1 and 9999999"},
      {numbering("YEAR_SEQ", 10000000), "next number must be between 1 and 9999999"},
      {numbering("CUSTOM", 1, 4, "{prefix}"), "custom template: custom template must contain {seq}"},
  };
  for (const auto& c : cases) {
    auto r = call("set_invoice_numbering", {{"settings", c.settings}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, json({{"ValidationError", c.message}})) << c.settings;
  }
  auto locked = call("set_invoice_numbering", {{"settings", numbering("SEQ", 1)}});
  EXPECT_EQ(locked.value, json({{"Unauthorized", "[require_unlocked_database] unauthorized"}}));
}

TEST_F(InvoiceNumberingTest, SettingGuardsIssuedNumbersOfThePeriod) {
  const auto patient = add_patient();
  // Several numbers of the period were issued: the highest one is what the guard protects.
  add_session(patient, {.invoice_number = std::string("F-2026-0004")});
  add_session(patient, {.invoice_number = std::string("F-2026-0007")});
  add_session(patient, {.invoice_number = std::string("F-2026-0002")});
  auto set = [&](const json& s) {
    return set_invoice_numbering(*db_, tolvarek_types::from_json<tolvarek_types::InvoiceNumberingSettings>(s), "F",
                                 sept_);
  };
  // The next number must be strictly above the highest issued: 7 is refused, 8 accepted.
  const auto refused = set(numbering("YEAR_SEQ", 7));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "[current_next_number] next number 7 would reissue an already-issued invoice number (max issued sequence "
            "for this period is 7); it must be greater than 7");
  // A refusal leaves the stored map untouched.
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key='invoice_sequences'"), "{}");
  ASSERT_TRUE(set(numbering("YEAR_SEQ", 8)));
  // 1 is accepted here because "F-2026-0007" doesn't have the shape of a SEQ number, so it doesn't
  // count against this format.
  ASSERT_TRUE(set(numbering("SEQ", 1)));
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key='invoice_number_template'"), "");
  ASSERT_TRUE(set(numbering("YEARMONTH_SEQ", 3)));
  // Changing format adds a counter for the new period key and keeps the others, so going back to
  // YEAR_SEQ would resume at 8.
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key='invoice_sequences'"), R"({"2026":8,"2026-09":3,"all":1})");
  // {year}{seq}: the digits after the year carry the sequence, so 20260007 counts as 7.
  add_session(patient, {.invoice_number = std::string("20260007")});
  auto custom = set(numbering("CUSTOM", 5, 4, "{year}{seq}"));
  ASSERT_FALSE(custom);
  EXPECT_NE(custom.error().message().find("max issued sequence for this period is 7"), std::string::npos);
  // The refused custom format wasn't stored either: the format of the last accepted call remains.
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key='invoice_number_format'"), "YEARMONTH_SEQ");
}

TEST_F(InvoiceNumberingTest, CommandsReadTheStoredSchemeAndDuplicates) {
  set_prefix("F");
  auto saved = call("set_invoice_numbering", {{"settings", numbering("SEQ", 42, 3)}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value["current_period"], "all");
  auto got = call("get_invoice_numbering");
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value["format"], "SEQ");
  // The null template was saved as empty text and reads back as "", whereas a fresh vault answers
  // null.
  EXPECT_EQ(got.value["custom_template"], "");
  EXPECT_EQ(got.value["current_next_number"], 42);

  const auto patient = add_patient();
  // Numbers are compared trimmed but case-sensitively: "F-1" and " F-1" make the count of 2, "f-1"
  // stays apart, and "F-2", borne once, isn't reported.
  for (const char* n : {"F-1", " F-1", "f-1", "F-2"}) add_session(patient, {.invoice_number = std::string(n)});
  auto dups = call("detect_invoice_number_duplicates");
  ASSERT_TRUE(dups.ok);
  EXPECT_EQ(dups.value, json::parse(R"([{"invoice_number":"F-1","count":2}])"));
  lock();
  EXPECT_FALSE(call("get_invoice_numbering").ok);
}

}  // namespace
