/*
 * Runs the statistics commands through a dispatcher, with JSON arguments and JSON replies, on a
 * freshly migrated vault. Tests insert rows with the fixture's helpers, then compare what call()
 * returns with exact values or exact error objects. A shared table of the commands that take a
 * period lets one set of date checks run over each of them. Together the tests fix which refusal
 * wins when several apply: a locked vault before bad dates, the main dates before the granularity,
 * and the granularity before the comparison dates.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/search/search_index.h"
#include "session_stats/stats_fixture.h"
#include "support/log_capture.h"

namespace {

using tolvarek_test::LogCapture;
using tolvarek_test::StatsFixture;
using tolvarek_test::StatsSessionRow;

class StatsCommands : public StatsFixture {
 protected:
  // The test's own lease is dropped first, so no connection is out when the state locks.
  // Afterwards the row helpers must not be called, because conn() would dereference an empty
  // optional.
  void lock_vault() {
    conn_.reset();
    state_->lock();
  }
};

// A validation error as JSON: one key for the kind of error, with the message as its value.
// Comparing a reply with it therefore checks the kind and the exact wording together.
nlohmann::json validation(const std::string& message) { return {{"ValidationError", message}}; }

// Every command with a period, with the other arguments it needs to pass.
struct PeriodCommand {
  std::string name;
  // Only get_revenue_buckets needs an entry here, because it is refused when granularity is
  // missing.
  nlohmann::json extra;
  // True when a dateFrom later than dateTo is refused; when false, the command still answers
  // successfully.
  bool checks_order;
};
const std::vector<PeriodCommand>& period_commands() {
  static const std::vector<PeriodCommand> commands = {
      {"get_financial_summary", nlohmann::json::object(), true},
      {"get_revenue_by_tariff", nlohmann::json::object(), true},
      {"get_revenue_buckets", {{"granularity", "month"}}, true},
      {"get_patient_flow", nlohmann::json::object(), true},
      {"get_patient_engagement", nlohmann::json::object(), false},
      {"get_therapy_duration_stats", nlohmann::json::object(), false},
      {"get_session_status_stats", nlohmann::json::object(), false},
      {"get_session_modality_stats", nlohmann::json::object(), false},
  };
  return commands;
}

nlohmann::json with_period(const PeriodCommand& c, const nlohmann::json& from, const nlohmann::json& to) {
  // Works on a copy, so the shared table entry keeps its original arguments for the next call.
  nlohmann::json args = c.extra;
  args["dateFrom"] = from;
  args["dateTo"] = to;
  return args;
}

}  // namespace

TEST_F(StatsCommands, DatesMustBeExactCalendarDates) {
  // Each text breaks the format in its own way: missing zero padding, a day or month that does not
  // exist (2024 is a leap year, but February still ends on the 29th), another order, nothing at
  // all, a time part, or trailing text that trimming blanks cannot remove.
  const std::vector<std::string> refused = {"2024-3-1",   "2024-02-30",       "01/03/2024",  "",
                                            "2024-13-01", "2024-03-01T10:00", "2024-03-01 x"};
  for (const auto& c : period_commands()) {
    for (const auto& bad : refused) {
      auto from = call(c.name, with_period(c, bad, "2024-03-31"));
      EXPECT_FALSE(from.ok) << c.name << " " << bad;
      EXPECT_EQ(from.value, validation("date_from must be YYYY-MM-DD")) << c.name << " '" << bad << "'";
      // The start is valid here, so the error has to name date_to.
      auto to = call(c.name, with_period(c, "2024-03-01", bad));
      EXPECT_EQ(to.value, validation("date_to must be YYYY-MM-DD")) << c.name << " '" << bad << "'";
    }
    // Blanks around a date are trimmed; both bad, the first is named.
    auto padded = call(c.name, with_period(c, " 2024-03-01 ", "\t2024-03-31\n"));
    EXPECT_TRUE(padded.ok) << c.name << " " << padded.value.dump();
    auto both = call(c.name, with_period(c, "x", "y"));
    EXPECT_EQ(both.value, validation("date_from must be YYYY-MM-DD")) << c.name;
  }
}

TEST_F(StatsCommands, PaddedDatesSelectTheSameSessionsAsPlainOnes) {
  const auto p = patient();
  // One session on the first day, one inside the period and one on the last day, so a bound
  // shifted by the padding could change the figures.
  session({.patient_id = p, .date_start = "2024-03-01T10h00", .billed_minor = 5000});
  session({.patient_id = p, .date_start = "2024-03-15T10h00"});
  session({.patient_id = p, .date_start = "2024-03-31T18h00", .status = "to_do"});
  for (const auto& c : period_commands()) {
    const auto plain = call(c.name, with_period(c, "2024-03-01", "2024-03-31"));
    const auto padded = call(c.name, with_period(c, " 2024-03-01 ", " 2024-03-31\t"));
    // Two identical error replies would satisfy the equality below, so both calls must have
    // succeeded first.
    ASSERT_TRUE(plain.ok && padded.ok) << c.name;
    EXPECT_EQ(padded.value, plain.value) << c.name;
    // The same month of 2020 has no sessions. Without this check, a command that ignored its dates
    // would pass the comparison above.
    EXPECT_NE(plain.value, call(c.name, with_period(c, "2020-03-01", "2020-03-31")).value) << c.name;
  }
}

TEST_F(StatsCommands, OnlySomeCommandsCheckTheOrderOfTheDates) {
  for (const auto& c : period_commands()) {
    auto reversed = call(c.name, with_period(c, "2024-03-02", "2024-03-01"));
    if (c.checks_order) {
      EXPECT_EQ(reversed.value, validation("[date_from] must be before or equal to date_to")) << c.name;
    } else {
      EXPECT_TRUE(reversed.ok) << c.name << " " << reversed.value.dump();
    }
    // Both bounds may name the same day: the order check refuses only a start strictly after the
    // end.
    auto same_day = call(c.name, with_period(c, "2024-03-01", "2024-03-01"));
    EXPECT_TRUE(same_day.ok) << c.name << " " << same_day.value.dump();
  }
  // Reversed dates give empty figures where they are not refused.
  auto engagement = call("get_patient_engagement", {{"dateFrom", "2024-03-02"}, {"dateTo", "2024-03-01"}});
  EXPECT_EQ(engagement.value.at("total_patients"), 0);
  auto therapy = call("get_therapy_duration_stats", {{"dateFrom", "2024-03-02"}, {"dateTo", "2024-03-01"}});
  EXPECT_EQ(therapy.value.at("sample_size"), 0);
}

TEST_F(StatsCommands, ComparisonDatesAndGranularity) {
  // A comparison date is validated even when it comes alone, without its other bound or any main
  // date.
  auto bad_comparison = call("get_financial_summary", {{"comparisonFrom", "2024-02-30"}});
  EXPECT_EQ(bad_comparison.value, validation("comparison_from must be YYYY-MM-DD"));
  // Granularity is checked before the comparison, so an error about comparison_to also shows that
  // "year" is an accepted granularity.
  auto bad_comparison_to = call("get_revenue_buckets", {{"granularity", "year"}, {"comparisonTo", "2024/01/01"}});
  EXPECT_EQ(bad_comparison_to.value, validation("comparison_to must be YYYY-MM-DD"));
  // The main dates are read first; a reversed comparison is nobody's business.
  auto first_wins = call("get_financial_summary", {{"dateFrom", "nope"}, {"comparisonTo", "nope"}});
  EXPECT_EQ(first_wins.value, validation("date_from must be YYYY-MM-DD"));
  auto reversed = call("get_financial_summary", {{"comparisonFrom", "2024-03-02"}, {"comparisonTo", "2024-03-01"}});
  EXPECT_TRUE(reversed.ok);

  struct Case {
    std::string granularity;
    bool ok;
  };
  // Surrounding blanks are trimmed, but the word itself must match exactly: " week " passes while
  // "Week" and "weekly" do not.
  for (const auto& c : std::vector<Case>{{"week", true},
                                         {" week ", true},
                                         {"semester", true},
                                         {"Week", false},
                                         {"weekly", false},
                                         {"", false},
                                         {"day", false}}) {
    auto r = call("get_revenue_buckets", {{"granularity", c.granularity}});
    EXPECT_EQ(r.ok, c.ok) << "'" << c.granularity << "'";
    if (!c.ok) {
      EXPECT_EQ(r.value, validation("granularity is invalid"));
    }
  }
  // Granularity comes after the main dates and before the comparison.
  EXPECT_EQ(call("get_revenue_buckets", {{"granularity", "Week"}, {"dateTo", "x"}}).value,
            validation("date_to must be YYYY-MM-DD"));
  // Both arguments are bad, and the reply names only the one that is read first.
  EXPECT_EQ(call("get_revenue_buckets", {{"granularity", "Week"}, {"comparisonFrom", "x"}}).value,
            validation("granularity is invalid"));
}

TEST_F(StatsCommands, ArgumentsOfTheWrongShapeAreRefusedBeforeTheCommand) {
  struct Case {
    std::string name;
    nlohmann::json args;
    std::string key;
  };
  // A missing key, a null and a number in place of text are covered. The dates of get_patient_flow
  // may be left out, yet a date that is given must still be a string.
  const std::vector<Case> cases = {
      {"get_session_status_stats", {{"dateTo", "2024-03-01"}}, "dateFrom"},
      {"get_session_modality_stats", {{"dateFrom", "2024-03-01"}, {"dateTo", nullptr}}, "dateTo"},
      {"get_patient_flow", {{"dateFrom", 20240301}}, "dateFrom"},
      {"get_revenue_buckets", nlohmann::json::object(), "granularity"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.name;
    // This refusal is a bare string, unlike the validation errors, which are objects keyed by
    // their kind.
    ASSERT_TRUE(r.value.is_string()) << r.value.dump();
    // rfind with position 0 can match only at the start, so this is a prefix test and the rest of
    // the message may vary.
    EXPECT_EQ(r.value.get<std::string>().rfind("invalid args `" + c.key + "` for command `" + c.name + "`", 0), 0u)
        << r.value.dump();
  }
}

TEST_F(StatsCommands, ALockedVaultAnswersFirst) {
  lock_vault();
  const nlohmann::json unauthorized = {{"Unauthorized", "[require_unlocked_database] unauthorized"}};
  for (const std::string name : {"get_dashboard_stats", "get_latest_activity_date", "get_no_show_stats"}) {
    EXPECT_EQ(call(name).value, unauthorized) << name;
  }
  for (const auto& c : period_commands()) {
    // With an open vault this start date gives a validation error, so "Unauthorized" shows that
    // the lock is checked before the dates.
    EXPECT_EQ(call(c.name, with_period(c, "bad", "2024-03-01")).value, unauthorized) << c.name;
  }
}

TEST_F(StatsCommands, RepliesAsThePageReadsThem) {
  // With no sessions the command succeeds and replies null; it is not an error.
  auto none = call("get_latest_activity_date");
  ASSERT_TRUE(none.ok);
  EXPECT_TRUE(none.value.is_null());

  const auto p = patient();
  const auto gone = patient(true);
  // Only the first two rows can supply the latest activity. The others are a to_do session, a
  // session of a deleted patient and a start that cannot be read, and although two of them carry
  // later dates, the expected reply is the March session with seconds added.
  session({.patient_id = p, .date_start = "2024-03-01T10:00"});
  session({.patient_id = p, .date_start = "2024-02-01T18h45"});
  session({.patient_id = p, .date_start = "2099-01-01T10h00", .status = "to_do"});
  session({.patient_id = gone, .date_start = "2030-01-01T10h00"});
  session({.patient_id = p, .date_start = "unreadable"});
  auto latest = call("get_latest_activity_date");
  ASSERT_TRUE(latest.ok);
  EXPECT_EQ(latest.value, "2024-03-01T10:00:00");

  // A null dateTo counts as absent here, whereas get_session_modality_stats refuses it.
  auto summary = call("get_financial_summary", {{"dateFrom", "2024-01-01"}, {"dateTo", nullptr}});
  ASSERT_TRUE(summary.ok);
  ASSERT_EQ(summary.value.size(), 1u);
  // One bound: all time. The unreadable start has no time, so it is never held.
  EXPECT_EQ(summary.value[0].at("session_count"), 2);
  EXPECT_TRUE(summary.value[0].at("comparison_total_revenue").is_null());

  auto flow = call("get_patient_flow", nlohmann::json::object());
  // The patient has two held sessions but is counted once, as new.
  EXPECT_EQ(flow.value, (nlohmann::json{{"new_patients", 1}, {"returning_patients", 0}}));

  auto dashboard = call("get_dashboard_stats");
  ASSERT_TRUE(dashboard.ok);
  // The soft-deleted patient is left out of the total.
  EXPECT_EQ(dashboard.value.at("total_patients"), 1);
  EXPECT_EQ(dashboard.value.at("indexing_ready"), false);  // no full-text index opened here
  EXPECT_EQ(dashboard.value.at("embeddings_ready"), false);

  // The unlock fills the full-text slot once its index is open; no chunk is embedded yet.
  auto opened = tolvarek_desktop::services::SearchIndex::open_or_create(*db_, state_->db_path);
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  tolvarek_test::set_search_index(*state_, opened.value());
  // Only the search index slot changed since the previous call, so only indexing_ready may flip.
  auto indexed = call("get_dashboard_stats");
  EXPECT_EQ(indexed.value.at("indexing_ready"), true);
  EXPECT_EQ(indexed.value.at("embeddings_ready"), false);

  auto no_show = call("get_no_show_stats");
  ASSERT_TRUE(no_show.ok);
  // at() throws on a missing key, so the reply must contain the key with an explicit null.
  EXPECT_TRUE(no_show.value.at("regional_average").is_null());
  // Only the type is checked, because the label depends on the current month and the clock is not
  // pinned here.
  EXPECT_TRUE(no_show.value.at("current").at("label").is_string());
}

TEST_F(StatsCommands, OnlyFailuresOfTheStatisticWriteAFailedLine) {
  const auto p = patient();
  // The row is written by SQL, so the unknown currency gets into the table and is refused only
  // when a statistic reads it.
  session({.patient_id = p, .date_start = "2024-03-01T10h00", .currency = "XYZ", .billed_minor = 100});
  LogCapture logs;
  // Collects one command's messages in log order. The space after the name keeps a command from
  // matching another whose name merely begins the same way.
  auto stats_lines = [&logs](const std::string& name) {
    std::vector<std::string> out;
    for (const auto& r : logs.records()) {
      if (r.target == "stats" && r.message.rfind(name + " ", 0) == 0) out.push_back(r.message);
    }
    return out;
  };

  // Reversed dates are refused after the started line. The refusal is logged once as a validation
  // error, and no failed line follows.
  EXPECT_FALSE(call("get_patient_flow", {{"dateFrom", "2024-03-02"}, {"dateTo", "2024-03-01"}}).ok);
  EXPECT_EQ(stats_lines("get_patient_flow"), std::vector<std::string>{"get_patient_flow started"});
  EXPECT_EQ(logs.with_message("validation error").size(), 1u);

  auto unknown = call("get_financial_summary");
  EXPECT_EQ(unknown.value, (nlohmann::json{{"Internal", "[session_stats] unknown currency: XYZ"}}));
  EXPECT_EQ(stats_lines("get_financial_summary"),
            (std::vector<std::string>{"get_financial_summary started", "get_financial_summary failed"}));
  const auto failed = logs.with_message("get_financial_summary failed");
  ASSERT_EQ(failed.size(), 1u);
  // The logged text carries an "Internal error: " prefix, while the JSON reply expresses the same
  // thing through its key.
  EXPECT_EQ(failed[0].field("error"), "Internal error: [session_stats] unknown currency: XYZ");

  // The XYZ session lies inside this period, but counting by status does not fail on its currency.
  EXPECT_TRUE(call("get_session_status_stats", {{"dateFrom", "2024-03-01"}, {"dateTo", "2024-03-31"}}).ok);
  const auto succeeded = logs.with_message("get_session_status_stats succeeded");
  ASSERT_EQ(succeeded.size(), 1u);
  EXPECT_EQ(succeeded[0].level, tolvarek_desktop::logging::Level::Debug);

  lock_vault();
  // With a locked vault the two commands log differently: get_dashboard_stats adds a failed line,
  // get_latest_activity_date stops after started.
  call("get_dashboard_stats");
  call("get_latest_activity_date");
  EXPECT_EQ(stats_lines("get_dashboard_stats"),
            (std::vector<std::string>{"get_dashboard_stats started", "get_dashboard_stats failed"}));
  EXPECT_EQ(stats_lines("get_latest_activity_date"), std::vector<std::string>{"get_latest_activity_date started"});
}
