/*
 * Lists a tariff's price changes, and counts or reprices its open sessions. The count and the
 * update build their WHERE clause with the same helper and the same currency lookup, so for equal
 * scope, time and data they reach the same sessions. That clause reserves ?1 and ?2, and each
 * statement numbers its own parameters after them. The current time is taken from the clock before
 * the database work starts and is bound as text for the future scope alone.
 */
#include "services/tariffs/tariff_pricing.h"

#include <optional>
#include <string_view>

#include "database/row_reads.h"
#include "database/transaction.h"
#include "services/held_session.h"
#include "services/pooled_query.h"

namespace tolvarek_desktop::services::tariffs {

namespace {

using tolvarek_types::TariffPriceHistoryItem;

// ?1 is the tariff id, ?2 its currency code.
constexpr std::string_view kOpenSessions =
    " WHERE tariff_id = ?1 AND status != 'cancelled' AND (payment_status = 'unpaid' OR payment_status IS NULL) "
    "AND (billing_status = 'pending' OR billing_status IS NULL) AND currency = ?2";

// The open sessions of the scope; "now" is bound at `now_param` for the future ones. A session
// that has started is not future, nor one whose start does not read.
std::string open_sessions_sql(RepricingScope scope, int now_param) {
  std::string sql(kOpenSessions);
  if (scope == RepricingScope::Future) {
    std::string start(kSessionStartSql);
    // The shared start expression is written for a query that names the session table s, while the
    // statements here use it without an alias. Erasing two characters turns "s.date_start" into
    // "date_start". The search resumes at the same position, which no longer matches, so the loop
    // moves on to the next occurrence.
    for (std::size_t at = start.find("s.date_start"); at != std::string::npos; at = start.find("s.date_start", at)) {
      start.erase(at, 2);
    }
    // The comparison is strict, so a session starting exactly at now is left out. If the start
    // expression gives NULL, the comparison is NULL too and WHERE drops the row.
    sql += " AND " + start + " > ?" + std::to_string(now_param);
  }
  return sql;
}

std::optional<std::string> select_currency(db::Connection& conn, std::int64_t tariff_id) {
  auto st = conn.prepare("SELECT currency FROM tariff WHERE id = ?1");
  st.bind(1, tariff_id);
  // A missing tariff and a NULL currency give the same empty answer, which the callers turn into
  // zero sessions.
  if (!st.step() || st.column_is_null(0)) return std::nullopt;
  return st.column_text(0);
}

}  // namespace

Checked<std::vector<TariffPriceHistoryItem>> list_tariff_price_history(const db::Database& db, std::int64_t tariff_id) {
  using List = std::vector<TariffPriceHistoryItem>;
  return with_connection<List>("list_tariff_price_history", db, [tariff_id](db::Connection& conn) -> Checked<List> {
    auto st = conn.prepare(
        "SELECT id, tariff_id, amount, changed_at FROM tariff_price_history WHERE tariff_id = ?1 "
        "ORDER BY changed_at DESC, id DESC");
    st.bind(1, tariff_id);
    // The indexes are looked up once, before the loop. The names must stay in the order of the
    // variables on the left.
    const auto [id, tariff, amount, changed_at] = db::column_indexes(st, "id", "tariff_id", "amount", "changed_at");
    List out;
    while (st.step()) {
      out.push_back(
          {st.column_int64(id), st.column_int64(tariff), st.column_double(amount), st.column_text(changed_at)});
    }
    return out;
  });
}

std::optional<RepricingScope> repricing_scope_named(std::string_view name) {
  if (name == "future") return RepricingScope::Future;
  if (name == "all") return RepricingScope::All;
  return std::nullopt;
}

std::uint64_t count_open_sessions(db::Connection& conn, std::int64_t tariff_id, RepricingScope scope,
                                  std::string_view now) {
  const auto currency = select_currency(conn, tariff_id);
  if (!currency) return 0;
  // The time takes ?3 because the clause already uses ?1 and ?2. For the All scope the text has no
  // ?3, which is why the bind below is conditional: SQLite refuses a parameter number the
  // statement does not contain.
  auto st = conn.prepare("SELECT COUNT(*) FROM session" + open_sessions_sql(scope, 3));
  st.bind(1, tariff_id).bind(2, std::string_view(*currency));
  if (scope == RepricingScope::Future) st.bind(3, now);
  st.step();
  const std::int64_t count = st.column_int64(0);
  return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

Checked<std::uint64_t> count_unpaid_unbilled_sessions(const db::Database& db, std::int64_t tariff_id,
                                                      RepricingScope scope, const domain::Clock& clock) {
  return with_connection<std::uint64_t>(
      "count_unpaid_unbilled_sessions", db,
      [tariff_id, scope, now = held_now_text(clock.now())](db::Connection& conn) -> Checked<std::uint64_t> {
        return count_open_sessions(conn, tariff_id, scope, now);
      });
}

Checked<std::uint64_t> apply_tariff_amount_to_sessions(const db::Database& db, std::int64_t tariff_id, double amount,
                                                       const RequestLog& log, RepricingScope scope,
                                                       const domain::Clock& clock, const std::string& time_text) {
  // Tells the two kinds of failure apart after the call: the second callback sets it when the work
  // dies, while a refusal returned by the work leaves it false.
  bool died = false;
  auto changed = with_connection_or<std::uint64_t>(
      db,
      [tariff_id, amount, scope, now = held_now_text(clock.now()),
       &time_text](db::Connection& conn) -> Checked<std::uint64_t> {
        // The currency read and the write under one lock: the tariff cannot change in between.
        db::Transaction tx(conn);
        const auto currency = select_currency(conn, tariff_id);
        // Nothing has been written yet, so leaving without a commit loses nothing.
        if (!currency) return std::uint64_t{0};
        auto money = build_tariff_money(amount, *currency);
        if (!money) return money.error();
        // ?1 and ?2 belong to the WHERE clause appended at the end, so the new values take ?3 to
        // ?5 and the time of the future scope takes ?6. Adding a SET value means moving that last
        // number here and in its bind.
        auto st = conn.prepare("UPDATE session SET tariff_amount = ?3, tariff_amount_minor = ?4, updated_at = ?5" +
                               open_sessions_sql(scope, 6));
        st.bind(1, tariff_id).bind(2, std::string_view(*currency));
        // Both amounts come from the rounded money, not from the caller's double: 45.678 EUR
        // writes 45.68 and 4568.
        st.bind(3, money.value().amount()).bind(4, money.value().amount_minor).bind(5, std::string_view(time_text));
        if (scope == RepricingScope::Future) st.bind(6, std::string_view(now));
        st.step();
        // changes() describes the latest completed write on the connection, so it is read before
        // any other statement could replace the number.
        const int rows = conn.changes();
        tx.commit();
        return static_cast<std::uint64_t>(rows > 0 ? rows : 0);
      },
      [&died](std::string_view what) {
        died = true;
        return ServiceError::internal_op("apply_tariff_amount_to_sessions", what);
      });
  // Logs refusals such as an amount out of range. A death was already answered by the callback
  // above and gets no failed event here.
  if (!changed && !died) log.failed(changed.error(), {{"tariff_id", tariff_id}});
  return changed;
}

}  // namespace tolvarek_desktop::services::tariffs
