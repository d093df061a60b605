/*
 * Creates, changes and deletes tariffs while keeping their price history and the default flag of
 * each kind in step. Create and update first check the input without the database. The remaining
 * work of all three runs through tariff_work inside one transaction, in the order of reads,
 * refusals, writes and commit, so a refusal or failure before the commit keeps none of the writes.
 * A WorkDeath shared with the failure callback tells update and delete whether the error still has
 * to be logged.
 */
#include "services/tariffs/tariff_writes.h"

#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "crypto/uuid.h"
#include "database/row_reads.h"
#include "database/transaction.h"
#include "domain/validation.h"
#include "services/patients/entry.h"
#include "services/pooled_query.h"
#include "services/tariffs/tariff_catalog.h"

namespace tolvarek_desktop::services::tariffs {

namespace {

using logging::Level;
using tolvarek_types::CreateTariffInput;
using tolvarek_types::TariffItem;
using tolvarek_types::UpdateTariffInput;

// A price change smaller than this is the same price read back through a double.
constexpr double kPriceEpsilon = 1e-10;

// The values of a create or update once they passed the rules.
struct TariffValues {
  // The checked label, which is the text compared with other tariffs and stored, not the raw
  // input.
  std::string label;
  std::optional<std::string> invoice_label;
  TariffMoney money;
};

// The first failing rule decides the error: plain text of both labels, then the required label,
// the invoice wording, and last the currency and amount. Reordering the steps changes which
// message a caller gets for input with several faults.
Checked<TariffValues> checked_values(std::string_view label, const std::optional<std::string>& invoice_label,
                                     double amount, std::string_view currency) {
  // Both raw texts are tested before any trimming. An absent invoice wording goes through the loop
  // as an empty optional.
  for (const auto& [field, text] :
       {std::pair{"label", std::optional<std::string>(label)}, std::pair{"invoice_label", invoice_label}}) {
    if (auto plain = domain::validate_plain_text(field, text); !plain)
      return ServiceError::from_domain_error(plain.error());
  }
  auto name = validate_required_name(label, "label");
  if (!name) return name.error();
  auto wording = normalize_optional_label(invoice_label);
  if (!wording) return wording.error();
  auto money = build_tariff_money(amount, currency);
  if (!money) return money.error();
  return TariffValues{std::move(name.value()), std::move(wording.value()), money.value()};
}

// How the blocking half of a write reports a task that dies.
struct WorkDeath {
  bool log_join_error = false;  // "<name> join error" with the failure text
  // Set by the failure callback in tariff_work and read by the caller once the work is over, to
  // avoid logging the same failure again as a refusal.
  bool died = false;
};

// The blocking half of a write; a task that dies is answered Internal under `operation`.
template <typename T, typename F>
Checked<T> tariff_work(std::string_view operation, const db::Database& db, const RequestLog& log, WorkDeath& death,
                       F work) {
  // The callback holds references to death, log and operation, so these must stay alive until the
  // call returns.
  return with_connection_or<T>(
      db, std::move(work),
      [&](std::string_view what) {
        death.died = true;
        if (death.log_join_error) log.event(Level::Error, " join error", {{"error", std::string(what)}});
        return ServiceError::internal_op(operation, what);
      },
      operation);
}

std::optional<std::string> select_legacy_id(db::Connection& conn, std::int64_t id) {
  auto st = conn.prepare("SELECT legacy_id FROM tariff WHERE id = ?1");
  st.bind(1, id);
  // A row whose legacy_id is NULL is treated like a missing one, so update and delete answer it as
  // not found.
  if (!st.step() || st.column_is_null(0)) return std::nullopt;
  return st.column_text(0);
}

bool legacy_id_taken(db::Connection& conn, const std::string& legacy_id) {
  auto st = conn.prepare("SELECT EXISTS(SELECT 1 FROM tariff WHERE legacy_id = ?1)");
  st.bind(1, std::string_view(legacy_id));
  st.step();
  return st.column_int64(0) != 0;
}

// "tariff-" + the time text; two creations within one time text would share it, so a taken one
// gets a random suffix (the insert's UNIQUE constraint stays the last guard).
std::string new_legacy_id(db::Connection& conn, const std::string& time_text) {
  std::string legacy_id = "tariff-" + time_text;
  // The test runs on the current candidate before each replacement. The plain text is tested
  // first, then up to three suffixed ones. If all four are taken, a fourth suffix is made and
  // returned untested, leaving the decision to the insert.
  for (int attempt = 0; attempt < 4 && legacy_id_taken(conn, legacy_id); ++attempt) {
    legacy_id = "tariff-" + time_text + "-" + crypto::random_uuid_v4().substr(0, 8);
  }
  return legacy_id;
}

// Another tariff (any kind, active or not) with this exact label, amount and currency.
bool duplicate_exists(db::Connection& conn, const std::string& label, double amount, domain::Currency currency,
                      std::optional<std::int64_t> except_id) {
  // Exact equality on the amount works because create and update store the decimal derived from
  // the minor amount. An input of 45.678 EUR is compared as 45.68 and so matches a tariff stored
  // at 45.68.
  auto st = conn.prepare(
      "SELECT EXISTS(SELECT 1 FROM tariff WHERE label = ?1 AND amount = ?2 AND currency = ?3 AND id != ?4)");
  st.bind(1, std::string_view(label)).bind(2, amount).bind(3, currency.code());
  // No tariff has the id 0 (ids start at 1): a creation compares with every row.
  st.bind(4, except_id.value_or(0));
  st.step();
  return st.column_int64(0) != 0;
}

ServiceError duplicate_error() {
  return ServiceError::validation_field("label_amount", "a tariff with the same label and amount already exists");
}

// Consultation and cancellation tariffs have separate defaults, so the flag is cleared within one
// kind. It must run in the caller's transaction, together with the write that sets the new
// default. keep_id spares the tariff being updated.
void clear_previous_default(db::Connection& conn, const RequestLog& log, bool is_cancellation,
                            std::optional<std::int64_t> keep_id) {
  // Logged before the statement runs, so the event also appears when no tariff of that kind was
  // the default.
  log.event(Level::Info, ": clearing previous default tariff",
            keep_id ? logging::Fields{{"tariff_id", *keep_id}} : logging::Fields{});
  auto st = conn.prepare("UPDATE tariff SET is_default = 0 WHERE is_default = 1 AND is_cancellation = ?1 AND id != ?2");
  st.bind(1, std::int64_t{is_cancellation}).bind(2, keep_id.value_or(0));
  st.step();
}

// Stores the decimal and the minor amount from the same TariffMoney, so the two cannot disagree.
// Callers run it inside the transaction that writes the tariff itself.
void insert_price_history(db::Connection& conn, std::int64_t tariff_id, const TariffMoney& money,
                          const std::string& time_text) {
  auto st = conn.prepare(
      "INSERT INTO tariff_price_history (tariff_id, amount, amount_minor, changed_at) VALUES (?1, ?2, ?3, ?4)");
  st.bind(1, tariff_id).bind(2, money.amount()).bind(3, money.amount_minor).bind(4, std::string_view(time_text));
  st.step();
}

TariffItem read_back(db::Connection& conn, std::int64_t id) {
  auto item = select_tariff(conn, id);
  // The caller has just written this id, so a missing row is raised as an exception instead of
  // being passed on as an empty result.
  if (!item) throw db::SqlError::no_rows();
  // Without the move the item would be copied, since *item is not a plain local variable.
  return std::move(*item);
}

// The values a tariff had before an update, kept to detect forbidden changes and a new price.
struct StoredTariff {
  std::string label;
  double amount = 0.0;
  bool is_cancellation = false;
};

std::optional<StoredTariff> select_stored(db::Connection& conn, std::int64_t id) {
  auto st = conn.prepare("SELECT label, amount, is_cancellation FROM tariff WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  const auto [label, amount, is_cancellation] = db::column_indexes(st, "label", "amount", "is_cancellation");
  return StoredTariff{st.column_text(label), st.column_double(amount), st.column_int64(is_cancellation) != 0};
}

}  // namespace

Checked<TariffItem> create_tariff(const db::Database& db, const CreateTariffInput& input, const RequestLog& log,
                                  const std::string& time_text) {
  // Done before a connection is requested, so bad input is refused without touching the database.
  auto values = checked_values(input.label, input.invoice_label, input.amount, input.currency);
  if (!values) return values.error();
  // The true sets log_join_error, so a death is logged as a join error by tariff_work.
  WorkDeath death{true};
  return tariff_work<TariffItem>(
      "create_tariff", db, log, death,
      [&log, &input, &time_text, v = std::move(values.value())](db::Connection& conn) -> Checked<TariffItem> {
        db::Transaction tx(conn);
        const double amount = v.money.amount();
        if (duplicate_exists(conn, v.label, amount, v.money.currency, std::nullopt)) return duplicate_error();
        // Must come before the insert: there is no id to spare yet, so clearing afterwards would
        // also reset the new tariff's own flag.
        if (input.is_default) clear_previous_default(conn, log, input.is_cancellation, std::nullopt);
        const std::string legacy_id = new_legacy_id(conn, time_text);
        auto st = conn.prepare(
            "INSERT INTO tariff (legacy_id, practitioner_id, label, invoice_label, amount, amount_minor, currency, "
            "is_active, is_cancellation, is_default, created_at) "
            "VALUES (?1, NULL, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        st.bind(1, std::string_view(legacy_id)).bind(2, std::string_view(v.label));
        db::bind_optional(st, 3, v.invoice_label);
        st.bind(4, amount).bind(5, v.money.amount_minor).bind(6, v.money.currency.code());
        st.bind(7, std::int64_t{input.is_active}).bind(8, std::int64_t{input.is_cancellation});
        st.bind(9, std::int64_t{input.is_default}).bind(10, std::string_view(time_text));
        st.step();
        // Read before the price history is written, because that insert would replace the
        // connection's last row id with its own.
        const std::int64_t id = conn.last_insert_rowid();
        // A creation counts as the first price, so the history starts with the same time text as
        // created_at.
        insert_price_history(conn, id, v.money, time_text);
        // Read from the table so that the answer carries the computed is_used flag. This happens
        // before the commit, so a failed read also undoes the creation.
        TariffItem item = read_back(conn, id);
        tx.commit();
        return item;
      });
}

Checked<TariffItem> update_tariff(const db::Database& db, const UpdateTariffInput& input, const RequestLog& log,
                                  const std::string& time_text) {
  auto values = checked_values(input.label, input.invoice_label, input.amount, input.currency);
  if (!values) return values.error();
  WorkDeath death{true};
  auto updated = tariff_work<TariffItem>(
      "update_tariff", db, log, death,
      [&log, &input, &time_text, v = std::move(values.value())](db::Connection& conn) -> Checked<TariffItem> {
        const std::int64_t id = input.id;
        // The built-in tariff is changed under the same transaction as the others: a failure
        // after the previous default was cleared must not leave its kind without one.
        db::Transaction tx(conn);
        const auto legacy_id = select_legacy_id(conn, id);
        if (!legacy_id) return ServiceError::not_found_resource("tariff", id);
        const bool built_in = *legacy_id == kBuiltInTariffLegacyId;
        // The built-in tariff is kept at zero: an input of 25 EUR stores 0 in both amount columns.
        // The currency of the input is kept, and the given amount still had to pass the checks
        // above.
        const TariffMoney money = built_in ? TariffMoney{0, v.money.currency} : v.money;
        const double amount = money.amount();
        // Passing the id leaves the tariff itself out, so saving it unchanged is not taken for a
        // duplicate.
        if (duplicate_exists(conn, v.label, amount, money.currency, id)) return duplicate_error();
        // Must be read before the UPDATE, since the price comparison further down needs the old
        // amount.
        const auto stored = select_stored(conn, id);
        if (!stored) return ServiceError::not_found_resource("tariff", id);
        // The built-in tariff stays a cancellation tariff whatever the input says. The result also
        // selects the kind whose default is cleared.
        const bool is_cancellation = built_in || input.is_cancellation;
        // Once a session names the tariff, its label and its kind are frozen. The price, currency,
        // invoice wording, active flag and default flag can still change.
        if (is_tariff_used(conn, id)) {
          if (v.label != stored->label) {
            return ServiceError::validation_field(
                "label", "cannot modify the label of a tariff that has already been used in a session");
          }
          if (is_cancellation != stored->is_cancellation) {
            return ServiceError::validation_field(
                "is_cancellation",
                "cannot change the cancellation status of a tariff that has already been used in a session");
          }
        }
        if (input.is_default) clear_previous_default(conn, log, is_cancellation, id);
        auto st = conn.prepare(
            "UPDATE tariff SET label = ?1, invoice_label = ?2, amount = ?3, amount_minor = ?4, currency = ?5, "
            "is_active = ?6, is_cancellation = ?7, is_default = ?8 WHERE id = ?9");
        st.bind(1, std::string_view(v.label));
        db::bind_optional(st, 2, v.invoice_label);
        st.bind(3, amount).bind(4, money.amount_minor).bind(5, money.currency.code());
        // The built-in tariff is written as active even when the input asks to disable it.
        st.bind(6, std::int64_t{built_in || input.is_active}).bind(7, std::int64_t{is_cancellation});
        st.bind(8, std::int64_t{input.is_default}).bind(9, id);
        st.step();
        // Compares the new price with the one read before the UPDATE. Going from 45.00 to 45.01
        // adds a history row, while saving 45.00 again or changing just the label adds none. The
        // built-in tariff gets no row, as its price is fixed.
        if (!built_in && std::fabs(amount - stored->amount) > kPriceEpsilon) {
          insert_price_history(conn, id, money, time_text);
        }
        tx.commit();
        return read_back(conn, id);
      });
  // Covers refusals returned by the work, such as a duplicate or a used tariff. A death was
  // already logged in tariff_work.
  if (!updated && !death.died) log.failed(updated.error());
  return updated;
}

Checked<void> delete_tariff(const db::Database& db, std::int64_t tariff_id, const RequestLog& log) {
  // log_join_error keeps its default of false, so a death here is answered without the join error
  // event.
  WorkDeath death;
  auto deleted = tariff_work<void>("delete_tariff", db, log, death, [tariff_id](db::Connection& conn) -> Checked<void> {
    db::Transaction tx(conn);
    const auto legacy_id = select_legacy_id(conn, tariff_id);
    if (!legacy_id) return ServiceError::not_found_resource("tariff", tariff_id);
    // Recognised by its legacy_id, and tested before the session check, so the built-in tariff
    // gets this message even when sessions use it.
    if (*legacy_id == kBuiltInTariffLegacyId) {
      return ServiceError::validation_field("id", "cannot delete default cancellation tariff");
    }
    if (is_tariff_used(conn, tariff_id)) {
      return ServiceError::validation_field("id", "cannot delete a tariff that has already been used in a session");
    }
    // The history goes first, so that no price row points at a tariff already gone. Both deletes
    // share the transaction, so the history is not lost if the second one fails.
    auto history = conn.prepare("DELETE FROM tariff_price_history WHERE tariff_id = ?1");
    history.bind(1, tariff_id);
    history.step();
    auto row = conn.prepare("DELETE FROM tariff WHERE id = ?1");
    row.bind(1, tariff_id);
    row.step();
    // The count belongs to the tariff delete, the latest statement. Returning here skips the
    // commit, so the removal of the history is not kept either.
    if (conn.changes() == 0) return ServiceError::not_found_resource("tariff", tariff_id);
    tx.commit();
    return {};
  });
  // A task that died is answered without this event.
  if (!deleted && !death.died) log.failed(deleted.error(), {{"tariff_id", tariff_id}});
  return deleted;
}

}  // namespace tolvarek_desktop::services::tariffs
