// The dashboard reads its unpaid count from counts kept by triggers and its week from a range of
// the start's index. Each figure must stay the one the plain statements over every session give,
// whatever is written, moved or deleted; and neither may read every session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/migration.h"
#include "services/session_stats/session_stats.h"
#include "session_stats/stats_fixture.h"

namespace {

namespace stats = tolvarek_desktop::services::session_stats;
namespace db = tolvarek_desktop::db;
using tolvarek_test::StatsFixture;
using tolvarek_test::StatsSessionRow;

// Noon on the first day of the week below, so one day holds sessions before, at and after "now".
// That week runs into the next year, and both of its ends are included.
constexpr std::string_view kNow = "2026-12-28 12:00:00";
constexpr std::string_view kWeekStart = "2026-12-28";
constexpr std::string_view kWeekEnd = "2027-01-03";

// Holds the dashboard's figures against plain counts over the same database: a test writes
// something, then calls check, which compares both figures at several moments and weeks.
class DashboardCounts : public StatsFixture {
 protected:
  void exec(const std::string& sql) { conn().exec(sql); }

  // Returns the first column of the first row. Parameters are bound from 1 in the order given; one
  // that the statement names twice, such as ?1, is bound once.
  std::int64_t scalar(const std::string& sql, std::initializer_list<std::string_view> params = {}) {
    auto st = conn().prepare(sql);
    int index = 1;
    for (std::string_view p : params) st.bind(index++, p);
    EXPECT_TRUE(st.step()) << sql;
    return st.column_int64(0);
  }

  // The figures as the statements over every session give them.
  std::int64_t plain_unpaid(std::string_view now) {
    // Built from the service's own SQL for an unpaid session, so it shows when the kept counts
    // drift from that rule, not whether the rule itself is right.
    return scalar("SELECT " + stats::unpaid_count_sql(1) + "\n" + std::string(stats::kRevenueRows), {now});
  }
  std::int64_t plain_week(std::string_view from, std::string_view to) {
    // date() drops the time of day, so a start at 23h59 on the last day still falls within the
    // upper bound.
    const std::string date = "date(" + std::string(stats::SESSION_DATETIME_SQL) + ")";
    // No filter on status or patient: cancelled sessions and those of deleted patients count in
    // the week too.
    return scalar("SELECT COUNT(*) FROM session s WHERE " + date + " >= ?1 AND " + date + " <= ?2", {from, to});
  }

  // Both figures against the plain ones, at several moments and weeks around the fixtures'.
  void check(const std::string& after) {
    // Time passing writes nothing, so no trigger runs when a session becomes due; the figure must
    // still follow "now". The session at 12:00 is ahead at 11:59:59 and due one second later, and
    // at the start of 2026 every December session is still ahead.
    for (std::string_view now : {kNow, std::string_view("2026-12-28 11:59:59"), std::string_view("2026-12-31 23:59:59"),
                                 std::string_view("2027-01-10 08:00:00"), std::string_view("2026-01-01 00:00:00")}) {
      const auto shown = stats::query_dashboard_stats(conn(), kWeekStart, kWeekEnd, now, {});
      EXPECT_EQ(static_cast<std::int64_t>(shown.unpaid_sessions), plain_unpaid(now)) << after << ", now " << now;
    }
    // The two weeks around the end of February 2027 are there for the start written 2027-02-31:
    // wherever date() puts it, the dashboard must put it too. The last week takes the start at
    // hour 24 of 27 December.
    const std::pair<std::string_view, std::string_view> weeks[] = {{kWeekStart, kWeekEnd},
                                                                   {"2027-02-22", "2027-02-28"},
                                                                   {"2027-03-01", "2027-03-07"},
                                                                   {"2026-12-21", "2026-12-27"}};
    for (const auto& [from, to] : weeks) {
      const auto shown = stats::query_dashboard_stats(conn(), from, to, kNow, {});
      EXPECT_EQ(static_cast<std::int64_t>(shown.sessions_this_week), plain_week(from, to))
          << after << ", week of " << from;
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_stats_count WHERE n <= 0"), 0) << after;  // emptied groups go
  }

  // Sets no amount of its own, so such a session has only its tariff's to go by; a test that needs
  // a billed or copied amount sets it on the result. An absent payment status is passed on as
  // absent.
  StatsSessionRow row(std::int64_t patient, std::string start, std::string status, std::optional<std::string> paid,
                      std::optional<std::int64_t> tariff_id) {
    StatsSessionRow r;
    r.patient_id = patient;
    r.date_start = std::move(start);
    r.status = std::move(status);
    r.payment_status = std::move(paid);
    r.tariff_id = tariff_id;
    return r;
  }
};

TEST_F(DashboardCounts, StayThePlainFiguresThroughEveryWrite) {
  const auto anna = patient();
  const auto bruno = patient();
  const auto gone = patient(true);
  const auto standard = tariff("Séance", 6000);
  const auto no_fee = tariff("Annulation", 0, "EUR", true, true);
  const auto late = tariff("Annulation tardive", 3000, "EUR", false, true);

  // Every status and payment, amounts of their own or only their tariff's, every start form.
  std::vector<std::int64_t> ids;
  const auto add = [&](StatsSessionRow r) {
    ids.push_back(session(r));
    return ids.back();
  };
  const auto held = add(row(anna, "2026-12-02T10h00", "completed", "unpaid", standard));
  const auto colon = add(row(anna, "2026-12-28T12:00", "completed", std::nullopt, standard));  // at "now" itself
  const auto later_today = add(row(anna, "2026-12-28T15h00", "completed", "unpaid", standard));
  const auto next_week = add(row(bruno, "2027-01-04T09h00", "no_show", "unpaid", late));
  add(row(bruno, "2027-01-03T23h59", "cancelled", "unpaid", late));      // the week's last minute
  add(row(bruno, "2026-12-28T00h00", "to_do", "unpaid", standard));      // the week's first
  add(row(bruno, "2026-12-27T24h00", "completed", "unpaid", standard));  // hour 24, the day before
  add(row(bruno, "2027-02-31T10h00", "completed", "unpaid", standard));  // past the month's end
  add(row(anna, "2026-12-05T10h00", "no_show", "unpaid", no_fee));
  add(row(anna, "2026-12-06T10h00", "cancelled", "paid", late));
  const auto unreadable = add(row(anna, "bientôt", "completed", "unpaid", standard));
  // One row is reused for three sessions without a tariff: billed 4500, then billed 0, then not
  // billed but with a copied amount of 5000. Each add stores the row as it is at that moment.
  auto own = row(bruno, "2026-12-07T10h00", "completed", "unpaid", std::nullopt);
  own.billed_minor = 4500;
  const auto billed = add(own);
  own.billed_minor = 0;
  const auto free = add(own);
  own.billed_minor.reset();
  own.tariff_minor = 5000;
  add(own);
  add(row(bruno, "2026-12-08T10h00", "completed", "unpaid", std::nullopt));  // no amount at all
  add(row(gone, "2026-12-09T10h00", "completed", "unpaid", standard));
  const auto orphan = add(row(anna, "2026-12-10T10h00", "completed", "unpaid", standard));
  // Leaves a session that belongs to no patient; a later write gives it one.
  exec("UPDATE session SET patient_id = NULL WHERE id = " + std::to_string(orphan));
  check("the rows were written");

  const auto id = [](std::int64_t v) { return std::to_string(v); };
  // The writes build on each other, so their order matters. The session billed 0 first loses that
  // amount and is left with none, then gets a copied 7000; anna is soft-deleted before her
  // deletion date is changed, which must not count her out twice. The last delete compares starts
  // as text and takes two sessions, those of 2 and 5 December.
  const std::pair<const char*, std::string> writes[] = {
      {"a tariff's amount to 0", "UPDATE tariff SET amount_minor = 0 WHERE id = " + id(standard)},
      {"a tariff's amount back", "UPDATE tariff SET amount_minor = 6000 WHERE id = " + id(standard)},
      {"a payment", "UPDATE session SET payment_status = 'paid' WHERE id = " + id(held)},
      {"a payment to NULL", "UPDATE session SET payment_status = NULL WHERE id = " + id(held)},
      {"a status", "UPDATE session SET status = 'no_show' WHERE id = " + id(later_today)},
      {"a start moved back", "UPDATE session SET date_start = '2026-12-20T10h00' WHERE id = " + id(next_week)},
      {"a start made unreadable", "UPDATE session SET date_start = 'plus tard' WHERE id = " + id(colon)},
      {"a start made readable", "UPDATE session SET date_start = '2026-12-29T10h00' WHERE id = " + id(unreadable)},
      {"a billed amount to 0", "UPDATE session SET billed_amount_minor = 0 WHERE id = " + id(billed)},
      {"a billed amount removed", "UPDATE session SET billed_amount_minor = NULL WHERE id = " + id(free)},
      {"a copied amount", "UPDATE session SET tariff_amount_minor = 7000 WHERE id = " + id(free)},
      {"a tariff given", "UPDATE session SET tariff_id = " + id(late) + " WHERE id = " + id(billed)},
      {"a patient given back", "UPDATE session SET patient_id = " + id(bruno) + " WHERE id = " + id(orphan)},
      {"a patient changed to a deleted one", "UPDATE session SET patient_id = " + id(gone) + " WHERE id = " + id(held)},
      {"a patient soft-deleted", "UPDATE patient SET deleted_at = '2026-12-01T00:00:00+00:00' WHERE id = " + id(anna)},
      {"a deletion date changed", "UPDATE patient SET deleted_at = '2026-12-02T00:00:00+00:00' WHERE id = " + id(anna)},
      {"a patient restored", "UPDATE patient SET deleted_at = NULL WHERE id = " + id(gone)},
      {"every row at once", "UPDATE session SET payment_status = 'unpaid'"},
      {"a session deleted", "DELETE FROM session WHERE id = " + id(later_today)},
      {"several deleted", "DELETE FROM session WHERE date_start < '2026-12-06'"},
  };
  for (const auto& [name, sql] : writes) {
    exec(sql);
    // Checked after each write, so a failure names the first one that made the figures differ.
    check(name);
  }

  // A patient deleted while sessions still name it (foreign keys off, as an old vault may be).
  exec("PRAGMA foreign_keys = OFF");
  exec("DELETE FROM patient WHERE id = " + id(bruno));
  exec("PRAGMA foreign_keys = ON");
  check("a patient deleted under its sessions");

  // A missing trigger (the patient table rebuilt) makes the counts again at the next opening.
  exec("DROP TRIGGER session_stats_count_patient_update");
  // With its trigger gone, this restore leaves the counts stale on purpose. There is no check
  // until the next call has made them again.
  exec("UPDATE patient SET deleted_at = NULL WHERE id = " + id(anna));
  db::ensure_session_stats_counts(conn());
  check("the counts were made again");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'session_stats_count_patient_update'"), 1);
  // Having the trigger back by name is not enough: this write shows that it also keeps the counts
  // right.
  exec("UPDATE patient SET deleted_at = '2026-12-03T00:00:00+00:00' WHERE id = " + id(anna));
  check("after the rebuild");
}

// The plans that keep the dashboard flat: the kept groups, and ranges of the start's index;
// never a pass over the sessions.
TEST_F(DashboardCounts, NoStatementReadsEverySession) {
  // The dashboard's own statements, not copies, so a change to one of them is tested here as well.
  const auto& sql = stats::dashboard_sql();
  struct Case {
    const char* name;
    const std::string* statement;
    std::vector<std::string_view> params;
  };
  for (const auto& c : {Case{"week", &sql.week, {kWeekStart, kWeekEnd}}, Case{"kept", &sql.kept, {}},
                        Case{"ahead", &sql.ahead, {kNow}}}) {
    // SQLite only describes how it would run the statement, so the result does not depend on how
    // many sessions exist. The parameters are bound as in real use.
    auto st = conn().prepare("EXPLAIN QUERY PLAN " + *c.statement);
    int index = 1;
    for (std::string_view p : c.params) st.bind(index++, p);
    // Column 3 of a plan row is its readable detail; each goes on a line of its own, which the
    // searches below rely on.
    std::string plan;
    while (st.step()) plan += st.column_text(3) + "\n";
    RecordProperty(std::string("plan_") + c.name, plan);  // in the XML report (--gtest_output=xml)
    // The line end is part of the text searched for, so it matches a bare pass over the table and
    // not a step that goes on to name an index. The searches go by the aliases s and p: if a
    // statement renames them, these must follow.
    EXPECT_EQ(plan.find("SCAN s\n"), std::string::npos) << *c.statement << "\n" << plan;
    EXPECT_EQ(plan.find("SCAN p\n"), std::string::npos) << *c.statement << "\n" << plan;
    // The statement without parameters has no range of starts to look up, so only the other two
    // must search the sessions through an index.
    if (!c.params.empty()) {
      EXPECT_NE(plan.find("SEARCH s USING "), std::string::npos) << plan;
    }
  }
}

}  // namespace
