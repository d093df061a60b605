/*
 * Checks which sessions a new tariff amount reaches, what is written to them, and how the price
 * history is ordered. Most tests seed sessions that differ in state, currency or date, count the
 * open ones, apply an amount, then compare each session's amounts and update marker with what they
 * were. Counting and applying must agree on what is open, so the same seeds are used for both. The
 * clock matters only for the "future" scope, and one test passes the current time itself to hit
 * the exact boundary.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/tariffs/tariff_pricing.h"
#include "support/log_capture.h"
#include "tariffs/tariff_fixture.h"

namespace {

using tolvarek_test::LogCapture;
using tolvarek_test::SessionRow;
using tolvarek_test::TariffFixture;

class TariffPricing : public TariffFixture {
 protected:
  // tariff_amount, tariff_amount_minor and updated_at of a session, as one text.
  std::string amounts(std::int64_t session_id) {
    // Untouched sessions read "60/6000/before" with the default seed, so one comparison shows that
    // neither the price nor the time stamp moved.
    auto c = db_->connection();
    auto st = c->prepare("SELECT tariff_amount, tariff_amount_minor, updated_at FROM session WHERE id = ?1");
    st.bind(1, session_id);
    st.step();
    return st.column_text(0) + "/" + st.column_text(1) + "/" + st.column_text(2);
  }
  // Takes JSON so that both an id read from an item and a bare number can be passed. No scope is
  // sent, which counts open sessions of any date.
  nlohmann::json count(const nlohmann::json& tariff_id) {
    auto r = call("count_unpaid_unbilled_sessions", {{"tariffId", tariff_id}});
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.value;
  }
  // Sends no scope either. The reply is returned unchecked because several callers expect a
  // refusal.
  TariffFixture::Reply apply(const nlohmann::json& tariff_id, double amount) {
    return call("apply_tariff_amount_to_sessions", {{"tariffId", tariff_id}, {"amount", amount}});
  }
};

}  // namespace

// Open: not cancelled, unpaid or NULL, pending or NULL, and in the tariff's currency.
TEST_F(TariffPricing, CountAndRepriceOnlyOpenSessionsInTheTariffCurrency) {
  const auto t = create({{"label", "Séance"}, {"amount", 60}});
  const std::int64_t id = t.at("id");
  struct Seeded {
    SessionRow row;
    bool open;
  };
  // Four rows are open and six are not. Each closed row departs from the open defaults in a single
  // condition, so a dropped condition is traced to its row. The one with a NULL status is closed
  // because NULL != 'cancelled' is not true in SQL, whereas the NULL payment and billing states
  // count as open.
  const std::vector<Seeded> sessions = {
      {{.status = "completed"}, true},
      {{.status = "to_do"}, true},
      {{.status = "no_show"}, true},
      {{.status = "completed", .payment_status = std::nullopt, .billing_status = std::nullopt}, true},
      {{.status = "completed", .payment_status = "paid"}, false},
      {{.status = "completed", .billing_status = "invoiced"}, false},
      {{.status = "completed", .billing_status = "paid"}, false},
      {{.status = "cancelled"}, false},
      {{.status = std::nullopt}, false},
      {{.status = "to_do", .currency = "CHF"}, false},
  };
  std::vector<std::int64_t> ids;
  for (const auto& s : sessions) ids.push_back(add_session(id, s.row));
  const auto other = create({{"label", "Autre"}});
  // An open session of another tariff, which must stay as it is when this one is re-priced.
  const std::int64_t elsewhere = add_session(other.at("id"));
  std::vector<std::string> before;
  // before runs parallel to ids and sessions, so one index serves all three below.
  for (auto sid : ids) before.push_back(amounts(sid));

  EXPECT_EQ(count(id), 4);
  const std::string tariff_row = dump_table("tariff");
  LogCapture logs("info");
  auto r = apply(id, 72.5);
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, 4);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string now = amounts(ids[i]);
    if (sessions[i].open) {
      // Cuts the text at its second slash: "72.5/7250/<time>" becomes "72.5/7250".
      EXPECT_EQ(now.substr(0, now.find('/', now.find('/') + 1)), "72.5/7250") << i;
      // An updated session must carry a new time stamp in place of the seeded marker.
      EXPECT_NE(now.substr(now.rfind('/') + 1), "before") << i;
    } else {
      EXPECT_EQ(now, before[i]) << i;
    }
  }
  EXPECT_EQ(amounts(elsewhere), "60/6000/before");
  // Applying an amount changes sessions and leaves the tariff's own price alone.
  EXPECT_EQ(dump_table("tariff"), tariff_row);
  const auto done = logs.with_message("apply_tariff_amount_to_sessions succeeded");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].field("sessions_updated"), 4);
  EXPECT_EQ(done[0].field("tariff_id"), id);
}

// Sessions already held keep the price of their day unless every open session is asked for:
// "future" reaches only those still to come, "all" (and no scope) every open one.
TEST_F(TariffPricing, ScopeFutureKeepsThePriceOfSessionsAlreadyHeld) {
  const auto t = create({{"label", "Séance"}, {"amount", 60}});
  const std::int64_t id = t.at("id");
  const std::int64_t held = add_session(id, {.date_start = "2025-03-01T10h00"});
  // Still marked to_do but dated in the past, so it is not future: the date decides, not the
  // status.
  const std::int64_t unmarked = add_session(id, {.status = "to_do", .date_start = "2025-03-02T10h00"});
  const std::int64_t coming = add_session(id, {.status = "to_do", .date_start = "2099-01-05T10h00"});
  // Lies in the future but is paid, so neither scope may touch it.
  const std::int64_t coming_paid = add_session(id, {.payment_status = "paid", .date_start = "2099-01-06T10h00"});
  // A date that cannot be read is not taken as future. The session is still open, so "all"
  // includes it.
  const std::int64_t unreadable = add_session(id, {.status = "to_do", .date_start = "bientôt"});

  struct Counted {
    nlohmann::json args;
    nlohmann::json expected;
  };
  // The four open sessions are held, unmarked, coming and unreadable; of these, coming alone is
  // future. Scope names are matched exactly, so "Future" with a capital is refused.
  const std::vector<Counted> counts = {
      {{{"tariffId", id}, {"scope", "future"}}, 1},
      {{{"tariffId", id}, {"scope", "all"}}, 4},
      {{{"tariffId", id}}, 4},
      {{{"tariffId", id}, {"scope", "Future"}}, {{"ValidationError", "scope is invalid"}}},
  };
  for (const auto& c : counts) EXPECT_EQ(call("count_unpaid_unbilled_sessions", c.args).value, c.expected) << c.args;

  // A refused scope writes nothing.
  const std::string before = dump_table("session");
  EXPECT_EQ(call("apply_tariff_amount_to_sessions", {{"tariffId", id}, {"amount", 65}, {"scope", "later"}}).value,
            (nlohmann::json{{"ValidationError", "scope is invalid"}}));
  EXPECT_EQ(dump_table("session"), before);

  EXPECT_EQ(call("apply_tariff_amount_to_sessions", {{"tariffId", id}, {"amount", 65}, {"scope", "future"}}).value, 1);
  // Eight characters cover "65/6500/", that is both amounts without the time stamp, which is not
  // known in advance.
  EXPECT_EQ(amounts(coming).substr(0, 8), "65/6500/");
  for (auto kept : {held, unmarked, coming_paid, unreadable}) EXPECT_EQ(amounts(kept), "60/6000/before") << kept;

  // The session already moved to 65 counts again, so the answer is four and not three.
  EXPECT_EQ(call("apply_tariff_amount_to_sessions", {{"tariffId", id}, {"amount", 70}, {"scope", "all"}}).value, 4);
  for (auto moved : {held, unmarked, coming, unreadable}) EXPECT_EQ(amounts(moved).substr(0, 8), "70/7000/") << moved;
  EXPECT_EQ(amounts(coming_paid), "60/6000/before");
}

// A session starting at this very second has begun: it is no longer to come.
TEST_F(TariffPricing, ASessionStartingNowIsNotFuture) {
  const auto t = create({{"label", "Séance"}, {"amount", 60}});
  const std::int64_t id = t.at("id");
  add_session(id, {.status = "to_do", .date_start = "2026-12-28T12h00"});
  auto c = db_->connection();
  namespace tariffs = tolvarek_desktop::services::tariffs;
  // The current time is passed in, which keeps the boundary independent of the clock. The session
  // starts at 12h00: one second earlier it is future, at 12:00:00 it no longer is, and the All
  // scope ignores the time.
  EXPECT_EQ(tariffs::count_open_sessions(*c, id, tariffs::RepricingScope::Future, "2026-12-28 11:59:59"), 1u);
  EXPECT_EQ(tariffs::count_open_sessions(*c, id, tariffs::RepricingScope::Future, "2026-12-28 12:00:00"), 0u);
  EXPECT_EQ(tariffs::count_open_sessions(*c, id, tariffs::RepricingScope::All, "2026-12-28 12:00:00"), 1u);
}

TEST_F(TariffPricing, AmountIsCheckedAndRoundedInTheTariffCurrency) {
  const auto eur = create({{"label", "Séance"}, {"amount", 60}});
  const auto mga = create({{"label", "Fivoriana"}, {"amount", 40000}, {"currency", "MGA"}});
  const std::int64_t eur_session = add_session(eur.at("id"));
  const std::int64_t mga_session =
      add_session(mga.at("id"), {.currency = "MGA", .tariff_amount = 40000, .tariff_amount_minor = 40000});
  // The double nearest 1.005 lies just below it, and times 100 gives 100.49999999999999. A plain
  // rounding would store 100, but 101 is required.
  EXPECT_EQ(apply(eur.at("id"), 1.005).value, 1);
  EXPECT_EQ(amounts(eur_session).substr(0, 8), "1.01/101");
  // MGA has no smaller unit here, so the amount and the minor amount are the same number, and 12.6
  // is rounded to 13 in both.
  EXPECT_EQ(apply(mga.at("id"), 12000).value, 1);
  EXPECT_EQ(amounts(mga_session).substr(0, 12), "12000/12000/");
  EXPECT_EQ(apply(mga.at("id"), 12.6).value, 1);
  EXPECT_EQ(amounts(mga_session).substr(0, 6), "13/13/");

  const std::string state = dump_table("session");
  LogCapture logs("info");
  const std::string eur_range = "valeur invalide pour amount : doit être entre 0 et 1000 EUR, reçu ";
  struct Row {
    nlohmann::json tariff_id;
    double amount;
    nlohmann::json expected;
  };
  // The refusals quote the amount in minor units: 1000.01 EUR appears as 100001. An amount too
  // large for 64 bits, such as 1e300, appears as the largest 64-bit integer.
  const std::vector<Row> table = {
      {eur.at("id"), 1000.01, {{"ValidationError", eur_range + "100001"}}},
      {eur.at("id"), -1, {{"ValidationError", eur_range + "-100"}}},
      {eur.at("id"), 1e300, {{"ValidationError", eur_range + "9223372036854775807"}}},
      {mga.at("id"),
       5000001,
       {{"ValidationError", "valeur invalide pour amount : doit être entre 0 et 5000000 MGA, reçu 5000001"}}},
      // An unknown tariff has no session to change, whatever the amount.
      {999, 1e300, 0},
  };
  for (const auto& row : table) EXPECT_EQ(apply(row.tariff_id, row.amount).value, row.expected) << row.amount;
  EXPECT_EQ(dump_table("session"), state);
  const auto failed = logs.with_message("apply_tariff_amount_to_sessions failed");
  // The table has five rows but four failures. The unknown tariff answers 0 as a success, even
  // with an amount that would be refused for a known one.
  ASSERT_EQ(failed.size(), 4u);
  EXPECT_EQ(failed[0].field("tariff_id"), eur.at("id"));
  EXPECT_EQ(failed[0].field("error"), "Validation error: " + eur_range + "100001");
}

// A tariff moved from 60 EUR to 5000 MGA: its EUR sessions are no longer its open sessions, and
// re-pricing leaves them at 60 EUR instead of writing 5000 EUR.
TEST_F(TariffPricing, CurrencyChangeLeavesSessionsOfTheOldCurrency) {
  const auto t = create({{"label", "Séance"}, {"amount", 60}});
  const std::int64_t session = add_session(t.at("id"));
  auto moved = call("update_tariff", {{"input", update_input(t, {{"amount", 5000}, {"currency", "MGA"}})}});
  ASSERT_TRUE(moved.ok) << moved.value.dump();
  // The session is still unpaid and pending; it drops out only because its currency is EUR and the
  // tariff's is now MGA.
  EXPECT_EQ(count(t.at("id")), 0);
  EXPECT_EQ(apply(t.at("id"), 5000).value, 0);
  EXPECT_EQ(amounts(session), "60/6000/before");
}

// An unknown id gives an empty answer here and no NotFound error, the same count as a known tariff
// that has no sessions.
TEST_F(TariffPricing, UnknownTariffHasNoHistoryAndNoOpenSessions) {
  EXPECT_EQ(call("list_tariff_price_history", {{"tariffId", 999}}).value, nlohmann::json::array());
  EXPECT_EQ(count(999), 0);
  const auto t = create();
  EXPECT_EQ(count(t.at("id")), 0);
  EXPECT_EQ(apply(t.at("id"), 70).value, 0);
}

TEST_F(TariffPricing, HistoryNewestTimeThenNewestId) {
  const auto t = create({{"amount", 60}});
  const std::int64_t id = t.at("id");
  // Dates the creation row well before the two updates that follow.
  exec("UPDATE tariff_price_history SET changed_at = '2024-01-01T00:00:00+00:00'");
  ASSERT_TRUE(call("update_tariff", {{"input", update_input(t, {{"amount", 65}})}}).ok);
  ASSERT_TRUE(call("update_tariff", {{"input", update_input(t, {{"amount", 70}})}}).ok);
  // Gives both update rows the same time, so their order rests on the id alone: 70 was written
  // after 65 and comes first. The 60 row keeps its older date and comes last.
  exec("UPDATE tariff_price_history SET changed_at = '2025-06-01T00:00:00+00:00' WHERE amount != 60");
  auto history = call("list_tariff_price_history", {{"tariffId", id}}).value;
  std::vector<double> amounts;
  for (const auto& h : history) {
    amounts.push_back(h.at("amount"));
    EXPECT_EQ(h.at("tariff_id"), id);
  }
  EXPECT_EQ(amounts, (std::vector<double>{70, 65, 60}));
}
