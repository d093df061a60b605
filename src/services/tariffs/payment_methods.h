#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "services/service_error.h"

// The practitioner's list of payment-method labels, kept in app_settings under
// "payment_methods" as a compact JSON array of texts.
namespace tolvarek_desktop::services::payment_methods {

inline constexpr std::string_view kPaymentMethodsKey = "payment_methods";

// "Espèces", "Carte bancaire", "Chèque", "Virement": the list while no row is stored.
const std::vector<std::string>& default_payment_methods();

// The stored list exactly as stored (an empty array stays empty), or the default list without a
// row. A value that is not a JSON array of texts is Internal "read_payment_methods: {reason}";
// an SQL failure the Database error. Never throws.
Checked<std::vector<std::string>> read_payment_methods(db::Connection& conn);

// True when some label of `methods`, trimmed and lower-cased (full Unicode mapping), equals the
// candidate trimmed and lower-cased the same way.
bool is_known_method(const std::vector<std::string>& methods, std::string_view candidate);

// The list as set_payment_methods stores it: entries trimmed, blanks skipped, a later entry equal
// to a kept one once lower-cased skipped (the first spelling wins). An entry of more than 60
// characters refuses the whole list ("payment_methods: a label exceeds 60 characters"), even a
// repeated one; nothing kept is "payment_methods: at least one method is required".
Checked<std::vector<std::string>> normalize_payment_methods(const std::vector<std::string>& methods);

// A normalised list and the JSON text that stores it.
struct PaymentMethodsUpdate {
  std::vector<std::string> methods;
  std::string json;
};
// Normalises, then writes the compact JSON (a writer failure is Internal "set_payment_methods: {}").
// Needs no vault: the list is checked even while it is locked.
Checked<PaymentMethodsUpdate> prepare_payment_methods(const std::vector<std::string>& methods);

// get_payment_methods over the open vault.
Checked<std::vector<std::string>> get_payment_methods(const db::Database& db);
// Replaces the stored list with the prepared one and answers it.
Checked<std::vector<std::string>> set_payment_methods(const db::Database& db, const PaymentMethodsUpdate& update);

}  // namespace tolvarek_desktop::services::payment_methods
