/*
 * Reads tariff rows from SQLite and turns them into TariffItem values. One SELECT text serves both
 * the single-tariff lookup and the full list, and every row they return goes through the same
 * mapper, which finds columns by name and checks the stored type before reading. Failures travel
 * as db::SqlError exceptions until list_tariffs, where with_connection turns them into a Checked
 * error.
 */
#include "services/tariffs/tariff_catalog.h"

#include <string>

#include "services/pooled_query.h"

namespace tolvarek_desktop::services::tariffs {

namespace {

using tolvarek_types::TariffItem;
using ValueType = db::Statement::ValueType;

// Ends right after FROM, so a caller appends its own WHERE or ORDER BY with a leading space.
// is_used is computed from the session table for each row, and the alias has to stay because the
// mapper asks for that name.
constexpr std::string_view kSelectTariff =
    "SELECT id, legacy_id, label, invoice_label, amount, amount_minor, currency, is_active, is_cancellation, "
    "is_default, created_at, EXISTS(SELECT 1 FROM session WHERE tariff_id = tariff.id) AS is_used FROM tariff";

std::string_view type_name(ValueType type) {
  switch (type) {
    case ValueType::Integer: return "Integer";
    case ValueType::Real: return "Real";
    case ValueType::Text: return "Text";
    case ValueType::Blob: return "Blob";
    case ValueType::Null: return "Null";
  }
  return "Null";
}

// A column by name, refused when its stored value has none of the accepted types.
class RowReader {
 public:
  explicit RowReader(const db::Statement& row) : row_(row) {}

  std::int64_t integer(std::string_view name) const {
    const int col = typed(name, {ValueType::Integer});
    return row_.column_int64(col);
  }
  double real(std::string_view name) const {
    // SQLite can hold a whole price such as 45 as an integer, depending on the column's affinity,
    // so both numeric types are accepted and read as a double.
    const int col = typed(name, {ValueType::Real, ValueType::Integer});
    return row_.column_double(col);
  }
  bool flag(std::string_view name) const { return integer(name) != 0; }
  std::string text(std::string_view name) const {
    const int col = typed(name, {ValueType::Text});
    return row_.column_text(col);
  }
  std::optional<std::string> optional_text(std::string_view name) const {
    const int col = typed(name, {ValueType::Text, ValueType::Null});
    if (row_.column_is_null(col)) return std::nullopt;
    return row_.column_text(col);
  }

 private:
  // SQLite converts a mismatched value silently, for example the text 'abc' to the integer 0.
  // Testing the stored type first turns such a row into an error instead of a wrong price or flag.
  int typed(std::string_view name, std::initializer_list<ValueType> accepted) const {
    const int col = row_.column_index(name);
    const ValueType type = row_.column_type(col);
    for (ValueType a : accepted)
      if (type == a) return col;
    throw db::SqlError(20 /* SQLITE_MISMATCH */, "Invalid column type " + std::string(type_name(type)) + " at index: " +
                                                     std::to_string(col) + ", name: " + std::string(name));
  }

  // Borrowed, not owned: the reader must not outlive the statement, and it reads whichever row the
  // statement stands on.
  const db::Statement& row_;
};

}  // namespace

TariffItem map_tariff_item_from_row(const db::Statement& row) {
  const RowReader r(row);
  TariffItem item;
  item.id = r.integer("id");
  item.legacy_id = r.text("legacy_id");
  item.label = r.text("label");
  item.invoice_label = r.optional_text("invoice_label");
  item.amount = r.real("amount");
  item.amount_minor = r.integer("amount_minor");
  item.currency = r.text("currency");
  item.is_active = r.flag("is_active");
  item.is_cancellation = r.flag("is_cancellation");
  item.is_default = r.flag("is_default");
  item.is_used = r.flag("is_used");
  item.created_at = r.text("created_at");
  return item;
}

bool is_tariff_used(db::Connection& conn, std::int64_t tariff_id) {
  auto st = conn.prepare("SELECT EXISTS(SELECT 1 FROM session WHERE tariff_id = ?1)");
  st.bind(1, tariff_id);
  // SELECT EXISTS yields exactly one row, holding 0 or 1, so the result of step() needs no test.
  st.step();
  return st.column_int64(0) != 0;
}

std::optional<TariffItem> select_tariff(db::Connection& conn, std::int64_t tariff_id) {
  auto st = conn.prepare(std::string(kSelectTariff) + " WHERE id = ?1");
  st.bind(1, tariff_id);
  if (!st.step()) return std::nullopt;
  return map_tariff_item_from_row(st);
}

std::vector<TariffItem> select_all_tariffs(db::Connection& conn) {
  // The CASE gives 0 to the built-in tariff and 1 to the others, so it comes first whatever its
  // label.
  auto st = conn.prepare(std::string(kSelectTariff) +
                         " ORDER BY CASE WHEN legacy_id = ?1 THEN 0 ELSE 1 END, is_cancellation DESC, "
                         "LOWER(label) ASC, created_at DESC");
  st.bind(1, kBuiltInTariffLegacyId);
  std::vector<TariffItem> out;
  while (st.step()) out.push_back(map_tariff_item_from_row(st));
  return out;
}

Checked<std::vector<TariffItem>> list_tariffs(const db::Database& db) {
  using List = std::vector<TariffItem>;
  return with_connection<List>("list_tariffs", db,
                               [](db::Connection& conn) -> Checked<List> { return select_all_tariffs(conn); });
}

}  // namespace tolvarek_desktop::services::tariffs
