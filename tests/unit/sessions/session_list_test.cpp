#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "services/sessions/session_query.h"
#include "services/sessions/session_service.h"
#include "session_fixture.h"

namespace tolvarek_test {
namespace {

using namespace tolvarek_desktop;
using services::SessionQueryBuilder;
namespace sessions = services::sessions;
using tolvarek_types::SessionListQuery;

using SessionList = SessionFixture;

std::vector<std::int64_t> ids_of(const tolvarek_types::SessionListResult& r) {
  std::vector<std::int64_t> out;
  for (const auto& item : r.items) out.push_back(item.session_id);
  return out;
}

TEST(SessionQueryBuilderTest, EverySubsetKeepsPlaceholdersAndParametersAligned) {
  // Each filter with the number of parameters it brings.
  using Step = SessionQueryBuilder (*)(SessionQueryBuilder &&);
  const std::pair<Step, std::size_t> steps[] = {
      {[](SessionQueryBuilder&& b) { return std::move(b).with_modality(std::string("remote")); }, 1},
      {[](SessionQueryBuilder&& b) { return std::move(b).with_status(std::string("completed")); }, 1},
      {[](SessionQueryBuilder&& b) { return std::move(b).with_payment_status(std::string("unpaid")); }, 1},
      {[](SessionQueryBuilder&& b) { return std::move(b).with_billing_status(std::string("invoiced")); }, 1},
      {[](SessionQueryBuilder&& b) { return std::move(b).with_email_status(std::string("not_sent")); }, 0},
      {[](SessionQueryBuilder&& b) { return std::move(b).with_date_from(std::string("2025-01-01")); }, 1},
      {[](SessionQueryBuilder&& b) { return std::move(b).with_date_to(std::string("2025-12-31T23:59:59.999Z")); }, 1},
      {[](SessionQueryBuilder&& b) { return std::move(b).with_search(std::string("dup")); }, 2},
      {[](SessionQueryBuilder&& b) { return std::move(b).with_has_mutuelle(std::string("yes")); }, 0},
      {[](SessionQueryBuilder&& b) { return std::move(b).with_has_remaining_mutuelle_slots(true, "2025"); }, 2},
      {[](SessionQueryBuilder&& b) { return std::move(b).with_patient(std::int64_t{7}); }, 1},
  };
  constexpr unsigned kSubsets = 1u << std::size(steps);
  for (unsigned mask = 0; mask < kSubsets; ++mask) {
    SessionQueryBuilder b;
    std::size_t expected_params = 0;
    std::size_t expected_conditions = 0;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      if (!(mask & (1u << i))) continue;
      b = steps[i].first(std::move(b));
      expected_params += steps[i].second;
      ++expected_conditions;
    }
    const std::string where = b.build_where();
    const auto placeholders = static_cast<std::size_t>(std::count(where.begin(), where.end(), '?'));
    ASSERT_EQ(placeholders, b.params().size()) << where;
    ASSERT_EQ(b.params().size(), expected_params) << where;
    ASSERT_EQ(b.conditions().size(), expected_conditions);
    EXPECT_EQ(where.empty(), mask == 0);
  }
}

TEST(SessionQueryBuilderTest, FiltersThatAddNothing) {
  auto b = SessionQueryBuilder{}
               .with_has_mutuelle(std::string("yes "))
               .with_has_mutuelle(std::string("Yes"))
               .with_has_remaining_mutuelle_slots(false, "2025")
               .with_has_remaining_mutuelle_slots(std::nullopt, "2025")
               .with_search(std::nullopt);
  EXPECT_EQ(b.build_where(), "");
}

TEST(SessionQueryBuilderTest, OrderByTakesOnlyItsColumnsAndAnswersInternalOtherwise) {
  auto patient = SessionQueryBuilder{}.order_by("LOWER(p.last_name), LOWER(p.first_name)", "DESC");
  ASSERT_TRUE(patient);
  EXPECT_EQ(patient.value().build_order_by(), "ORDER BY LOWER(p.last_name) DESC, LOWER(p.first_name) DESC");
  auto date = SessionQueryBuilder{}.order_by("s.date_start", "ASC");
  ASSERT_TRUE(date);
  EXPECT_EQ(date.value().build_order_by(), "ORDER BY s.date_start ASC");
  const std::pair<const char*, const char*> refused[] = {
      {"s.id; DROP TABLE session", "SessionQueryBuilder::order_by: invalid column 's.id; DROP TABLE session'"},
      {"s.date_start", "SessionQueryBuilder::order_by: invalid direction 'asc'"},
  };
  for (const auto& [column, message] : refused) {
    auto r = SessionQueryBuilder{}.order_by(column, std::string(column) == "s.date_start" ? "asc" : "ASC");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), services::ServiceError::Kind::Internal);
    EXPECT_EQ(r.error().message(), message);
  }
}

TEST(SessionQueryBuilderTest, SearchPatternEscapesLikeCharacters) {
  EXPECT_EQ(services::session_search_pattern("Éloï"), "%eloi%");
  EXPECT_EQ(services::session_search_pattern("50%"), "%50\\%%");
  EXPECT_EQ(services::session_search_pattern("a_b\\"), "%a\\_b\\\\%");
}

TEST(SessionQueryBuilderTest, SortResolution) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(services::resolve_session_sort(std::string("patient"), std::string("asc")),
            (P{"LOWER(p.last_name), LOWER(p.first_name)", "ASC"}));
  EXPECT_EQ(services::resolve_session_sort(std::string("Patient"), std::string("ASC")), (P{"s.date_start", "DESC"}));
  EXPECT_EQ(services::resolve_session_sort(std::nullopt, std::nullopt), (P{"s.date_start", "DESC"}));
}

TEST_F(SessionList, PagingDefaultsAndClamps) {
  const auto patient = add_patient();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(add_session(patient, Row{"2025-05-0" + std::to_string(i + 1) + "T10h00"}));
  const auto tie = add_session(patient, Row{"2025-05-03T10h00"});
  auto all = sessions::list_sessions(*db_, SessionListQuery{}, clock_);
  ASSERT_TRUE(all);
  EXPECT_EQ(ids_of(all.value()), (std::vector<std::int64_t>{ids[2], tie, ids[1], ids[0]}));  // ties by id
  EXPECT_EQ(all.value().page, 1u);
  EXPECT_EQ(all.value().page_size, 50u);
  EXPECT_EQ(all.value().total, 4u);
  struct Case {
    std::optional<std::uint32_t> page;
    std::optional<std::uint32_t> size;
    std::uint32_t answered_page;
    std::uint32_t answered_size;
    std::size_t rows;
  };
  const Case cases[] = {{0, 0, 1, 1, 1}, {2, 3, 2, 3, 1}, {9, 250, 9, 100, 0}, {std::nullopt, 100, 1, 100, 4}};
  for (const auto& c : cases) {
    SessionListQuery q;
    q.page = c.page;
    q.page_size = c.size;
    const auto r = sessions::list_sessions(*db_, q, clock_);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value().page, c.answered_page);
    EXPECT_EQ(r.value().page_size, c.answered_size);
    EXPECT_EQ(r.value().items.size(), c.rows);
    EXPECT_EQ(r.value().total, 4u);
  }
}

TEST_F(SessionList, FiltersOverTheRealRows) {
  const auto jean = add_patient("Jean", "Dupont", 2);
  const auto eloise = add_patient("Éloïse", "Zola", 0);
  const auto odd = add_patient("50%_x", "Abel");
  exec("UPDATE patient SET mutuelle_sessions = NULL WHERE id = " + std::to_string(odd));  // neither yes nor no
  const auto late = add_session(jean, Row{"2025-03-14T23h30"});
  Row invoiced{"2025-02-01T09h00"};
  invoiced.billing_status = "invoiced";
  invoiced.email_status = "sent";
  const auto billed = add_session(jean, invoiced);
  Row nulls{"2025-04-01T09h00"};
  nulls.billing_status = std::nullopt;
  const auto unknown_billing = add_session(eloise, nulls);
  const auto percent = add_session(odd, Row{"2025-04-02T09h00"});
  struct Case {
    const char* name;
    SessionListQuery query;
    std::vector<std::int64_t> ids;
  };
  auto q = [](auto patch) {
    SessionListQuery query;
    patch(query);
    return query;
  };
  const Case cases[] = {
      {"day bounds keep 23h30 of the last day",
       q([](SessionListQuery& x) {
         x.date_from = "2025-03-14T00:00:00.000Z";
         x.date_to = "2025-03-14T23:59:59.999Z";
       }),
       {late}},
      {"plain day bounds", q([](SessionListQuery& x) { x.date_to = " 2025-02-01 "; }), {billed}},
      {"pending takes NULL",
       q([](SessionListQuery& x) { x.billing_status = "pending"; }),
       {percent, unknown_billing, late}},
      {"not sent", q([](SessionListQuery& x) { x.email_status = "not_sent"; }), {percent, unknown_billing, late}},
      {"sent", q([](SessionListQuery& x) { x.email_status = "sent"; }), {billed}},
      {"accent-free search", q([](SessionListQuery& x) { x.search = "elo"; }), {unknown_billing}},
      {"last name first", q([](SessionListQuery& x) { x.search = "dupont jean"; }), {late, billed}},
      {"percent is literal", q([](SessionListQuery& x) { x.search = "50%"; }), {percent}},
      {"underscore is literal", q([](SessionListQuery& x) { x.search = "%_"; }), {percent}},
      {"blank search filters nothing",
       q([](SessionListQuery& x) { x.search = "   "; }),
       {percent, unknown_billing, late, billed}},
      {"mutuelle no", q([](SessionListQuery& x) { x.has_mutuelle = "no"; }), {unknown_billing}},
      {"patient", q([&](SessionListQuery& x) { x.patient_id = jean; }), {late, billed}},
      {"status outside the enumeration", q([](SessionListQuery& x) { x.status = "done"; }), {}},
      {"sorted by patient, Z first",
       q([](SessionListQuery& x) {
         x.sort_by = "patient";
         x.sort_order = "desc";
       }),
       {unknown_billing, late, billed, percent}},
  };
  for (const auto& c : cases) {
    const auto r = sessions::list_sessions(*db_, c.query, clock_);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_EQ(ids_of(r.value()), c.ids) << c.name;
    EXPECT_EQ(r.value().total, c.ids.size()) << c.name;
    const auto ids = sessions::list_session_ids(*db_, c.query, clock_);
    ASSERT_TRUE(ids) << c.name;
    EXPECT_EQ(ids.value(), c.ids) << c.name << " (ids only)";
  }
}

TEST_F(SessionList, RemainingQuotaCountsTheLocalYearOfTheClock) {
  const auto patient = add_patient("Jean", "Dupont", 1);
  const auto open = add_session(patient, Row{"2025-05-01T09h00"});
  SessionListQuery q;
  q.has_remaining_mutuelle_slots = true;
  auto r = sessions::list_sessions(*db_, q, clock_);
  ASSERT_TRUE(r);
  EXPECT_EQ(ids_of(r.value()), std::vector<std::int64_t>{open});
  // Last year's invoiced session leaves the quota untouched; this year's uses it up.
  Row old{"2024-05-01T09h00"};
  old.billing_status = "invoiced";
  add_session(patient, old);
  r = sessions::list_sessions(*db_, q, clock_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().total, 2u);
  Row used{"2025-02-01T09h00"};
  used.billing_status = "paid";
  add_session(patient, used);
  r = sessions::list_sessions(*db_, q, clock_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().total, 0u);
  // Under another clock year the 2025 sessions no longer count.
  const auto next_year = domain::FixedClock::at_epoch_seconds(1767225600 + 86400 * 30);
  r = sessions::list_sessions(*db_, q, next_year);
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().total, 3u);
}

TEST_F(SessionList, NullNamePartsNeverBreakTheListSearchOrProfile) {
  const auto patient = add_patient();
  exec("UPDATE patient SET last_name = NULL WHERE id = " + std::to_string(patient));
  const auto nameless = add_patient("Anne", "Martin");
  exec("UPDATE patient SET first_name = NULL WHERE id = " + std::to_string(nameless));
  const auto a = add_session(patient, Row{"2025-05-01T09h00"});
  const auto b = add_session(nameless, Row{"2025-05-02T09h00"});
  SessionListQuery q;
  auto r = sessions::list_sessions(*db_, q, clock_);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r.value().items.size(), 2u);
  EXPECT_EQ(r.value().items[0].patient_display_name, " Martin");
  EXPECT_EQ(r.value().items[1].patient_display_name, "Jean ");
  q.search = "mart";
  r = sessions::list_sessions(*db_, q, clock_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(ids_of(r.value()), std::vector<std::int64_t>{b});
  const auto profile = sessions::get_session_profile(*db_, a);
  ASSERT_TRUE(profile) << profile.error().message();
  EXPECT_EQ(profile.value().patient_display_name, "Jean ");
}

TEST_F(SessionList, ProfileJoinsNameAndTariffWhateverTheirState) {
  const auto patient = add_patient("Joanna", "Martin");
  const auto tariff = add_tariff(6000);
  Row row;
  row.tariff_id = tariff;
  row.billing_status = std::nullopt;
  const auto id = add_session(patient, row);
  auto profile = sessions::get_session_profile(*db_, id);
  ASSERT_TRUE(profile) << profile.error().message();
  EXPECT_EQ(profile.value().patient_display_name, "Joanna Martin");
  EXPECT_EQ(profile.value().tariff_label, "T6000");
  EXPECT_EQ(profile.value().billing_status, std::nullopt);
  EXPECT_EQ(profile.value().email_status, std::nullopt);

  exec("UPDATE patient SET preferred_first_name = 'Jo', deleted_at = 'then' WHERE id = " + std::to_string(patient));
  {
    auto c = db_->connection();
    c->exec("PRAGMA foreign_keys = OFF");
    c->exec("DELETE FROM tariff WHERE id = " + std::to_string(tariff));
    c->exec("PRAGMA foreign_keys = ON");
  }
  profile = sessions::get_session_profile(*db_, id);
  ASSERT_TRUE(profile) << profile.error().message();
  EXPECT_EQ(profile.value().patient_display_name, "Jo Martin");
  EXPECT_EQ(profile.value().tariff_id, tariff);
  EXPECT_EQ(profile.value().tariff_label, std::nullopt);
  EXPECT_TRUE(sessions::get_session(*db_, id));

  const auto missing = sessions::get_session_profile(*db_, 42424);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "session not found: 42424");
}

TEST_F(SessionList, AmountsReadAsStored) {
  const auto id = add_session(add_patient(), Row{});
  exec("UPDATE session SET tariff_amount = 50, tariff_amount_minor = 5000, currency = 'CHF' WHERE id = " +
       std::to_string(id));
  const auto detail = sessions::get_session(*db_, id);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail.value().tariff_amount, 50.0);
  EXPECT_EQ(detail.value().currency, "CHF");
  exec("UPDATE session SET modality = NULL WHERE id = " + std::to_string(id));
  const auto broken = sessions::get_session(*db_, id);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), services::ServiceError::Kind::Database);
}

// A busy month is read whole (the list pages stop at 100), the days around it are left out, and
// both bounds count.
TEST_F(SessionList, RangeReadKeepsEverySessionOfABusyMonth) {
  const auto patient = add_patient("Jean", "Dupont");
  std::vector<std::int64_t> june;
  for (int i = 0; i < 250; ++i) {
    const int day = 1 + i % 30;
    const int hour = 8 + (i / 30);
    char start[20];
    std::snprintf(start, sizeof start, "2025-06-%02dT%02dh%02d", day, hour, (i % 4) * 15);
    june.push_back(add_session(patient, Row{start}));
  }
  add_session(patient, Row{"2025-05-31T23h45"});
  add_session(patient, Row{"2025-07-01T00h00"});
  const auto month = sessions::list_sessions_in_range(*db_, "2025-06-01", "2025-06-30");
  ASSERT_TRUE(month) << month.error().message();
  ASSERT_EQ(month.value().size(), 250u);
  std::vector<std::int64_t> got;
  for (const auto& item : month.value()) got.push_back(item.session_id);
  std::vector<std::int64_t> sorted_june = june;
  std::sort(sorted_june.begin(), sorted_june.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, sorted_june);
  EXPECT_TRUE(std::is_sorted(month.value().begin(), month.value().end(),
                             [](const auto& a, const auto& b) { return a.date_start < b.date_start; }));
  EXPECT_EQ(month.value().front().patient_display_name, "Jean Dupont");

  const struct {
    const char* from;
    const char* to;
    std::size_t count;
  } bounds[] = {{"2025-05-31", "2025-05-31", 1},
                {"2025-07-01", "2025-07-01", 1},
                {"2025-06-01", "2025-06-01", 9},
                {"2025-05-31", "2025-07-01", 252},
                {"2025-08-01", "2025-08-31", 0}};
  for (const auto& b : bounds) {
    const auto r = sessions::list_sessions_in_range(*db_, b.from, b.to);
    ASSERT_TRUE(r) << b.from;
    EXPECT_EQ(r.value().size(), b.count) << b.from << " " << b.to;
  }
}

TEST_F(SessionList, RangeReadRefusesWhatIsNotADayRange) {
  const struct {
    const char* from;
    const char* to;
    const char* message;
  } refused[] = {
      {"2025-06", "2025-06-30", "[from] from must be a date (YYYY-MM-DD)"},
      {"2025-06-01T00:00:00.000Z", "2025-06-30", "[from] from must be a date (YYYY-MM-DD)"},
      {"2025-06-01", "2025-02-30", "[to] to must be a date (YYYY-MM-DD)"},
      {"2025-06-02", "2025-06-01", "[to] to is before from"},
  };
  for (const auto& c : refused) {
    const auto r = sessions::list_sessions_in_range(*db_, c.from, c.to);
    ASSERT_FALSE(r) << c.from;
    EXPECT_EQ(r.error().kind(), services::ServiceError::Kind::ValidationError);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

}  // namespace
}  // namespace tolvarek_test
