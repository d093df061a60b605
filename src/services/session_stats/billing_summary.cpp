#include "services/session_stats/session_stats.h"

#include <algorithm>
#include <string>

#include "database/row_reads.h"

namespace tolvarek_desktop::services::session_stats {

namespace {
constexpr int kSqliteMismatch = 20;
}

tolvarek_types::PatientBillingSummary query_patient_billing_summary(db::Connection& conn, std::int64_t patient_id,
                                                                    std::string_view year_start,
                                                                    std::string_view year_end, std::string_view now) {
  // Paid means a paid completed or no-show session, as for the revenue; the unpaid and to-bill
  // figures are those of every other screen, and an invoice's amount counts whatever the
  // session's status. Sessions of a soft-deleted patient drop out of every sum through the
  // join, while the quota is read from the row whatever its state. "In the year" is the local
  // date of the start, as for every statistic; an unreadable start is in no year.
  static const std::string sql =
      "SELECT"
      "  COALESCE(SUM(CASE WHEN paid THEN amount END), 0.0) AS revenue_total,"
      "  COALESCE(SUM(CASE WHEN paid AND in_year THEN amount END), 0.0) AS revenue_ytd,"
      "  COALESCE(SUM(CASE WHEN unpaid THEN amount END), 0.0) AS unpaid_amount,"
      "  COALESCE(SUM(unpaid), 0) AS unpaid_count,"
      "  (SELECT COALESCE(mutuelle_sessions, 0) FROM patient WHERE id = ?1) AS mutuelle_total,"
      "  COALESCE(SUM(paid AND in_year), 0) AS mutuelle_used_ytd,"
      "  COALESCE(SUM(to_bill), 0) AS sessions_to_bill,"
      "  COALESCE(SUM(CASE WHEN invoiced THEN amount END), 0.0) AS invoiced_amount,"
      "  COALESCE(SUM(CASE WHEN invoiced AND NOT settled THEN amount END), 0.0) AS invoiced_unpaid_amount"
      " FROM (SELECT COALESCE(s.status IN ('completed', 'no_show') AND s.payment_status = 'paid', 0) AS paid,"
      "              COALESCE(s.payment_status = 'paid', 0) AS settled,"
      "              (1" +
      period_condition(2) +
      ") AS in_year,"
      "              COALESCE(" +
      unpaid_condition_sql(4) +
      ", 0) AS unpaid,"
      "              COALESCE(" +
      to_bill_condition_sql(4) +
      ", 0) AS to_bill,"
      "              COALESCE(" +
      std::string(kIsInvoiced) +
      ", 0) AS invoiced,"
      "              " +
      std::string(kSessionAmountSql) +
      " AS amount"
      "       FROM session s JOIN patient p ON p.id = s.patient_id AND p.deleted_at IS NULL"
      "       LEFT JOIN tariff t ON t.id = s.tariff_id"
      "       WHERE s.patient_id = ?1)";
  auto st = conn.prepare(sql);
  st.bind(1, patient_id);
  st.bind(2, year_start);
  st.bind(3, year_end);
  st.bind(4, now);
  if (!st.step()) throw db::SqlError::no_rows();
  const auto [revenue_total, revenue_ytd, unpaid_amount, unpaid_count, mutuelle_total, used_ytd, to_bill, invoiced,
              invoiced_unpaid] =
      db::column_indexes(st, "revenue_total", "revenue_ytd", "unpaid_amount", "unpaid_count", "mutuelle_total",
                         "mutuelle_used_ytd", "sessions_to_bill", "invoiced_amount", "invoiced_unpaid_amount");
  if (st.column_is_null(mutuelle_total)) {
    throw db::SqlError(kSqliteMismatch, "Invalid column type Null at index: " + std::to_string(mutuelle_total) +
                                            ", name: mutuelle_total");
  }
  tolvarek_types::PatientBillingSummary out;
  out.revenue_total = st.column_double(revenue_total);
  out.revenue_ytd = st.column_double(revenue_ytd);
  out.unpaid_amount = st.column_double(unpaid_amount);
  out.unpaid_count = std::max<std::int64_t>(0, st.column_int64(unpaid_count));
  out.mutuelle_total = std::max<std::int64_t>(0, st.column_int64(mutuelle_total));
  const std::int64_t used = std::max<std::int64_t>(0, st.column_int64(used_ytd));
  out.mutuelle_used_ytd = std::min(used, out.mutuelle_total);
  out.mutuelle_remaining = std::max<std::int64_t>(0, out.mutuelle_total - out.mutuelle_used_ytd);
  out.sessions_to_bill = std::max<std::int64_t>(0, st.column_int64(to_bill));
  out.invoiced_amount = st.column_double(invoiced);
  out.invoiced_unpaid_amount = st.column_double(invoiced_unpaid);
  return out;
}

}  // namespace tolvarek_desktop::services::session_stats
