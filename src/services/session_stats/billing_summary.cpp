#include "services/session_stats/session_stats.h"

#include <algorithm>
#include <string>

namespace tolvarek_desktop::services::session_stats {

namespace {
constexpr int kSqliteMismatch = 20;
}

tolvarek_types::PatientBillingSummary query_patient_billing_summary(db::Connection& conn, std::int64_t patient_id,
                                                                    std::string_view year_start,
                                                                    std::string_view year_end) {
  // Only completed and no-show sessions count; those of a soft-deleted patient drop out of every
  // sum through the join, while the quota is read from the row whatever its state. "In the year"
  // is the local date of the start, as for every statistic; an unreadable start is in no year.
  // Without any amount an unpaid session is priced at the first default tariff, the
  // consultation one before the cancellation one.
  static const std::string sql =
      "SELECT"
      "  COALESCE(SUM(CASE WHEN paid THEN COALESCE(amount, 0) END), 0.0),"
      "  COALESCE(SUM(CASE WHEN paid AND in_year THEN COALESCE(amount, 0) END), 0.0),"
      "  COALESCE(SUM(CASE WHEN NOT paid THEN COALESCE(amount, (SELECT amount FROM tariff WHERE is_default = 1"
      "                   ORDER BY is_cancellation ASC, id ASC LIMIT 1), 0) END), 0.0),"
      "  COALESCE(SUM(NOT paid), 0),"
      "  (SELECT COALESCE(mutuelle_sessions, 0) FROM patient WHERE id = ?1),"
      "  COALESCE(SUM(paid AND in_year), 0),"
      "  COALESCE(SUM(pending), 0)"
      " FROM (SELECT COALESCE(s.payment_status = 'paid', 0) AS paid,"
      "              (1" +
      period_condition(2) +
      ") AS in_year,"
      "              COALESCE(s.billing_status, 'pending') = 'pending' AS pending,"
      "              COALESCE(s.billed_amount, s.tariff_amount, t.amount) AS amount"
      "       FROM session s JOIN patient p ON p.id = s.patient_id AND p.deleted_at IS NULL"
      "       LEFT JOIN tariff t ON t.id = s.tariff_id"
      "       WHERE s.patient_id = ?1 AND s.status IN ('completed', 'no_show'))";
  auto st = conn.prepare(sql);
  st.bind(1, patient_id);
  st.bind(2, year_start);
  st.bind(3, year_end);
  if (!st.step()) throw db::SqlError::no_rows();
  if (st.column_is_null(4)) {
    throw db::SqlError(kSqliteMismatch, "Invalid column type Null at index: 4, name: mutuelle_total");
  }
  tolvarek_types::PatientBillingSummary out;
  out.revenue_total = st.column_double(0);
  out.revenue_ytd = st.column_double(1);
  out.unpaid_amount = st.column_double(2);
  out.unpaid_count = std::max<std::int64_t>(0, st.column_int64(3));
  out.mutuelle_total = std::max<std::int64_t>(0, st.column_int64(4));
  const std::int64_t used = std::max<std::int64_t>(0, st.column_int64(5));
  out.mutuelle_used_ytd = std::min(used, out.mutuelle_total);
  out.mutuelle_remaining = std::max<std::int64_t>(0, out.mutuelle_total - out.mutuelle_used_ytd);
  out.sessions_to_bill = std::max<std::int64_t>(0, st.column_int64(6));
  return out;
}

}  // namespace tolvarek_desktop::services::session_stats
