/*
 * Checks the session list from the SQL it builds to the rows it answers. The first tests take the
 * query builder alone: conditions, parameters, sort and search pattern. The others write rows
 * through the fixture, read them back through the services and compare ids, order and totals; some
 * set a stored column to NULL to see what the reads make of it. The total comes from counts that
 * triggers keep in a table of their own, so it is compared with the matching ids after each kind
 * of write, and its query plan is checked too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "database/migration.h"
#include "services/sessions/session_list.h"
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

// Order is kept, so a comparison with the result checks the sorting as well as the choice of rows.
std::vector<std::int64_t> ids_of(const tolvarek_types::SessionListResult& r) {
  std::vector<std::int64_t> out;
  for (const auto& item : r.items) out.push_back(item.session_id);
  return out;
}

TEST(SessionQueryBuilderTest, EverySubsetKeepsPlaceholdersAndParametersAligned) {
  // Each filter with the number of parameters it brings.
  using Step = SessionQueryBuilder (*)(SessionQueryBuilder &&);
  // Filters listed with 0 bring a condition whose SQL holds no placeholder, so the number of
  // conditions and the number of parameters are tracked apart.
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
  // One bit for each of the 11 steps, so 2048 subsets. Mask 144, for instance, has bits 4 and 7:
  // the e-mail filter and the search, which make two conditions and two parameters.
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
    // Counts each question mark in the clause, so a literal one inside the SQL text would also be
    // taken for a placeholder.
    const auto placeholders = static_cast<std::size_t>(std::count(where.begin(), where.end(), '?'));
    ASSERT_EQ(placeholders, b.params().size()) << where;
    ASSERT_EQ(b.params().size(), expected_params) << where;
    ASSERT_EQ(b.conditions().size(), expected_conditions);
    EXPECT_EQ(where.empty(), mask == 0);
  }
}

TEST(SessionQueryBuilderTest, FiltersThatAddNothing) {
  // The yes or no value is matched exactly, so a trailing space or a capital adds no condition,
  // and neither do a false or absent quota flag and an absent search.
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
  // The direction is written after each of the two name columns; put once at the end, it would
  // apply to the first name alone and leave last names ascending.
  EXPECT_EQ(patient.value().build_order_by(), "ORDER BY LOWER(p.last_name) DESC, LOWER(p.first_name) DESC");
  auto date = SessionQueryBuilder{}.order_by("s.date_start", "ASC");
  ASSERT_TRUE(date);
  EXPECT_EQ(date.value().build_order_by(), "ORDER BY s.date_start ASC");
  const std::pair<const char*, const char*> refused[] = {
      {"s.id; DROP TABLE session", "SessionQueryBuilder::order_by: invalid column 's.id; DROP TABLE session'"},
      {"s.date_start", "SessionQueryBuilder::order_by: invalid direction 'asc'"},
  };
  for (const auto& [column, message] : refused) {
    // Each entry has one wrong half: the bad column comes with a valid ASC, and the valid column
    // with a lower-case asc. So each check is seen to refuse alone.
    auto r = SessionQueryBuilder{}.order_by(column, std::string(column) == "s.date_start" ? "asc" : "ASC");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), services::ServiceError::Kind::Internal);
    EXPECT_EQ(r.error().message(), message);
  }
}

TEST(SessionQueryBuilderTest, SearchPatternEscapesLikeCharacters) {
  EXPECT_EQ(services::session_search_pattern("Éloï"), "%eloi%");
  // The term is lower-cased, stripped of accents and wrapped in % on both sides. Inside it, %, _
  // and the backslash get a backslash in front, so only the two outer signs stay wildcards.
  EXPECT_EQ(services::session_search_pattern("50%"), "%50\\%%");
  EXPECT_EQ(services::session_search_pattern("a_b\\"), "%a\\_b\\\\%");
}

TEST(SessionQueryBuilderTest, SortResolution) {
  using P = std::pair<std::string, std::string>;
  // Lower-case keys map to the upper-case directions that order_by takes. Values that are not
  // recognised, such as Patient and ASC with capitals, fall back to the newest start first instead
  // of an error.
  EXPECT_EQ(services::resolve_session_sort(std::string("patient"), std::string("asc")),
            (P{"LOWER(p.last_name), LOWER(p.first_name)", "ASC"}));
  EXPECT_EQ(services::resolve_session_sort(std::string("Patient"), std::string("ASC")), (P{"s.date_start", "DESC"}));
  EXPECT_EQ(services::resolve_session_sort(std::nullopt, std::nullopt), (P{"s.date_start", "DESC"}));
}

TEST_F(SessionList, PagingDefaultsAndClamps) {
  const auto patient = add_patient();
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(add_session(patient, Row{"2025-05-0" + std::to_string(i + 1) + "T10h00"}));
  // Shares its start with the third session, so only the id can settle the order: ascending,
  // although the starts run descending.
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
  // Page 0 and size 0 are raised to 1, and size 250 is cut to 100. With three to a page, the
  // fourth row is alone on page 2. A page past the end is kept as asked and is empty, and the
  // total stays 4 whatever the page.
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
  // A start late in the evening: compared as plain text, T23h30 sorts after T23:59, since h comes
  // after the colon, so the upper bound has to work by day for this row to be found.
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
  // Ids are expected newest start first, except in the last case, which sorts by name. The search
  // also takes the last name before the first, so dupont jean finds Jean Dupont, and %_ finds only
  // the patient whose name holds those two characters side by side. An unknown status finds
  // nothing and raises no error.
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
    // The ids-only read takes the same query, so both reads must agree on rows and order.
    const auto ids = sessions::list_session_ids(*db_, c.query, clock_);
    ASSERT_TRUE(ids) << c.name;
    EXPECT_EQ(ids.value(), c.ids) << c.name << " (ids only)";
  }
}

// The total adds up counts kept per start month and states; every write must keep them, and a
// bound that cuts a month must count that month's sessions once. Each filter's total and page
// are checked against the ids of every matching session, read row by row.
TEST_F(SessionList, TotalMatchesTheMatchingSessionsThroughEveryKindOfWrite) {
  const auto jean = add_patient("Jean", "Dupont", 2);
  const auto zoe = add_patient("Zoé", "Martin", 0);
  auto row = [](const char* date, const char* status, std::optional<std::string> billing,
                std::optional<std::string> email) {
    Row r{date, 45, status};
    r.billing_status = std::move(billing);
    r.email_status = std::move(email);
    return r;
  };
  // This start and the next one lie at the two ends of March, where a wrong comparison would count
  // them in a neighbouring month or not at all.
  const auto first_of_march = add_session(jean, row("2025-03-01T00h00", "completed", "pending", std::nullopt));
  const auto end_of_march = add_session(zoe, row("2025-03-31T23h30", "no_show", std::nullopt, "sent"));
  add_session(jean, row("2025-02-28T12h00", "cancelled", "invoiced", "failed"));
  add_session(zoe, row("2025-04-01T08h00", "completed", "paid", "sent"));
  const auto colon = add_session(jean, row("2025-03-15T10:00", "completed", "invoiced", std::nullopt));
  add_session(zoe, row("2025-03", "completed", "pending", std::nullopt));  // a bare month
  add_session(jean, row("2024-12-31T09h00", "completed", "pending", std::nullopt));
  const auto orphan = add_session(jean, row("2025-03-10T09h00", "completed", "pending", std::nullopt));
  exec("UPDATE session SET patient_id = NULL WHERE id = " + std::to_string(orphan));  // listed nowhere
  // Gives the paid and remote filters a row to find; without it they would compare zero with zero.
  exec("UPDATE session SET payment_status = 'paid', modality = 'remote' WHERE id = " + std::to_string(end_of_march));

  auto q = [](auto patch) {
    SessionListQuery query;
    patch(query);
    return query;
  };
  // The bounds differ by the months they cut: both in one month, in different months with whole
  // ones between, reversed, or with one side open. Texts that are no full date are taken as well;
  // they have to select the same rows for the total as for the ids.
  const std::pair<const char*, SessionListQuery> queries[] = {
      {"everything", SessionListQuery{}},
      {"status", q([](SessionListQuery& x) { x.status = "completed"; })},
      {"unpaid", q([](SessionListQuery& x) { x.payment_status = "unpaid"; })},
      {"paid", q([](SessionListQuery& x) { x.payment_status = "paid"; })},
      {"pending takes NULL", q([](SessionListQuery& x) { x.billing_status = "pending"; })},
      {"not sent", q([](SessionListQuery& x) { x.email_status = "not_sent"; })},
      {"modality", q([](SessionListQuery& x) { x.modality = "remote"; })},
      {"one month, both bounds in it", q([](SessionListQuery& x) {
         x.date_from = "2025-03-01";
         x.date_to = "2025-03-31T23:59:59.999Z";
       })},
      {"one day of a month", q([](SessionListQuery& x) {
         x.date_from = "2025-03-15T00:00:00.000Z";
         x.date_to = "2025-03-15";
       })},
      {"bounds in two months", q([](SessionListQuery& x) {
         x.date_from = "2025-02-28";
         x.date_to = "2025-04-01";
       })},
      {"bounds months apart, whole months between", q([](SessionListQuery& x) {
         // December and April are cut; January, February and March lie whole between them.
         x.date_from = "2024-12-31";
         x.date_to = "2025-04-30";
       })},
      {"from after to", q([](SessionListQuery& x) {
         x.date_from = "2025-04-01";
         x.date_to = "2025-03-01";
       })},
      {"from only, cutting a month", q([](SessionListQuery& x) { x.date_from = "2025-03-02"; })},
      {"to only, cutting a month", q([](SessionListQuery& x) { x.date_to = "2025-03-30"; })},
      {"a bare month bound", q([](SessionListQuery& x) { x.date_to = "2025-03"; })},
      {"a bound that is no month", q([](SessionListQuery& x) { x.date_from = "2025-3-1"; })},
      {"a bare year bound", q([](SessionListQuery& x) { x.date_to = "2025"; })},
      {"states and bounds", q([](SessionListQuery& x) {
         x.status = "completed";
         x.billing_status = "pending";
         x.date_from = "2025-03-01";
       })},
      {"patient", q([&](SessionListQuery& x) { x.patient_id = jean; })},
      {"search", q([](SessionListQuery& x) { x.search = "zoe"; })},
  };
  // A fatal assertion inside a lambda leaves the lambda alone, so the test goes on with the next
  // write; the label says which write came before the check.
  auto check_all = [&](const char* after) {
    for (const auto& [name, base] : queries) {
      SessionListQuery query = base;
      query.page_size = 100;
      const auto ids = sessions::list_session_ids(*db_, query, clock_);
      const auto page = sessions::list_sessions(*db_, query, clock_);
      ASSERT_TRUE(ids) << name << ": " << ids.error().message();
      ASSERT_TRUE(page) << name << ": " << page.error().message();
      EXPECT_EQ(page.value().total, ids.value().size()) << name << ", after " << after;
      EXPECT_EQ(ids_of(page.value()), ids.value()) << name << ", after " << after;  // one page holds them all
    }
  };
  check_all("the rows were written");
  EXPECT_EQ(sessions::list_sessions(*db_, SessionListQuery{}, clock_).value().total, 7u);

  // The service's own writes, and changes of every counted column one at a time.
  auto created = sessions::create_session(*db_, booking(zoe, "2025-03-20T14h00"), clock_);
  ASSERT_TRUE(created) << created.error().message();
  check_all("a booking");
  // The changes pile up from entry to entry; that does no harm, as check_all compares with the
  // rows as they stand and not with fixed numbers. Taking a patient away removes a session from
  // the list, giving one back adds it, and the last entry has no WHERE, so one statement changes
  // many rows.
  const std::pair<const char*, std::string> updates[] = {
      {"a start moved to another month",
       "date_start = '2025-04-02T09h00' WHERE id = " + std::to_string(first_of_march)},
      {"a start moved within its month", "date_start = '2025-03-16T10:00' WHERE id = " + std::to_string(colon)},
      {"a status", "status = 'cancelled' WHERE id = " + std::to_string(colon)},
      {"a payment", "payment_status = 'unpaid' WHERE id = " + std::to_string(end_of_march)},
      {"a billing state to NULL", "billing_status = NULL WHERE id = " + std::to_string(first_of_march)},
      {"an e-mail state", "email_status = 'sent' WHERE id = " + std::to_string(colon)},
      {"a modality", "modality = 'remote' WHERE id = " + std::to_string(first_of_march)},
      {"a patient removed", "patient_id = NULL WHERE id = " + std::to_string(colon)},
      {"a patient given back", "patient_id = " + std::to_string(zoe) + " WHERE id = " + std::to_string(orphan)},
      {"a patient changed", "patient_id = " + std::to_string(zoe) + " WHERE id = " + std::to_string(first_of_march)},
      {"every row at once", "payment_status = 'unpaid'"},
  };
  for (const auto& [name, set] : updates) {
    exec("UPDATE session SET " + set);
    check_all(name);
  }
  exec("DELETE FROM session WHERE id = " + std::to_string(end_of_march));
  check_all("a deletion");
  // Compared as text: this takes the starts of 28 February 2025 and 31 December 2024 and also the
  // bare 2025-03, which sorts before the longer 2025-03-10. The row first put on 1 March has moved
  // to April and stays.
  exec("DELETE FROM session WHERE date_start < '2025-03-10'");
  check_all("a deletion of several");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_list_count WHERE n <= 0"), 0);  // emptied rows go

  // A missing trigger (the session table rebuilt) makes the counts again at the next opening.
  exec("DROP TRIGGER session_list_count_insert");
  // With the trigger gone this insert is not counted, so the kept counts are now one short.
  add_session(jean, row("2025-03-05T09h00", "completed", "pending", std::nullopt));
  {
    auto c = db_->connection();
    // Has to notice the missing trigger and rebuild both the counts and the trigger: the
    // comparison that follows shows the former, the look into sqlite_master the latter.
    db::ensure_session_list_counts(*c);
  }
  check_all("the counts were made again");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'session_list_count_insert'"), 1);
}

// The plans that keep the total's cost flat: one pass over the kept counts, and for each month a
// bound cuts a range of the list index, never a pass over the sessions.
TEST_F(SessionList, TotalReadsTheKeptCountsAndOnlyTheMonthsABoundCuts) {
  // Explains the statement that session_count_statement builds, with its own parameters bound in
  // order from index 1. Column 3 of EXPLAIN QUERY PLAN holds the readable detail of each step.
  auto plan_of = [&](const SessionListQuery& query) {
    auto builder = sessions::session_list_builder(query, clock_);
    EXPECT_TRUE(builder);
    const auto statement = sessions::session_count_statement(builder.value());
    auto c = db_->connection();
    auto st = c->prepare("EXPLAIN QUERY PLAN " + statement.sql);
    int index = 1;
    for (const auto& p : statement.params) {
      if (const auto* t = std::get_if<std::string>(&p)) {
        st.bind(index++, std::string_view(*t));
      } else {
        st.bind(index++, std::get<std::int64_t>(p));
      }
    }
    std::vector<std::string> lines;
    while (st.step()) lines.push_back(st.column_text(3));
    return lines;
  };
  // Counts the lines instead of looking for one, as a second pass or a second range is just what
  // has to be noticed.
  auto count_of = [](const std::vector<std::string>& lines, const std::string& what) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(what) != std::string::npos; });
  };
  struct Case {
    const char* name;
    SessionListQuery query;
    long cut_months;
  };
  SessionListQuery states;
  states.status = "completed";
  states.billing_status = "pending";
  SessionListQuery one_month = states;
  // Both bounds cut the same month, March 2025, so one range is enough: reading it once for each
  // bound would count its sessions twice.
  one_month.date_from = "2025-03-02";
  one_month.date_to = "2025-03-20";
  SessionListQuery two_months = states;
  // November 2024 and March 2025 are cut, one range each; December to February come from the kept
  // counts.
  two_months.date_from = "2024-11-02";
  two_months.date_to = "2025-03-20T23:59:59.999Z";
  const Case cases[] = {{"no filter", SessionListQuery{}, 0},
                        {"states", states, 0},
                        {"both bounds in one month", one_month, 1},
                        {"bounds in two months", two_months, 2}};
  for (const auto& c : cases) {
    const auto lines = plan_of(c.query);
    std::string shown;
    for (const auto& l : lines) shown += l + "\n";
    // The match is by substring, so a scan of the session table, shown as s or by its full name,
    // would raise this above 1.
    EXPECT_EQ(count_of(lines, "SCAN s"), 1) << c.name << ":\n" << shown;  // the kept counts, read whole
    // A covering index answers without visiting the table rows, and the two limits in the text
    // show a bounded range. The wording is SQLite's own, so a change to the index's name or
    // leading column breaks this match.
    EXPECT_EQ(count_of(lines, "SEARCH s USING COVERING INDEX idx_session_list_order (date_start>? AND date_start<?)"),
              c.cut_months)
        << c.name << ":\n"
        << shown;
  }
}

TEST_F(SessionList, RemainingQuotaCountsTheLocalYearOfTheClock) {
  // A quota of one, so a single invoiced or paid session of the year uses it up; the pending
  // session below takes nothing from it.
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
  // The filter is about the patient, not the session: while a slot is left, all of the patient's
  // sessions are listed, the invoiced one too, and once it is used none are.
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
  // The missing part is read as empty text, but the joining space stays. In SQL, a NULL in a plain
  // concatenation would make the whole name NULL.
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
  // Left NULL to show that the profile returns it as absent, while the list's filter counts such a
  // session as pending.
  row.billing_status = std::nullopt;
  const auto id = add_session(patient, row);
  auto profile = sessions::get_session_profile(*db_, id);
  ASSERT_TRUE(profile) << profile.error().message();
  EXPECT_EQ(profile.value().patient_display_name, "Joanna Martin");
  EXPECT_EQ(profile.value().tariff_label, "T6000");
  EXPECT_EQ(profile.value().billing_status, std::nullopt);
  EXPECT_EQ(profile.value().email_status, std::nullopt);

  // A preferred first name replaces the first name, and a patient marked as deleted still gives
  // its name to the profile.
  exec("UPDATE patient SET preferred_first_name = 'Jo', deleted_at = 'then' WHERE id = " + std::to_string(patient));
  {
    auto c = db_->connection();
    // Enforcement is a setting of the connection; it is switched off so that a tariff still named
    // by a session can be deleted, and on again before the handle goes out of scope.
    c->exec("PRAGMA foreign_keys = OFF");
    c->exec("DELETE FROM tariff WHERE id = " + std::to_string(tariff));
    c->exec("PRAGMA foreign_keys = ON");
  }
  profile = sessions::get_session_profile(*db_, id);
  ASSERT_TRUE(profile) << profile.error().message();
  EXPECT_EQ(profile.value().patient_display_name, "Jo Martin");
  // The id remains though its row is gone, and only the label is absent: the tariff must not be
  // required for the session to be read.
  EXPECT_EQ(profile.value().tariff_id, tariff);
  EXPECT_EQ(profile.value().tariff_label, std::nullopt);
  EXPECT_TRUE(sessions::get_session(*db_, id));

  const auto missing = sessions::get_session_profile(*db_, 42424);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "session not found: 42424");
}

TEST_F(SessionList, AmountsReadAsStored) {
  const auto id = add_session(add_patient(), Row{});
  // The session has no tariff_id, so the amount and the currency can only come from its own
  // columns.
  exec("UPDATE session SET tariff_amount = 50, tariff_amount_minor = 5000, currency = 'CHF' WHERE id = " +
       std::to_string(id));
  const auto detail = sessions::get_session(*db_, id);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail.value().tariff_amount, 50.0);
  EXPECT_EQ(detail.value().currency, "CHF");
  // A NULL modality fails the read as a database error instead of being replaced by a default, as
  // a NULL payment status is in the list.
  exec("UPDATE session SET modality = NULL WHERE id = " + std::to_string(id));
  const auto broken = sessions::get_session(*db_, id);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), services::ServiceError::Kind::Database);
}

// A session stored without a payment status is unpaid: the list shows it so, as its "unpaid" filter
// takes it, in the page and in the agenda's range read alike, instead of failing the whole list.
TEST_F(SessionList, ASessionWithoutPaymentStatusIsListedUnpaid) {
  const auto patient = add_patient();
  const auto bare = add_session(patient, Row{"2025-05-01T09h00"});
  const auto paid = add_session(patient, Row{"2025-05-02T09h00"});
  exec("UPDATE session SET payment_status = NULL WHERE id = " + std::to_string(bare));
  exec("UPDATE session SET payment_status = 'paid' WHERE id = " + std::to_string(paid));
  SessionListQuery q;
  q.sort_order = "asc";
  auto r = sessions::list_sessions(*db_, q, clock_);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(ids_of(r.value()), (std::vector<std::int64_t>{bare, paid}));
  EXPECT_EQ(r.value().items[0].payment_status, "unpaid");
  EXPECT_EQ(r.value().items[1].payment_status, "paid");
  q.payment_status = "unpaid";
  r = sessions::list_sessions(*db_, q, clock_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(ids_of(r.value()), std::vector<std::int64_t>{bare});
  q.payment_status = std::nullopt;
  q.patient_id = patient;  // the page read through the patient's rows
  r = sessions::list_sessions(*db_, q, clock_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r.value().items.at(0).payment_status, "unpaid");
  const auto range = sessions::list_sessions_in_range(*db_, "2025-05-01", "2025-05-02");
  ASSERT_TRUE(range) << range.error().message();
  ASSERT_EQ(range.value().size(), 2u);
  EXPECT_EQ(range.value()[0].payment_status, "unpaid");
  EXPECT_EQ(range.value()[1].payment_status, "paid");
  // The other required columns still fail the read, naming the field.
  exec("UPDATE session SET status = NULL WHERE id = " + std::to_string(paid));
  r = sessions::list_sessions(*db_, SessionListQuery{}, clock_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("name: status"), std::string::npos) << r.error().message();
}

// A busy month is read whole (the list pages stop at 100), the days around it are left out, and
// both bounds count.
TEST_F(SessionList, RangeReadKeepsEverySessionOfABusyMonth) {
  const auto patient = add_patient("Jean", "Dupont");
  std::vector<std::int64_t> june;
  for (int i = 0; i < 250; ++i) {
    // Spreads the rows so that no two share a start: i = 31 gives day 2, hour 9 and 45 minutes,
    // 2025-06-02T09h45. Days 1 to 10 get nine sessions and the other twenty get eight, 250 in all,
    // which is where the 9 expected for 1 June comes from.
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
  // Both lists are sorted by id to compare which sessions came back; the order by start is checked
  // apart, on the result itself.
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
    // Both days of a range are included, so a range from one day to itself is valid; 31 May to 1
    // July adds the two neighbours to the 250.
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
  // The range read is stricter than the list's bounds, which accept a timestamp or a bare month. A
  // reversed range is blamed on its second bound.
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
