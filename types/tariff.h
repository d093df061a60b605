/*
 * Describes a tariff on its way in and out of the backend: one struct to create it, one to edit
 * it, one that reports it, and one for a change of its price. Each struct is followed by a
 * `Record` specialization whose constexpr tuple pairs text keys with pointers to members. The two
 * inputs and the reported item share the same descriptive members, so a new tariff property
 * usually touches three structs and three tuples. No check on amounts, currencies or flags is made
 * here.
 */
#pragma once

// Tariff records: the create and edit inputs, the tariff item and its price history.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "types/record.h"

namespace tolvarek_types {

// The argument `input` of create_tariff.
struct CreateTariffInput {
  std::string label;
  // Null means that no separate invoice text was given, which is not the same state as an empty
  // string.
  std::optional<std::string> invoice_label;  // printed on invoices instead of the label
  double amount = 0.0;                       // major units
  // The currency is needed for the conversion because currencies differ in their decimals: 50
  // major units are 5000 minor units with two decimals, but 50 in yen, which has none.
  std::int64_t amount_minor = 0;  // required, but the commands compute the stored value from amount and currency
  std::string currency;
  // Three independent flags; the struct itself does not prevent combinations such as a default
  // tariff that is inactive.
  bool is_active = false;
  bool is_cancellation = false;
  bool is_default = false;
};
template <>
struct Record<CreateTariffInput> {
  static constexpr std::string_view name = "CreateTariffInput";
  // `amount` and `amount_minor` are both listed, so the two forms of the price travel together.
  static constexpr auto fields = std::tuple{json::field("label", &CreateTariffInput::label),
                                            json::field("invoice_label", &CreateTariffInput::invoice_label),
                                            json::field("amount", &CreateTariffInput::amount),
                                            json::field("amount_minor", &CreateTariffInput::amount_minor),
                                            json::field("currency", &CreateTariffInput::currency),
                                            json::field("is_active", &CreateTariffInput::is_active),
                                            json::field("is_cancellation", &CreateTariffInput::is_cancellation),
                                            json::field("is_default", &CreateTariffInput::is_default)};
};

// The argument `input` of update_tariff.
struct UpdateTariffInput {
  // Selects the tariff to edit; the remaining members are those of `CreateTariffInput`.
  std::int64_t id = 0;
  std::string label;
  // The one member that can be null. The others have no state for "not given", so the struct
  // carries a full set of values rather than a partial change: a false flag cannot be told from
  // one that was left alone.
  std::optional<std::string> invoice_label;
  double amount = 0.0;
  std::int64_t amount_minor = 0;
  std::string currency;
  bool is_active = false;
  bool is_cancellation = false;
  bool is_default = false;
};
template <>
struct Record<UpdateTariffInput> {
  static constexpr std::string_view name = "UpdateTariffInput";
  static constexpr auto fields = std::tuple{json::field("id", &UpdateTariffInput::id),
                                            json::field("label", &UpdateTariffInput::label),
                                            json::field("invoice_label", &UpdateTariffInput::invoice_label),
                                            json::field("amount", &UpdateTariffInput::amount),
                                            json::field("amount_minor", &UpdateTariffInput::amount_minor),
                                            json::field("currency", &UpdateTariffInput::currency),
                                            json::field("is_active", &UpdateTariffInput::is_active),
                                            json::field("is_cancellation", &UpdateTariffInput::is_cancellation),
                                            json::field("is_default", &UpdateTariffInput::is_default)};
};

// A tariff as the backend reports it.
struct TariffItem {
  // The numeric id, the same kind that `UpdateTariffInput` takes; `legacy_id` is a second, textual
  // identifier beside it.
  std::int64_t id = 0;
  std::string legacy_id;  // "tariff-" + UUID, or "default-cancellation-tariff"
  std::string label;
  std::optional<std::string> invoice_label;
  double amount = 0.0;
  std::int64_t amount_minor = 0;
  std::string currency;
  bool is_active = false;
  bool is_cancellation = false;
  bool is_default = false;
  // Reported by the backend and absent from both inputs, like `legacy_id` and `created_at`, so a
  // client cannot set it through them.
  bool is_used = false;  // a session refers to it
  std::string created_at;
};
template <>
struct Record<TariffItem> {
  static constexpr std::string_view name = "TariffItem";
  // The input tuples are near copies of this one but are not derived from it; a key renamed here
  // has to be renamed there by hand.
  static constexpr auto fields = std::tuple{json::field("id", &TariffItem::id),
                                            json::field("legacy_id", &TariffItem::legacy_id),
                                            json::field("label", &TariffItem::label),
                                            json::field("invoice_label", &TariffItem::invoice_label),
                                            json::field("amount", &TariffItem::amount),
                                            json::field("amount_minor", &TariffItem::amount_minor),
                                            json::field("currency", &TariffItem::currency),
                                            json::field("is_active", &TariffItem::is_active),
                                            json::field("is_cancellation", &TariffItem::is_cancellation),
                                            json::field("is_default", &TariffItem::is_default),
                                            json::field("is_used", &TariffItem::is_used),
                                            json::field("created_at", &TariffItem::created_at)};
};

// One price change of a tariff; shown with the tariff's own currency.
struct TariffPriceHistoryItem {
  // Identifies the price change, not the tariff, which is in `tariff_id`; one tariff can have
  // several changes.
  std::int64_t id = 0;
  std::int64_t tariff_id = 0;
  // There is neither a currency nor a minor-unit amount beside it, so the number has to be read
  // together with its tariff.
  double amount = 0.0;  // price from then on, major units
  std::string changed_at;
};
template <>
struct Record<TariffPriceHistoryItem> {
  static constexpr std::string_view name = "TariffPriceHistoryItem";
  static constexpr auto fields = std::tuple{json::field("id", &TariffPriceHistoryItem::id),
                                            json::field("tariff_id", &TariffPriceHistoryItem::tariff_id),
                                            json::field("amount", &TariffPriceHistoryItem::amount),
                                            json::field("changed_at", &TariffPriceHistoryItem::changed_at)};
};
}  // namespace tolvarek_types

// Same four types as in types/tariff.cpp; a record added here needs its line there as well.
TOLVAREK_EXTERN_RECORD(tolvarek_types::CreateTariffInput);
TOLVAREK_EXTERN_RECORD(tolvarek_types::UpdateTariffInput);
TOLVAREK_EXTERN_RECORD(tolvarek_types::TariffItem);
TOLVAREK_EXTERN_RECORD(tolvarek_types::TariffPriceHistoryItem);
