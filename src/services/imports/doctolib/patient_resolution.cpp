// Which local patient an export patient stands for, created or merged at its first row.

#include "crypto/uuid.h"
#include "domain/text.h"
#include "logging/log.h"
#include "services/imports/doctolib/doctolib_import.h"
#include "services/patients/entry.h"

namespace tolvarek_desktop::services::doctolib_import {

namespace {

namespace text = domain::text;
constexpr const char* kTarget = "doctolib_import";

// A missing value is bound as SQL NULL, which is what the COALESCE calls below rely on to pass
// over it.
void bind_opt(db::Statement& st, int index, const std::optional<std::string>& v) {
  if (v) {
    st.bind(index, std::string_view(*v));
  } else {
    st.bind_null(index);
  }
}

// Only a definite "no row" means missing: an engine failure propagates as SqlError.
bool live_patient_exists(db::Connection& conn, std::int64_t id) {
  auto st = conn.prepare("SELECT 1 FROM patient WHERE id = ?1 AND deleted_at IS NULL");
  st.bind(1, id);
  return st.step();
}

// No tariff and no such patient both give nullopt. The query does not look at deleted_at; callers
// come here only after finding the patient live.
std::optional<std::int64_t> default_tariff(db::Connection& conn, std::int64_t id) {
  auto st = conn.prepare("SELECT default_tariff_id FROM patient WHERE id = ?1");
  st.bind(1, id);
  if (!st.step() || st.column_is_null(0)) return std::nullopt;
  return st.column_int64(0);
}

struct RowPatient {
  std::string first_name, last_name;
  std::optional<std::string> email, phone, birth_date, street, postal_code, city;
};

// The values are matched to RowPatient by position. Several neighbours share a type, so swapping
// two of them would still compile and store data in the wrong column.
RowPatient row_patient(const DoctolibCsvRow& row) {
  return {normalize_patient_first_name(row.first_name),
          text::to_upper(text::trim(row.last_name)),
          row.email,
          row.phone,
          parse_doctolib_birth_date(row.birth_date),
          row.address,
          row.postal_code,
          row.city};
}

// The contact columns: the row's value wins (`row_wins`) or only fills a NULL.
Checked<void> update_contacts(ImportContext& ctx, std::int64_t id, const RowPatient& p, bool row_wins,
                              bool with_names) {
  // COALESCE takes its first non-NULL argument, so the two texts differ only in argument order.
  // With phone "1" stored and "2" in the row, this one stores "2" and the other keeps "1"; with no
  // phone in the row both keep "1". Neither can clear a stored value.
  const char* sql_row_wins =
      "UPDATE patient SET email = COALESCE(?1, email), phone = COALESCE(?2, phone), "
      "birth_date = COALESCE(?3, birth_date), address_street = COALESCE(?4, address_street), "
      "address_postal_code = COALESCE(?5, address_postal_code), address_city = COALESCE(?6, address_city), "
      "updated_at = ?7 WHERE id = ?8";
  const char* sql_local_wins =
      "UPDATE patient SET email = COALESCE(email, ?1), phone = COALESCE(phone, ?2), "
      "birth_date = COALESCE(birth_date, ?3), address_street = COALESCE(address_street, ?4), "
      "address_postal_code = COALESCE(address_postal_code, ?5), address_city = COALESCE(address_city, ?6), "
      "updated_at = ?7 WHERE id = ?8";
  try {
    // One set of binds serves both texts, so their parameter numbers must stay the same.
    auto st = ctx.conn.prepare(row_wins ? sql_row_wins : sql_local_wins);
    bind_opt(st, 1, p.email);
    bind_opt(st, 2, p.phone);
    bind_opt(st, 3, p.birth_date);
    bind_opt(st, 4, p.street);
    bind_opt(st, 5, p.postal_code);
    bind_opt(st, 6, p.city);
    st.bind(7, std::string_view(ctx.timestamp)).bind(8, id);
    st.step();
    // Names are plain strings and overwrite the stored ones outright, whatever row_wins says. Only
    // the path through an existing mapping asks for this.
    if (with_names) {
      auto names = ctx.conn.prepare("UPDATE patient SET first_name = ?1, last_name = ?2 WHERE id = ?3");
      names.bind(1, std::string_view(p.first_name)).bind(2, std::string_view(p.last_name)).bind(3, id);
      names.step();
    }
  } catch (const db::SqlError& e) {
    // The failure becomes a value here, so the catch in resolve_or_create_patient does not see it
    // and this message prefix is kept.
    return ServiceError(ServiceError::Kind::Database, std::string("Patient update error: ") + e.what());
  }
  return {};
}

// The pointer leads into ctx.resolutions; nullptr means that no decision was given for this export
// patient.
const ResolutionEntry* resolution_for(const ImportContext& ctx, const std::string& csv_patient_id) {
  auto it = ctx.resolutions.find(csv_patient_id);
  return it == ctx.resolutions.end() ? nullptr : &it->second;
}

// Remembers the patient for the later rows of the same export id. The tariff is read first, so if
// that query throws, nothing is cached.
Checked<ResolvedPatient> cached(ImportContext& ctx, const std::string& key, std::int64_t id) {
  ResolvedPatient r{id, default_tariff(ctx.conn, id)};
  ctx.cache[key] = r;
  return r;
}

}  // namespace

// Tries in turn the cache, the stored mapping, the chosen merge and a new patient. Each successful
// path fills the cache, so contact data are taken from the first resolved row of an export patient
// only; later rows get the same id back without touching the database.
Checked<ResolvedPatient> resolve_or_create_patient(ImportContext& ctx, const DoctolibCsvRow& row) {
  if (auto it = ctx.cache.find(row.patient_id); it != ctx.cache.end()) return it->second;
  const RowPatient p = row_patient(row);
  const ResolutionEntry* decision = resolution_for(ctx, row.patient_id);
  try {
    // The mapping of an earlier import.
    auto mapping = find_external_mapping(ctx.conn, "doctolib", "patient", row.patient_id);
    if (!mapping) return mapping.take_error();
    if (mapping.value()) {
      const auto id = mapped_local_id(mapping.value()->local_id);
      // An unusable local id is an error here, whereas the scan merely leaves such a patient out
      // of its list.
      if (!id) return ServiceError(ServiceError::Kind::Database, "Invalid local_id in mapping");
      if (live_patient_exists(ctx.conn, *id)) {
        // A linked patient is changed only when the decision names "csv" as data source. Otherwise
        // even its empty fields stay empty, unlike in the merge below, which fills them.
        if (decision && decision->data_source == "csv") {
          if (auto u = update_contacts(ctx, *id, p, true, true); !u) return u.take_error();
        }
        return cached(ctx, row.patient_id, *id);
      }
      // The mapping points to a patient that is gone or deleted. It is removed before the code
      // below links the same export id to another patient.
      delete_external_mapping(ctx.conn, mapping.value()->id);
    }

    // The practitioner's merge, into a patient the import's own scan pairs with this one.
    if (decision && decision->action == "merge" && decision->existing_patient_id &&
        ctx.merge_pairs.contains({row.patient_id, *decision->existing_patient_id}) &&
        live_patient_exists(ctx.conn, *decision->existing_patient_id)) {
      const std::int64_t id = *decision->existing_patient_id;
      // Any data source other than "csv", or none, only fills the gaps. The existing patient's
      // names are kept in both cases.
      if (auto u = update_contacts(ctx, id, p, decision->data_source == "csv", false); !u) return u.take_error();
      // With this link the next import finds the patient through its mapping and needs no
      // decision. A failure here ends the call, while a failed audit entry below is only logged.
      auto link =
          insert_external_mapping(ctx.conn, std::to_string(id), row.patient_id, "doctolib", "patient", ctx.timestamp);
      if (!link) return link.take_error();
      // A decision without a merge kind is recorded as "manual"; the flag after the data source
      // tells whether one was given at all.
      auto audit = insert_patient_merge_event(ctx.conn, id, row.patient_id, decision->merge_kind.value_or("manual"),
                                              decision->data_source, decision->data_source.has_value(),
                                              ctx.options.request_id, ctx.timestamp);
      if (!audit) {
        TLOG_WARN(kTarget, "patient_merge_event audit write failed (best-effort, import continues)",
                  {"error", audit.error().display()});
      }
      return cached(ctx, row.patient_id, id);
    }
  } catch (const db::SqlError& e) {
    return ServiceError::from_sql_error(e);
  }

  // A new patient.
  std::int64_t id = 0;
  // A separate try block gives insert failures their own message. Parameter 11 is used twice, so
  // created_at and updated_at start out equal.
  try {
    auto st = ctx.conn.prepare(
        "INSERT INTO patient (legacy_id, first_name, last_name, email, phone, sex, birth_date, address_street, "
        "address_postal_code, address_city, mutuelle_sessions, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 0, ?11, ?11)");
    const std::string legacy_id = crypto::random_uuid_v4();
    st.bind(1, std::string_view(legacy_id))
        .bind(2, std::string_view(p.first_name))
        .bind(3, std::string_view(p.last_name));
    bind_opt(st, 4, p.email);
    bind_opt(st, 5, p.phone);
    // Sex stays NULL when the row has no civilite or when the mapping function yields nothing.
    bind_opt(st, 6, row.civilite ? map_civilite_to_sex(*row.civilite) : std::nullopt);
    bind_opt(st, 7, p.birth_date);
    bind_opt(st, 8, p.street);
    bind_opt(st, 9, p.postal_code);
    bind_opt(st, 10, p.city);
    st.bind(11, std::string_view(ctx.timestamp));
    st.step();
    // The id must be read before the mapping is inserted, since another insert on this connection
    // would replace it.
    id = ctx.conn.last_insert_rowid();
  } catch (const db::SqlError& e) {
    return ServiceError(ServiceError::Kind::Database, std::string("Patient insert error: ") + e.what());
  }
  auto link =
      insert_external_mapping(ctx.conn, std::to_string(id), row.patient_id, "doctolib", "patient", ctx.timestamp);
  if (!link) return link.take_error();
  // The INSERT above sets no default tariff, so none is looked up.
  ResolvedPatient r{id, std::nullopt};
  ctx.cache[row.patient_id] = r;
  // Counted only after the link is written, so a patient whose link failed is not in the figure.
  ++ctx.patients_created;
  return r;
}

}  // namespace tolvarek_desktop::services::doctolib_import
