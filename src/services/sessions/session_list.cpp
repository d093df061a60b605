// The session list: paging, sort and filters fed to the query builder, then the count and the page.
#include <algorithm>
#include <chrono>

#include "domain/local_time.h"
#include "services/patients/entry.h"
#include "services/pooled_query.h"
#include "services/sessions/session_query.h"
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

// The columns map_session_list_item_from_row reads, in its order.
constexpr std::string_view kListColumns =
    "SELECT s.id AS session_id, s.patient_id, "
    "(COALESCE(p.preferred_first_name, p.first_name, '') || ' ' || COALESCE(p.last_name, '')) "
    "AS patient_display_name, COALESCE(p.preferred_first_name, p.first_name, '') AS patient_first_name, "
    "COALESCE(p.last_name, '') AS patient_last_name, s.date_start, s.duration_min, s.motive, s.modality, "
    "s.status, s.payment_status, s.billing_status, s.email_status, s.email_sent_at, s.invoice_number, "
    "s.invoice_file_path, s.tariff_id, t.label AS tariff_label, s.tariff_amount, s.tariff_amount_minor, "
    "s.billed_amount_minor, s.currency, s.payment_method, s.email_attempt_started_at ";

SessionListItem map_session_list_item_from_row(const db::Statement& row) {
  SessionListItem item;
  item.session_id = required_i64(row, 0, "session_id");
  item.patient_id = required_i64(row, 1, "patient_id");
  item.patient_display_name = required_text(row, 2, "patient_display_name");
  item.patient_first_name = required_text(row, 3, "patient_first_name");
  item.patient_last_name = required_text(row, 4, "patient_last_name");
  item.date_start = required_text(row, 5, "date_start");
  item.duration_min = required_i64(row, 6, "duration_min");
  item.motive = required_text(row, 7, "motive");
  item.modality = required_text(row, 8, "modality");
  item.status = required_text(row, 9, "status");
  item.payment_status = required_text(row, 10, "payment_status");
  item.billing_status = optional_text(row, 11);
  item.email_status = optional_text(row, 12);
  item.email_sent_at = optional_text(row, 13);
  item.invoice_number = optional_text(row, 14);
  item.invoice_file_path = optional_text(row, 15);
  item.tariff_id = optional_i64(row, 16);
  item.tariff_label = optional_text(row, 17);
  item.tariff_amount = optional_number(row, 18);
  item.tariff_amount_minor = optional_i64(row, 19);
  item.billed_amount_minor = optional_i64(row, 20);
  item.currency = required_text(row, 21, "currency");
  item.payment_method = optional_text(row, 22);
  item.email_attempt_started_at = optional_text(row, 23);
  return item;
}

// A filter on the patient row counts from the patients it keeps, each one's sessions read from
// the index led by patient. Filters on session states count from the list index, which holds
// them, instead of visiting every session row.
std::string count_from(const SessionQueryBuilder& builder) {
  return builder.filters_patient() ? "FROM patient p CROSS JOIN session s ON p.id = s.patient_id "
                                   : "FROM session s CROSS JOIN patient p ON p.id = s.patient_id ";
}

// The filters and sort of a list query, the same for a page and for the ids of every page.
Checked<SessionQueryBuilder> list_query_builder(const SessionListQuery& query, const domain::Clock& clock) {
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

}  // namespace

Checked<SessionListResult> list_sessions(const db::Database& db, const SessionListQuery& query,
                                         const domain::Clock& clock) {
  const std::uint32_t page = query.page.value_or(0) >= 1 ? *query.page : 1;
  const std::uint32_t page_size =
      std::clamp<std::uint32_t>(query.page_size.value_or(kDefaultPageSize), 1, kMaxPageSize);
  const std::int64_t offset = (static_cast<std::int64_t>(page) - 1) * page_size;
  auto ordered = list_query_builder(query, clock);
  if (!ordered) return ordered.error();
  SessionQueryBuilder builder = std::move(ordered.value()).with_limit(page_size, offset);

  return with_connection<SessionListResult>(
      "list_sessions", db,
      [builder = std::move(builder), page, page_size](db::Connection& conn) -> Checked<SessionListResult> {
        const std::string where = builder.build_where();
        SessionListResult result;
        result.page = page;
        result.page_size = page_size;
        {
          auto count = conn.prepare("SELECT COUNT(*) " + count_from(builder) + where);
          bind_params(count, builder.params());
          const std::int64_t total = count.step() ? count.column_int64(0) : 0;
          result.total = total > 0 ? static_cast<std::uint64_t>(total) : 0;
        }
        const std::string order = builder.build_order_by() + ", s.id ASC";
        const std::string joins =
            "INNER JOIN patient p ON p.id = s.patient_id LEFT JOIN tariff t ON t.id = s.tariff_id ";
        std::string from = "FROM session s " + joins + where + " " + order + " LIMIT ? OFFSET ?";
        if (!builder.filters_patient() && order.find("p.") == std::string::npos) {
          // Filtered and sorted on session columns only: the page's ids are picked from the list
          // index alone, so the rows it skips are never joined, and only its own rows are read.
          // A session always names an existing patient (foreign keys are on): a named one is
          // what the join would keep.
          std::string inner = "WHERE s.patient_id IS NOT NULL";
          for (const auto& condition : builder.conditions()) inner += " AND " + condition;
          from = "FROM (SELECT s.id AS id FROM session s " + inner + " " + order +
                 " LIMIT ? OFFSET ?) pick CROSS JOIN session s ON s.id = pick.id " + joins + order;
        }
        auto st = conn.prepare(std::string(kListColumns) + from);
        bind_params(st, builder.params());
        const int next = static_cast<int>(builder.params().size()) + 1;
        st.bind(next, builder.limit().value_or(page_size));
        st.bind(next + 1, builder.offset().value_or(0));
        while (st.step()) result.items.push_back(map_session_list_item_from_row(st));
        return result;
      });
}

Checked<std::vector<std::int64_t>> list_session_ids(const db::Database& db, const SessionListQuery& query,
                                                    const domain::Clock& clock) {
  auto ordered = list_query_builder(query, clock);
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
        std::vector<SessionListItem> items;
        while (st.step()) items.push_back(map_session_list_item_from_row(st));
        return items;
      });
}

}  // namespace tolvarek_desktop::services::sessions
