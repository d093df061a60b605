// The money statistics: the financial summary, the revenue buckets and the revenue by tariff.
#include <charconv>
#include <map>
#include <string>
#include <utility>

#include "database/row_reads.h"
#include "services/session_stats/session_stats.h"

namespace tolvarek_desktop::services::session_stats {

namespace {

using tolvarek_types::FinancialSummary;
using tolvarek_types::RevenueBucket;
using tolvarek_types::RevenueByTariff;

// Minor units of each revenue figure of one group, as read.
struct RevenueMinor {
  // Kept as an integer sum so that adding sessions loses nothing; only the final division by
  // `currency_scale` makes it decimal.
  std::int64_t revenue = 0;
  // Held sessions of the group as of `now`, so it can be 0 while `revenue` is not.
  std::uint64_t count = 0;
};

// Without a period the text is empty and the statement covers all time. The parameter number given
// here must be the one later passed to `bind_period`.
std::string optional_period(const StatsPeriod& period) { return period.applies() ? period_condition(1) : ""; }

// The period takes parameters 1 and 2 (left unbound without a period), "now" the third.
constexpr int kNowParam = 3;

// The default tariff that prices lost revenue when a session has no amount of its own: the
// consultation default before the cancellation one, whichever SQLite meets first otherwise.
constexpr std::string_view kDefaultTariffCte =
    "WITH default_tariff AS (\n"
    "SELECT currency, amount_minor FROM tariff WHERE is_default = 1 ORDER BY is_cancellation ASC, id ASC LIMIT 1\n"
    ")\n";

// Lost revenue prices a session without any amount at the default tariff of its currency.
std::string lost_minor_sql(std::string_view condition) {
  // The CTE holds at most one row, so the inner lookup finds a price only for sessions in that
  // row's currency. With a default of 6000 in EUR, a cancelled EUR session without an amount adds
  // 6000 and one in another currency adds 0. Sessions outside `condition` add 0 as well.
  return "COALESCE(SUM(CASE WHEN " + std::string(condition) + " THEN " +
         amount_minor_sql("(SELECT amount_minor FROM default_tariff WHERE currency = s.currency), 0") +
         " ELSE 0 END), 0)";
}

// Stops after the row source, so the caller can append the period condition and then the GROUP BY.
// The CTE has to come first because WITH opens the statement. The text doesn't depend on the
// period, as `kNowParam` is fixed, so it is built once and reused.
const std::string& financial_main_sql_head() {
  static const std::string sql = std::string(kDefaultTariffCte) + "SELECT s.currency AS currency, " +
                                 revenue_minor_sql() + " AS total_revenue_minor, " + held_count_sql(kNowParam) +
                                 " AS session_count, " + unpaid_count_sql(kNowParam) + " AS unpaid_count, " +
                                 lost_minor_sql("s.status = 'cancelled'") + " AS lost_revenue_cancelled_minor, " +
                                 lost_minor_sql("(s.status = 'no_show' AND " + std::string(kNotPaid) + ")") +
                                 " AS lost_revenue_no_show_unpaid_minor\n" + std::string(kRevenueRows);
  return sql;
}

// The comparison needs no unpaid or lost figures, so this shorter head goes without the default
// tariff CTE. It is completed in the same way, with a period condition and a GROUP BY.
const std::string& revenue_sql_head() {
  static const std::string sql = "SELECT s.currency AS currency, " + revenue_minor_sql() + " AS total_revenue_minor, " +
                                 held_count_sql(kNowParam) + " AS session_count\n" + std::string(kRevenueRows);
  return sql;
}

// Revenue and its session count per currency over `period`.
std::map<std::string, RevenueMinor> revenue_by_currency(db::Connection& conn, const StatsPeriod& period,
                                                        std::string_view now) {
  // The aliases of the head are read by name below, and the grouping gives one row per currency,
  // so no map entry is overwritten.
  auto st = conn.prepare(revenue_sql_head() + optional_period(period) + "\nGROUP BY s.currency");
  if (period.applies()) bind_period(st, period, 1);
  // Bound in both cases, since the held count refers to the third parameter whether or not the
  // first two are in the text.
  st.bind(kNowParam, now);
  const auto [currency, revenue, held] = db::column_indexes(st, "currency", "total_revenue_minor", "session_count");
  std::map<std::string, RevenueMinor> out;
  while (st.step()) out[st.column_text(currency)] = {st.column_int64(revenue), count_column(st, held)};
  return out;
}

// The bucket key of each granularity, the session's local start in place of the braces.
std::string bucket_key_sql(Granularity granularity) {
  const std::string start(SESSION_DATETIME_SQL);
  switch (granularity) {
    // SQLite's `%w` runs from 0 for Sunday to 6 for Saturday, the order of the label table in
    // `bucket_label`. All Mondays of the period share one bucket.
    case Granularity::Week: return "strftime('%w', " + start + ")";
    // Integer division by 7: days 1 to 7 give 1, day 15 gives (14 / 7) + 1 = 3, days 29 to 31 give
    // 5. A NULL start stays NULL through the arithmetic, which the HAVING of the bucket queries
    // relies on.
    case Granularity::Month: return "((CAST(strftime('%d', " + start + ") AS INTEGER) - 1) / 7) + 1";
    case Granularity::Quarter:
    case Granularity::Semester:
    // These three share the month key "01" to "12". It carries no year, so the same month of two
    // years falls into one bucket.
    case Granularity::Year: break;
  }
  return "strftime('%m', " + start + ")";
}

// A key as an unsigned 32-bit decimal, an optional "+" first; nothing when it does not read.
std::optional<std::uint32_t> read_key(std::string_view key) {
  // `from_chars` takes no plus sign, so one is removed by hand; a second one makes the key
  // unreadable.
  if (!key.empty() && key.front() == '+') key.remove_prefix(1);
  std::uint32_t value = 0;
  // The whole text must be consumed: "08" reads as 8, "3a" stops early and is refused, and
  // 4294967296 is out of range. A lone "+" is empty by now and gives nothing.
  const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
  if (key.empty() || ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return value;
}

}  // namespace

// Reads the main rows, then the comparison totals, and joins them by currency in memory. The
// result follows the main rows, so a currency that has sessions only in the comparison period gets
// no record.
Checked<std::vector<FinancialSummary>> query_financial_summary(db::Connection& conn, const StatsPeriod& period,
                                                               const StatsPeriod& comparison, std::string_view now) {
  struct MainRow {
    std::string currency;
    std::int64_t revenue = 0;
    std::uint64_t held = 0;
    std::uint64_t unpaid = 0;
    std::int64_t lost_cancelled = 0;
    std::int64_t lost_no_show = 0;
  };
  std::vector<MainRow> rows;
  {
    // The WITH clause, the row source, the optional period and the grouping have to stay in this
    // order to form one statement. The enclosing block ends the statement before the comparison
    // prepares its own.
    auto st = conn.prepare(financial_main_sql_head() + optional_period(period) + "\nGROUP BY s.currency");
    if (period.applies()) bind_period(st, period, 1);
    st.bind(kNowParam, now);
    // The names on the left pair with the aliases by position, so both lists must change together.
    const auto [currency, revenue, held, unpaid, lost_cancelled, lost_no_show] =
        db::column_indexes(st, "currency", "total_revenue_minor", "session_count", "unpaid_count",
                           "lost_revenue_cancelled_minor", "lost_revenue_no_show_unpaid_minor");
    while (st.step()) {
      rows.push_back({st.column_text(currency), st.column_int64(revenue), count_column(st, held),
                      count_column(st, unpaid), st.column_int64(lost_cancelled), st.column_int64(lost_no_show)});
    }
  }
  std::map<std::string, RevenueMinor> compared;
  // When the comparison doesn't apply the map stays empty, every lookup below misses, and the
  // comparison fields keep their defaults.
  if (comparison.applies()) compared = revenue_by_currency(conn, comparison, now);

  std::vector<FinancialSummary> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto scale = currency_scale(row.currency);
    // One currency without a scale fails the whole call; no partial list is returned.
    if (!scale) return scale.error();
    FinancialSummary s;
    s.currency = row.currency;
    s.total_revenue = static_cast<double>(row.revenue) / scale.value();
    s.session_count = row.held;
    // A currency can have rows but no held session, hence the guard. With 18000 minor units, a
    // scale of 100 and 4 held sessions, the total is 180.0 and the average 45.0.
    s.average_revenue_per_session = row.held != 0 ? s.total_revenue / static_cast<double>(row.held) : 0.0;
    s.unpaid_session_count = row.unpaid;
    s.lost_revenue_cancelled = static_cast<double>(row.lost_cancelled) / scale.value();
    s.lost_revenue_no_show_unpaid = static_cast<double>(row.lost_no_show) / scale.value();
    // Both sides have the same currency, so the scale found above serves the comparison total too.
    if (auto it = compared.find(row.currency); it != compared.end()) {
      const double total = static_cast<double>(it->second.revenue) / scale.value();
      s.comparison_total_revenue = total;
      s.comparison_session_count = it->second.count;
      s.comparison_average_revenue = it->second.count != 0 ? total / static_cast<double>(it->second.count) : 0.0;
    }
    out.push_back(std::move(s));
  }
  return out;
}

// The comparison is exact, so "Week" or a name with blanks around it gives nothing;
// `get_revenue_buckets` trims the text before it calls this.
std::optional<Granularity> granularity_named(std::string_view name) {
  if (name == "week") return Granularity::Week;
  if (name == "month") return Granularity::Month;
  if (name == "quarter") return Granularity::Quarter;
  if (name == "semester") return Granularity::Semester;
  if (name == "year") return Granularity::Year;
  return std::nullopt;
}

std::string bucket_label(Granularity granularity, std::string_view key) {
  static constexpr std::string_view kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Janv", "Févr", "Mars", "Avr", "Mai", "Juin",
                                                 "Juil", "Août", "Sept", "Oct", "Nov", "Déc"};
  const auto number = read_key(key);
  switch (granularity) {
    case Granularity::Week: {
      // A key that doesn't read counts as 0 and gives "Sun". A number above 6 gives an empty
      // label, which also keeps the index inside the table.
      const std::uint32_t day = number.value_or(0);
      return day < 7 ? std::string(kWeekdays[day]) : std::string();
    }
    // The number is not limited, and a key that doesn't read gives "W1".
    case Granularity::Month: return "W" + std::to_string(number.value_or(1));
    case Granularity::Quarter:
    case Granularity::Semester:
    case Granularity::Year: break;
  }
  // "03" reads as 3 and takes entry 2, "Mars". A key that doesn't read counts as 1, while 0 or 13
  // gives an empty label.
  const std::uint32_t month = number.value_or(1);
  return month >= 1 && month <= 12 ? std::string(kMonths[month - 1]) : std::string();
}

Checked<std::vector<RevenueBucket>> query_revenue_buckets(db::Connection& conn, const StatsPeriod& period,
                                                          Granularity granularity, const StatsPeriod& comparison,
                                                          std::string_view now) {
  // One key expression serves the selection, the grouping and the order, in the main and the
  // comparison query alike. That makes their bucket texts equal and lets them be matched below.
  const std::string key = bucket_key_sql(granularity);
  const std::string rows(kRevenueRows);
  // A start that does not read has no bucket: its group is dropped rather than made a bucket of
  // its own, tested once per group instead of once per row.
  const std::string grouped = "\nGROUP BY " + key + ", s.currency\nHAVING bucket IS NOT NULL";
  struct Row {
    std::string bucket;
    std::string currency;
    std::int64_t revenue = 0;
    std::uint64_t held = 0;
    std::uint64_t unpaid = 0;
  };
  std::vector<Row> main_rows;
  {
    // The cast gives every granularity a text key, as the week of the month is computed as an
    // integer. Only buckets with sessions appear, in key order; the order of currencies within a
    // bucket is not fixed.
    auto st = conn.prepare("SELECT CAST(" + key + " AS TEXT) AS bucket, s.currency AS currency, " +
                           revenue_minor_sql() + " AS revenue_minor, " + held_count_sql(kNowParam) +
                           " AS session_count, " + unpaid_count_sql(kNowParam) + " AS unpaid_count\n" + rows +
                           optional_period(period) + grouped + "\nORDER BY " + key);
    if (period.applies()) bind_period(st, period, 1);
    st.bind(kNowParam, now);
    const auto [bucket, currency, revenue, held, unpaid] =
        db::column_indexes(st, "bucket", "currency", "revenue_minor", "session_count", "unpaid_count");
    while (st.step()) {
      main_rows.push_back({st.column_text(bucket), st.column_text(currency), st.column_int64(revenue),
                           count_column(st, held), count_column(st, unpaid)});
    }
  }
  // Keyed by bucket and currency together, since one bucket can hold several currencies.
  std::map<std::pair<std::string, std::string>, std::int64_t> compared;
  if (comparison.applies()) {
    // No count is selected here, so the statement has no `now` to bind. The condition is added
    // directly because this branch already requires a period.
    auto st = conn.prepare("SELECT CAST(" + key + " AS TEXT) AS bucket, s.currency AS currency, " +
                           revenue_minor_sql() + " AS revenue_minor\n" + rows + period_condition(1) + grouped);
    bind_period(st, comparison, 1);
    const auto [bucket, currency, revenue] = db::column_indexes(st, "bucket", "currency", "revenue_minor");
    while (st.step()) compared[{st.column_text(bucket), st.column_text(currency)}] = st.column_int64(revenue);
  }

  std::vector<RevenueBucket> out;
  out.reserve(main_rows.size());
  for (const auto& row : main_rows) {
    auto scale = currency_scale(row.currency);
    if (!scale) return scale.error();
    RevenueBucket b;
    // The label is for display only; the comparison lookup below uses the raw key.
    b.label = bucket_label(granularity, row.bucket);
    b.currency = row.currency;
    b.revenue = static_cast<double>(row.revenue) / scale.value();
    b.session_count = row.held;
    b.unpaid_count = row.unpaid;
    // Keys without a year let March of one year meet March of another. A bucket found only in the
    // comparison period is not added.
    if (auto it = compared.find({row.bucket, row.currency}); it != compared.end()) {
      b.comparison_revenue = static_cast<double>(it->second) / scale.value();
    }
    out.push_back(std::move(b));
  }
  return out;
}

// Works in two passes, because a share can be computed only once the total of its currency is
// complete.
Checked<std::vector<RevenueByTariff>> query_revenue_by_tariff(db::Connection& conn, const StatsPeriod& period) {
  // The HAVING removes groups without positive revenue before they are read, so they count in no
  // total. The order compares minor units across currencies, without conversion.
  auto st = conn.prepare("SELECT t.id AS tariff_id, t.label AS tariff_label, s.currency AS currency, " +
                         revenue_minor_sql() + " AS revenue_minor, " + revenue_count_sql() + " AS session_count\n" +
                         std::string(kRevenueRows) + optional_period(period) +
                         "\nGROUP BY t.id, t.label, s.currency\nHAVING revenue_minor > 0\nORDER BY revenue_minor DESC");
  if (period.applies()) bind_period(st, period, 1);
  struct Row {
    RevenueByTariff item;
    std::int64_t minor = 0;
  };
  std::vector<Row> rows;
  std::map<std::string, std::int64_t> currency_totals;
  const auto [tariff_id, tariff_label, currency, revenue, held] =
      db::column_indexes(st, "tariff_id", "tariff_label", "currency", "revenue_minor", "session_count");
  while (st.step()) {
    Row row;
    // Paid sessions without a tariff (imports make them) form one group of their own.
    row.item.tariff_id = st.column_is_null(tariff_id) ? 0 : st.column_int64(tariff_id);
    // Tested apart from the id, so a NULL label alone is enough to give "Unknown".
    row.item.tariff_label = st.column_is_null(tariff_label) ? "Unknown" : st.column_text(tariff_label);
    row.item.currency = st.column_text(currency);
    row.minor = st.column_int64(revenue);
    row.item.session_count = count_column(st, held);
    // Summed as integers over the same groups that are returned, so the shares of one currency add
    // up to 100 apart from rounding.
    currency_totals[row.item.currency] += row.minor;
    rows.push_back(std::move(row));
  }
  std::vector<RevenueByTariff> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    auto scale = currency_scale(row.item.currency);
    if (!scale) return scale.error();
    row.item.revenue = static_cast<double>(row.minor) / scale.value();
    const std::int64_t total = currency_totals[row.item.currency];
    // 3000 of 12000 minor units gives 25.0. The scale cancels out, so the undivided figures are
    // used.
    row.item.percentage = total >= 1 ? static_cast<double>(row.minor) / static_cast<double>(total) * 100.0 : 0.0;
    // Moved last, as the lines above still read the currency from `item`.
    out.push_back(std::move(row.item));
  }
  return out;
}

}  // namespace tolvarek_desktop::services::session_stats
