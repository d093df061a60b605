/*
 * Keeps the table that ties an outside system's identifiers to local rows. Lookup and insert pass
 * their source and kind through the same two word checks and trim the outside id, so a row is
 * found under the same spelling it was stored with. Both turn `SqlError` into a `ServiceError`,
 * whereas the two deletes let it through and take their arguments as given. `mapped_local_id`
 * turns the stored text id back into a row number.
 */
#include "services/patients/external_mapping.h"

#include <charconv>

#include "crypto/uuid.h"
#include "database/row_reads.h"
#include "domain/text.h"
#include "services/patients/patient_query.h"

namespace tolvarek_desktop::services {

namespace {

bool either(std::string_view v, std::initializer_list<std::string_view> allowed) {
  for (std::string_view a : allowed)
    if (v == a) return true;
  return false;
}

}  // namespace

// The match is case-sensitive after trimming: " doctolib " gives "doctolib", while "Doctolib" is
// refused.
Checked<std::string> validate_external_source(std::string_view source) {
  std::string trimmed = domain::text::trim(source);
  if (!either(trimmed, {"doctolib", "perfactive", "other"})) return ServiceError::validation("source is invalid");
  return trimmed;
}

Checked<std::string> validate_external_entity_type(std::string_view entity_type) {
  std::string trimmed = domain::text::trim(entity_type);
  if (!either(trimmed, {"patient", "session"})) return ServiceError::validation("entity_type is invalid");
  return trimmed;
}

Checked<std::optional<ExternalMapping>> find_external_mapping(db::Connection& conn, std::string_view source,
                                                              std::string_view entity_type,
                                                              std::string_view external_id) {
  auto src = validate_external_source(source);
  if (!src) return src.take_error();
  auto kind = validate_external_entity_type(entity_type);
  if (!kind) return kind.take_error();
  const std::string ext = domain::text::trim(external_id);
  if (ext.empty()) return ServiceError::validation("external_id is required");

  // Held in an optional so that preparing can fail under its own operation name while the
  // statement outlives that `try` block for the query below.
  std::optional<db::Statement> st;
  try {
    st.emplace(conn.raw(),
               "SELECT id, legacy_id, local_id, external_id, source, entity_type, created_at FROM external_mapping "
               "WHERE source = ?1 AND entity_type = ?2 AND external_id = ?3");
  } catch (const db::SqlError& e) {
    return ServiceError::database_op("find_external_mapping_prepare", e);
  }
  try {
    st->bind(1, std::string_view(src.value())).bind(2, std::string_view(kind.value())).bind(3, std::string_view(ext));
    // No matching row is a success holding an empty optional, so callers must check both the
    // result and the optional inside it.
    if (!st->step()) return std::optional<ExternalMapping>();
    const auto columns =
        db::column_indexes(*st, "id", "legacy_id", "local_id", "external_id", "source", "entity_type", "created_at");
    // Every column must hold a value, or the whole lookup fails with the index of the first null
    // one. This runs before the text reads below, so no null reaches them.
    for (int col : columns) {
      if (st->column_is_null(col)) {
        return ServiceError::database_op("find_external_mapping_query",
                                         "Invalid column type Null at index: " + std::to_string(col));
      }
    }
    // The names bind by position, so their order must stay that of the names given to
    // `column_indexes`; swapping two text columns would compile and fill the wrong fields.
    const auto [id, legacy_id, local_id, external, source_column, entity_type_column, created_at] = columns;
    ExternalMapping m;
    m.id = st->column_int64(id);
    m.legacy_id = st->column_text(legacy_id);
    m.local_id = st->column_text(local_id);
    m.external_id = st->column_text(external);
    m.source = st->column_text(source_column);
    m.entity_type = st->column_text(entity_type_column);
    m.created_at = st->column_text(created_at);
    return std::optional<ExternalMapping>(std::move(m));
  } catch (const db::SqlError& e) {
    return ServiceError::database_op("find_external_mapping_query", e);
  }
}

Checked<ExternalMapping> insert_external_mapping(db::Connection& conn, std::string_view local_id,
                                                 std::string_view external_id, std::string_view source,
                                                 std::string_view entity_type, std::string_view created_at) {
  auto src = validate_external_source(source);
  if (!src) return src.take_error();
  auto kind = validate_external_entity_type(entity_type);
  if (!kind) return kind.take_error();
  ExternalMapping m;
  m.local_id = domain::text::trim(local_id);
  if (m.local_id.empty()) return ServiceError::validation("local_id is required");
  m.external_id = domain::text::trim(external_id);
  if (m.external_id.empty()) return ServiceError::validation("external_id is required");
  m.created_at = domain::text::trim(created_at);
  if (m.created_at.empty()) return ServiceError::validation("created_at is required");
  m.source = std::move(src.value());
  m.entity_type = std::move(kind.value());
  // Generated here for each insert, after all the input checks, so callers have no say in it.
  m.legacy_id = crypto::random_uuid_v4();
  try {
    auto st = conn.prepare(
        "INSERT INTO external_mapping (legacy_id, local_id, external_id, source, entity_type, created_at)"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    st.bind(1, std::string_view(m.legacy_id))
        .bind(2, std::string_view(m.local_id))
        .bind(3, std::string_view(m.external_id))
        .bind(4, std::string_view(m.source))
        .bind(5, std::string_view(m.entity_type))
        .bind(6, std::string_view(m.created_at));
    st.step();
    // Must be read straight after the insert on the same connection, because a later insert there
    // would change the value.
    m.id = conn.last_insert_rowid();
  } catch (const db::SqlError& e) {
    // A duplicate refused by the unique index also arrives here, as a database error and not a
    // validation one.
    return ServiceError::database_op("insert_external_mapping", e);
  }
  return m;
}

// `entity_type` is neither trimmed nor checked, so it has to be the exact stored word; another
// spelling deletes nothing and raises no error.
void delete_external_mappings_for(db::Connection& conn, std::string_view entity_type, std::int64_t local_id) {
  auto st = conn.prepare("DELETE FROM external_mapping WHERE entity_type = ?1 AND local_id = ?2");
  // The column holds the id as text, so 42 is compared as "42" and a row marked "deleted:42"
  // stays. The named string keeps the bound view valid until `step` has run.
  const std::string id_text = std::to_string(local_id);
  st.bind(1, entity_type).bind(2, std::string_view(id_text));
  st.step();
}

void delete_external_mapping(db::Connection& conn, std::int64_t id) {
  auto st = conn.prepare("DELETE FROM external_mapping WHERE id = ?1");
  st.bind(1, id);
  st.step();
}

std::optional<std::int64_t> mapped_local_id(std::string_view local_id) {
  std::string_view s = local_id;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // `from_chars` stops at the first character it cannot use, so the end check is what refuses
  // "12a". "+12" gives 12, while "deleted:12", "++12" and a number too large for 64 bits give
  // nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace tolvarek_desktop::services
