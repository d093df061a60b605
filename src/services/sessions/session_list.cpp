// The session list: paging, sort and filters fed to the query builder, then the count and the page.
#include "services/sessions/session_list.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "database/record_rows.h"
#include "domain/local_time.h"
#include "services/patients/entry.h"
#include "services/pooled_query.h"
#include "services/sessions/session_rows.h"
#include "services/sessions/session_service.h"

namespace tolvarek_desktop::services::sessions {

namespace {

using tolvarek_types::SessionListItem;
using tolvarek_types::SessionListQuery;
using tolvarek_types::SessionListResult;

constexpr std::uint32_t kDefaultPageSize = 50;
constexpr std::uint32_t kMaxPageSize = 100;

void bind_params(db::Statement& st, const std::vector<SessionQueryBuilder::Param>& params) {
  int index = 1;
  for (const auto& p : params) {
    if (const auto* text = std::get_if<std::string>(&p)) {
      st.bind(index++, std::string_view(*text));
    } else {
      st.bind(index++, std::get<std::int64_t>(p));
    }
  }
}

// The columns of SessionListItem, each under its field's name. A session without a payment
// status is unpaid, as the list's filter on "unpaid" takes it.
constexpr std::string_view kListColumns =
    "SELECT s.id AS session_id, s.patient_id, "
    "(COALESCE(p.preferred_first_name, p.first_name, '') || ' ' || COALESCE(p.last_name, '')) "
    "AS patient_display_name, COALESCE(p.preferred_first_name, p.first_name, '') AS patient_first_name, "
    "COALESCE(p.last_name, '') AS patient_last_name, s.date_start, s.duration_min, s.motive, s.modality, "
    "s.status, COALESCE(s.payment_status, 'unpaid') AS payment_status, s.billing_status, s.email_status, "
    "s.email_sent_at, s.invoice_number, s.invoice_file_path, s.tariff_id, t.label AS tariff_label, s.tariff_amount, "
    "s.tariff_amount_minor, s.billed_amount_minor, s.currency, s.payment_method, s.email_attempt_started_at ";

std::vector<SessionListItem> read_list_items(db::Statement& st) { return db::read_records<SessionListItem>(st); }

// A filter on the patient row counts from the patients it keeps, each one's sessions read from
// the index led by patient. Filters on session states count from the list index, which holds
// them, instead of visiting every session row.
std::string count_from(const SessionQueryBuilder& builder) {
  return builder.filters_patient() ? "FROM patient p CROSS JOIN session s ON p.id = s.patient_id "
                                   : "FROM session s CROSS JOIN patient p ON p.id = s.patient_id ";
}

// The first seven characters of a day bound when they are a month, "YYYY-MM". Every start of a
// later month is past the bound and every start of an earlier one before it, whatever follows;
// only the starts of the bound's own month need reading one by one.
std::optional<std::string> bound_month(const std::optional<std::string>& bound) {
  if (!bound || bound->size() < 7) return std::nullopt;
  std::string month = bound->substr(0, 7);
  for (std::size_t i = 0; i < month.size(); ++i) {
    const bool digit = month[i] >= '0' && month[i] <= '9';
    if (i == 4 ? month[i] != '-' : !digit) return std::nullopt;
  }
  return month;
}

// Past the last start a "to" day bound keeps: its first ten characters with the last one moved up
// (every start whose day is at or before the bound's sorts below it), when they begin with a month
// (never read as a number against the column's text) and are printable ASCII (characters and
// bytes the same).
std::optional<std::string> past_day_bound(const std::optional<std::string>& bound) {
  if (!bound_month(bound)) return std::nullopt;
  std::string day = bound->substr(0, 10);
  for (const char c : day) {
    if (c < 0x20 || c >= 0x7e) return std::nullopt;
  }
  ++day.back();
  return day;
}

}  // namespace

Checked<SessionQueryBuilder> session_list_builder(const SessionListQuery& query, const domain::Clock& clock) {
  const auto [column, direction] = resolve_session_sort(query.sort_by, query.sort_order);
  const std::string year = domain::format_date(domain::local_date(clock.now())).substr(0, 4);
  return SessionQueryBuilder{}
      .with_modality(trim_optional(query.modality))
      .with_status(trim_optional(query.status))
      .with_payment_status(trim_optional(query.payment_status))
      .with_billing_status(trim_optional(query.billing_status))
      .with_email_status(trim_optional(query.email_status))
      .with_date_from(trim_optional(query.date_from))
      .with_date_to(trim_optional(query.date_to))
      .with_search(trim_optional(query.search))
      .with_has_mutuelle(query.has_mutuelle)
      .with_has_remaining_mutuelle_slots(query.has_remaining_mutuelle_slots, year)
      .with_patient(query.patient_id)
      .order_by(column, direction);
}

// The number of matching sessions. Filters on the session's states and day bounds add up the
// kept counts of session_list_count (one row per start month and states, so their number does
// not grow with the sessions), plus the sessions of the months a bound cuts, read from the list
// index; filters on the patient count the sessions themselves.
SessionListStatement session_count_statement(const SessionQueryBuilder& builder) {
  using Reads = SessionQueryBuilder::Reads;
  const auto from = bound_month(builder.date_from());
  const auto to = bound_month(builder.date_to());
  std::string sql;
  std::vector<SessionQueryBuilder::Param> params;
  if (builder.reads(Reads::Patient) || (builder.date_from() && !from) || (builder.date_to() && !to)) {
    sql = "SELECT COUNT(*) " + count_from(builder) + builder.build_where();
    params = builder.params();
  } else {
    const auto states = builder.conditions_reading(Reads::States);
    const auto days = builder.conditions_reading(Reads::StartDay);
    const auto append = [&params](const std::vector<SessionQueryBuilder::Param>& more) {
      params.insert(params.end(), more.begin(), more.end());
    };
    sql = "SELECT (SELECT COALESCE(SUM(s.n), 0) FROM session_list_count s WHERE 1";
    if (!states.conditions.empty()) sql += " AND " + states.conditions;
    append(states.params);
    if (from) {
      sql += " AND s.month > ?";
      params.emplace_back(*from);
    }
    if (to) {
      sql += " AND s.month < ?";
      params.emplace_back(*to);
    }
    sql += ")";
    std::vector<std::string> cut;
    if (from) cut.push_back(*from);
    if (to && to != from) cut.push_back(*to);
    for (const auto& month : cut) {
      // The month's starts are the texts from "YYYY-MM" up to, not including, "YYYY-M" and the
      // character after its last digit.
      std::string after = month;
      ++after.back();
      sql +=
          " + (SELECT COUNT(*) FROM session s WHERE s.date_start >= ? AND s.date_start < ? AND "
          "substr(s.date_start, 1, 7) = ? AND s.patient_id IS NOT NULL";
      params.emplace_back(month);
      params.emplace_back(after);
      params.emplace_back(month);
      if (!states.conditions.empty()) sql += " AND " + states.conditions;
      append(states.params);
      sql += " AND " + days.conditions + ")";
      append(days.params);
    }
  }
  return {std::move(sql), std::move(params)};
}

SessionListStatement session_page_statement(const SessionQueryBuilder& builder, std::int64_t page_size) {
  const std::string order = builder.build_order_by() + ", s.id ASC";
  const std::string joins = "INNER JOIN patient p ON p.id = s.patient_id LEFT JOIN tariff t ON t.id = s.tariff_id ";
  std::string from = "FROM session s " + joins + builder.build_where() + " " + order + " LIMIT ? OFFSET ?";
  if (!builder.filters_patient() && order.find("p.") == std::string::npos) {
    // Filtered and sorted on session columns only: the page's ids are picked from the list
    // index alone, so the rows it skips are never joined, and only its own rows are read.
    // A session always names an existing patient (foreign keys are on): a named one is
    // what the join would keep.
    std::string inner = "WHERE s.patient_id IS NOT NULL";
    for (const auto& condition : builder.conditions()) inner += " AND " + condition;
    // The day bound compares the start's first ten characters, which no index holds; the same
    // bound as a range of the start lets the newest-first walk begin at it instead of at the
    // newest session.
    const auto past = past_day_bound(builder.date_to());
    if (past) inner += " AND s.date_start < ?";
    from = "FROM (SELECT s.id AS id FROM session s " + inner + " " + order +
           " LIMIT ? OFFSET ?) pick CROSS JOIN session s ON s.id = pick.id " + joins + order;
    SessionListStatement out{std::string(kListColumns) + from, builder.params()};
    if (past) out.params.emplace_back(*past);
    out.params.emplace_back(builder.limit().value_or(page_size));
    out.params.emplace_back(builder.offset().value_or(0));
    return out;
  }
  SessionListStatement out{std::string(kListColumns) + from, builder.params()};
  out.params.emplace_back(builder.limit().value_or(page_size));
  out.params.emplace_back(builder.offset().value_or(0));
  return out;
}

Checked<SessionListResult> list_sessions(const db::Database& db, const SessionListQuery& query,
                                         const domain::Clock& clock) {
  const std::uint32_t page = query.page.value_or(0) >= 1 ? *query.page : 1;
  const std::uint32_t page_size =
      std::clamp<std::uint32_t>(query.page_size.value_or(kDefaultPageSize), 1, kMaxPageSize);
  const std::int64_t offset = (static_cast<std::int64_t>(page) - 1) * page_size;
  auto ordered = session_list_builder(query, clock);
  if (!ordered) return ordered.error();
  SessionQueryBuilder builder = std::move(ordered.value()).with_limit(page_size, offset);

  return with_connection<SessionListResult>(
      "list_sessions", db,
      [builder = std::move(builder), page, page_size](db::Connection& conn) -> Checked<SessionListResult> {
        SessionListResult result;
        result.page = page;
        result.page_size = page_size;
        {
          const auto counting = session_count_statement(builder);
          auto count = conn.prepare(counting.sql);
          bind_params(count, counting.params);
          const std::int64_t total = count.step() ? count.column_int64(0) : 0;
          result.total = total > 0 ? static_cast<std::uint64_t>(total) : 0;
        }
        const auto paging = session_page_statement(builder, page_size);
        auto st = conn.prepare(paging.sql);
        bind_params(st, paging.params);
        result.items = read_list_items(st);
        return result;
      });
}

Checked<std::vector<std::int64_t>> list_session_ids(const db::Database& db, const SessionListQuery& query,
                                                    const domain::Clock& clock) {
  auto ordered = session_list_builder(query, clock);
  if (!ordered) return ordered.error();
  return with_connection<std::vector<std::int64_t>>(
      "list_session_ids", db,
      [builder = std::move(ordered.value())](db::Connection& conn) -> Checked<std::vector<std::int64_t>> {
        auto st = conn.prepare("SELECT s.id FROM session s INNER JOIN patient p ON p.id = s.patient_id " +
                               builder.build_where() + " " + builder.build_order_by() + ", s.id ASC");
        bind_params(st, builder.params());
        std::vector<std::int64_t> ids;
        while (st.step()) ids.push_back(st.column_int64(0));
        return ids;
      });
}

Checked<std::vector<SessionListItem>> list_sessions_in_range(const db::Database& db, std::string_view from,
                                                             std::string_view to) {
  const auto first = domain::parse_iso_date(from);
  if (!first) return ServiceError::validation_field("from", "from must be a date (YYYY-MM-DD)");
  const auto last = domain::parse_iso_date(to);
  if (!last) return ServiceError::validation_field("to", "to must be a date (YYYY-MM-DD)");
  if (*last < *first) return ServiceError::validation_field("to", "to is before from");
  // A stored start begins with its local date, so the days are a range of text read on the start
  // index: from the first day's date up to, not including, the date of the day after the last.
  namespace chr = std::chrono;
  const chr::sys_days after = chr::sys_days(chr::year(last->year) / chr::month(static_cast<unsigned>(last->month)) /
                                            chr::day(static_cast<unsigned>(last->day))) +
                              chr::days(1);
  const chr::year_month_day next(after);
  const domain::CivilDate end{static_cast<int>(next.year()), static_cast<int>(static_cast<unsigned>(next.month())),
                              static_cast<int>(static_cast<unsigned>(next.day()))};
  return with_connection<std::vector<SessionListItem>>(
      "list_sessions_in_range", db,
      [from = domain::format_date(*first),
       to = domain::format_date(end)](db::Connection& conn) -> Checked<std::vector<SessionListItem>> {
        auto st = conn.prepare(std::string(kListColumns) +
                               "FROM session s INNER JOIN patient p ON p.id = s.patient_id "
                               "LEFT JOIN tariff t ON t.id = s.tariff_id "
                               "WHERE s.date_start >= ?1 AND s.date_start < ?2 "
                               "ORDER BY s.date_start ASC, s.id ASC");
        st.bind(1, std::string_view(from)).bind(2, std::string_view(to));
        return read_list_items(st);
      });
}

}  // namespace tolvarek_desktop::services::sessions
