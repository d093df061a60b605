/*
 * Fixes the clock at half an hour before midnight UTC, when Paris is already in the next year, and
 * follows one invoice through numbering, issue and printing. The invoice year, the stored
 * timestamps and the printed issue date come from that clock in UTC. The session's date is a local
 * wall-clock text and is printed as written, so one note can carry two different years.
 */
#include <gtest/gtest.h>

#include "database/transaction.h"
#include "invoices/invoice_fixture.h"
#include "services/invoice_generation/invoice_files.h"
#include "services/invoice_generation/invoice_values.h"
#include "services/invoice_numbering/invoice_sequences.h"

using namespace tolvarek_desktop;

namespace {

// 1 January 2027 at 00:30 in Paris is still 31 December 2026 in UTC: periods and printed dates
// follow the UTC date.
class InvoicePeriodsTz : public tolvarek_test::InvoiceFixture {
 protected:
  domain::FixedClock new_year_paris_ = domain::FixedClock::at_epoch_seconds(1798759800);  // 2026-12-31T23:30:00Z
};

TEST_F(InvoicePeriodsTz, NumbersAndDatesUseTheUtcDay) {
  const auto patient = add_patient();
  const auto tariff = add_tariff();
  const auto id = add_session(patient, {.date_start = "2027-01-01T00h30", .tariff_id = tariff});
  auto conn = db_->connection();
  auto number = services::invoice_generation::resolve_invoice_number(*conn, std::nullopt, "F", new_year_paris_);
  ASSERT_TRUE(number);
  EXPECT_EQ(number.value(), "F-2026-0001");
  ASSERT_TRUE(services::invoice_generation::issue_invoice(*conn, id, number.value(), "F", 60.0, "x", new_year_paris_));
  // The counter holds the next number to hand out, per UTC year: issuing 0001 leaves 2 under 2026,
  // and no 2027 entry appears.
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key='invoice_sequences'"), R"({"2026":2})");
  EXPECT_EQ(text("SELECT updated_at FROM session WHERE id=" + std::to_string(id)), "2026-12-31T23:30:00Z");

  services::invoice_generation::InvoiceLineContext line;
  line.session_date = "2027-01-01T00h30";
  auto values =
      services::invoice_generation::prepare_values({}, std::nullopt, line, "F-2026-0001", new_year_paris_.now());
  EXPECT_EQ(values["invoiced_date"], "31 décembre 2026");
  EXPECT_EQ(values["date"], "1 janvier 2027");  // the session's own wall clock
  // Only the day is kept for the file name; the T00h30 part is dropped without any shift to UTC.
  EXPECT_EQ(services::invoice_generation::parse_date_for_filename(line.session_date), "20270101");
}

}  // namespace
