#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "domain/result.h"
#include "services/service_error.h"

// Links identifiers of outside systems (booking exports, other practice tools) to local patients
// and sessions, so that importing the same export twice finds what the first import created.
namespace tolvarek_desktop::services {

struct ExternalMapping {
  std::int64_t id = 0;
  std::string legacy_id;  // bare random UUID
  std::string local_id;   // the local row id in decimal
  std::string external_id;
  std::string source;       // "doctolib", "perfactive" or "other"
  std::string entity_type;  // "patient" or "session"
  std::string created_at;
};

// What a session mapping's `local_id` starts with once the session is deleted in Tolvarek: the
// outside id stays known, so a later import does not bring the session back.
inline constexpr std::string_view kDeletedSessionMark = "deleted:";

// A mapping's `local_id` as a row id: decimal digits, one leading '+' allowed; nothing else reads.
std::optional<std::int64_t> mapped_local_id(std::string_view local_id);

// The trimmed value when it is exactly one of the allowed words; "source is invalid" /
// "entity_type is invalid" otherwise (not logged).
Checked<std::string> validate_external_source(std::string_view source);
Checked<std::string> validate_external_entity_type(std::string_view entity_type);

Checked<std::optional<ExternalMapping>> find_external_mapping(db::Connection& conn, std::string_view source,
                                                              std::string_view entity_type,
                                                              std::string_view external_id);
// Validates, then inserts; a second row for the same source, kind and outside id is refused by
// the unique index.
Checked<ExternalMapping> insert_external_mapping(db::Connection& conn, std::string_view local_id,
                                                 std::string_view external_id, std::string_view source,
                                                 std::string_view entity_type, std::string_view created_at);

// Removes the rows that point at a deleted patient or session. Throws SqlError.
void delete_external_mappings_for(db::Connection& conn, std::string_view entity_type, std::int64_t local_id);
// Removes one row by id. Throws SqlError.
void delete_external_mapping(db::Connection& conn, std::int64_t id);

}  // namespace tolvarek_desktop::services
