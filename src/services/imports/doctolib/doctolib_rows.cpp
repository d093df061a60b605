/*
 * Decides whether an appointment row may be imported and whether an earlier import already handled
 * it. Rows are counted per patient over the whole file first, since the refusal check needs that
 * total. A row that passes gets a key, and the key's mapping is then checked against the session
 * table to tell a live session from a deleted one.
 */
#include "services/imports/doctolib/doctolib_rows.h"

#include <charconv>
#include <cstdio>

#include "domain/text.h"
#include "services/patients/entry.h"

namespace tolvarek_desktop::services::doctolib_import {

namespace {

// 500 rows pass and 501 do not. The count covers the whole file, so beyond the limit every row of
// that patient is refused, not just the surplus.
constexpr std::uint64_t kMaxRowsPerPatient = 500;

std::optional<std::string> implausible(const DoctolibCsvRow& row, std::uint64_t patient_rows,
                                       const domain::CivilDate& today) {
  // Only a readable date after today refuses the row; today's date passes, and so does a birth
  // date that cannot be parsed.
  if (auto birth = parse_doctolib_birth_date(row.birth_date)) {
    if (auto d = domain::parse_iso_date(*birth); d && *d > today) {
      return "birth date " + *birth + " is in the future — likely a data entry error";
    }
  }
  const std::string name = row.first_name + " " + row.last_name;
  for (const char c : name) {
    // Without the cast, a signed char would make the UTF-8 bytes of "é" negative and refuse
    // accented names.
    if (static_cast<unsigned char>(c) < 0x20) {
      return "patient name contains control characters — CSV may be malformed (" + escape_name(name) + ")";
    }
  }
  if (patient_rows > kMaxRowsPerPatient) {
    return "patient has " + std::to_string(patient_rows) + " sessions which exceeds the plausible maximum of " +
           std::to_string(kMaxRowsPerPatient) + " — CSV may be malformed";
  }
  return std::nullopt;
}

}  // namespace

std::unordered_map<std::string, std::uint64_t> rows_per_patient(std::span<const DoctolibCsvRow> rows) {
  std::unordered_map<std::string, std::uint64_t> per_patient;
  for (const auto& row : rows) {
    if (!row.patient_id.empty()) ++per_patient[row.patient_id];
  }
  return per_patient;
}

std::optional<std::string> row_refusal(const DoctolibCsvRow& row, std::uint64_t patient_rows,
                                       const domain::LocalDateTime& now) {
  if (row.patient_id.empty()) return "Missing patient ID";
  if (auto why = implausible(row, patient_rows, now.date)) return "Implausible row: " + *why;
  if (auto start = parse_doctolib_datetime(row.date, row.time); !start) {
    return "Invalid date/time: " + start.error().message;
  }
  return unknown_status_reason(row.statut);
}

std::string session_key(const DoctolibCsvRow& row, std::string_view start) {
  // Patient "P1" at "2024-03-05T14h30" gives "P1_2024-03-05T14h30". Without appointment ids, two
  // rows with the same patient and start share a key, so the second counts as already imported.
  return row.appointment_id ? *row.appointment_id : row.patient_id + "_" + std::string(start);
}

Checked<PriorImport> find_prior_import(db::Connection& conn, std::string_view key,
                                       std::optional<db::Statement>& session_exists) {
  auto mapping = find_external_mapping(conn, "doctolib", "session", key);
  if (!mapping) return mapping.take_error();
  if (!mapping.value()) return PriorImport{};
  // The stored text names the session's id, or a session deleted in Tolvarek; anything else names
  // no session.
  const std::string& local = mapping.value()->local_id;
  // Tested before the number is parsed, so that a marked mapping is not taken for Unreadable,
  // which the import deletes.
  if (local.starts_with(kDeletedSessionMark)) return PriorImport{PriorImport::Kind::Deleted, mapping.value()->id};
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(local.data(), local.data() + local.size(), id);
  // The round trip accepts only the canonical form: "42" passes, while "042" and "42x" are
  // Unreadable.
  if (ec != std::errc() || end != local.data() + local.size() || std::to_string(id) != local) {
    return PriorImport{PriorImport::Kind::Unreadable, mapping.value()->id};
  }
  if (!session_exists) session_exists.emplace(conn.raw(), "SELECT 1 FROM session WHERE id = ?1");
  auto& st = *session_exists;
  st.reset();
  st.bind(1, id);
  const bool exists = st.step();
  // After a hit the SELECT still stands on its row; the reset ends that read before the row's
  // writes.
  st.reset();
  // An id whose session is gone counts as Deleted, so the import skips the row instead of
  // recreating it.
  return PriorImport{exists ? PriorImport::Kind::Present : PriorImport::Kind::Deleted, mapping.value()->id};
}

std::string escape_name(std::string_view name) {
  std::string out;
  for (const char32_t cp : domain::text::code_points(name)) {
    switch (cp) {
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'"': out += "\\\""; break;
      case U'\'': out += "\\'"; break;
      case U'\\': out += "\\\\"; break;
      default:
        if (cp >= 0x20 && cp <= 0x7e) {
          out.push_back(static_cast<char>(cp));
        } else {
          // Eight hex digits, the most a 32-bit value needs, take 13 bytes with the wrapping and
          // terminator, so 16 suffice.
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
          out += buf;
        }
    }
  }
  return out;
}

}  // namespace tolvarek_desktop::services::doctolib_import
