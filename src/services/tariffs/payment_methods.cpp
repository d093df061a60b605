/*
 * Keeps the list of payment methods as a JSON array of labels in one row of app_settings. Saving
 * takes two steps: prepare_payment_methods cleans the list and serializes it without touching the
 * database, then set_payment_methods stores the prepared text. Reading returns the stored list, or
 * the defaults if nothing is stored.
 */
#include "services/tariffs/payment_methods.h"

#include <nlohmann/json.hpp>

#include <unordered_set>

#include "domain/text.h"
#include "services/pooled_query.h"
#include "types/json_reader.h"

namespace tolvarek_desktop::services::payment_methods {

namespace {

namespace text = domain::text;
using Methods = std::vector<std::string>;

// Counted in characters after trimming, so 60 pass and 61 fail. The validation message below
// spells out the same number and must change with it.
constexpr std::size_t kMaxLabelChars = 60;

std::string folded(std::string_view label) { return text::to_lower(text::trim(label)); }

// These commands name themselves in the Internal text of a task that dies: "{name}: {reason}".
auto died_as(std::string_view name) {
  // The lambda keeps a view of the name, not a copy, so the name must outlive it; the callers here
  // pass string literals.
  return [name](std::string_view what) {
    return ServiceError(ServiceError::Kind::Internal, std::string(name) + ": " + std::string(what));
  };
}

}  // namespace

const Methods& default_payment_methods() {
  static const Methods list{"Espèces", "Carte bancaire", "Chèque", "Virement"};
  return list;
}

Checked<Methods> read_payment_methods(db::Connection& conn) {
  std::string stored;
  try {
    auto st = conn.prepare("SELECT value FROM app_settings WHERE key = ?1");
    st.bind(1, kPaymentMethodsKey);
    // A missing row and a NULL value both give the defaults, which are not written back.
    if (!st.step() || st.column_is_null(0)) return default_payment_methods();
    stored = st.column_text(0);
  } catch (const db::SqlError& e) {
    return ServiceError::from_sql_error(e);
  }
  // Damaged stored text is reported as an error instead of being replaced by the defaults, which
  // would hide the loss of the user's list.
  try {
    return tolvarek_types::json::read<Methods>(nlohmann::json::parse(stored));
  } catch (const std::exception& e) {
    // A parse error or a value of another shape (an object, a number in the array).
    return ServiceError(ServiceError::Kind::Internal, "read_payment_methods: " + std::string(e.what()));
  }
}

// Both sides are trimmed and lower-cased, so " carte BANCAIRE " matches "Carte bancaire".
bool is_known_method(const Methods& methods, std::string_view candidate) {
  const std::string wanted = folded(candidate);
  for (const auto& label : methods)
    if (folded(label) == wanted) return true;
  return false;
}

// Order and first spelling win: "Virement", "", " virement " becomes just "Virement". One overlong
// label rejects the whole list, even if it repeats an earlier one.
Checked<Methods> normalize_payment_methods(const Methods& methods) {
  Methods kept;
  std::unordered_set<std::string> seen;
  for (const auto& entry : methods) {
    std::string trimmed = text::trim(entry);
    if (trimmed.empty()) continue;
    if (text::char_count(trimmed) > kMaxLabelChars) {
      return ServiceError::validation("payment_methods: a label exceeds 60 characters");
    }
    if (!seen.insert(text::to_lower(trimmed)).second) continue;
    kept.push_back(std::move(trimmed));
  }
  if (kept.empty()) return ServiceError::validation("payment_methods: at least one method is required");
  return kept;
}

Checked<PaymentMethodsUpdate> prepare_payment_methods(const Methods& methods) {
  auto kept = normalize_payment_methods(methods);
  if (!kept) return kept.error();
  try {
    // Serialized before the list is moved into the result; the other way round would store an
    // emptied list.
    std::string json = nlohmann::json(kept.value()).dump();
    return PaymentMethodsUpdate{std::move(kept.value()), std::move(json)};
  } catch (const nlohmann::json::exception& e) {
    return ServiceError(ServiceError::Kind::Internal, "set_payment_methods: " + std::string(e.what()));
  }
}

Checked<Methods> get_payment_methods(const db::Database& db) {
  return with_connection_or<Methods>(
      db, [](db::Connection& conn) { return read_payment_methods(conn); }, died_as("get_payment_methods"));
}

// Doesn't validate again, so the update should come from prepare_payment_methods, which keeps its
// list and JSON text in step. The insert replaces the value when the key exists, and the returned
// list is the update's own, not read back.
Checked<Methods> set_payment_methods(const db::Database& db, const PaymentMethodsUpdate& update) {
  return with_connection_or<Methods>(
      db,
      [&update](db::Connection& conn) -> Checked<Methods> {
        auto st = conn.prepare(
            "INSERT INTO app_settings (key, value) VALUES (?1, ?2) "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
        st.bind(1, kPaymentMethodsKey).bind(2, std::string_view(update.json));
        st.step();
        return update.methods;
      },
      died_as("set_payment_methods"));
}

}  // namespace tolvarek_desktop::services::payment_methods
