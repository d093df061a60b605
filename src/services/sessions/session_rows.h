#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "types/session.h"

// The SQL shared by the session use cases: typed column reads, the one row reader of the
// session as the form sees it, the edit-event writer and the call's timestamp. Functions throw
// db::SqlError on engine failures.
namespace tolvarek_desktop::services::sessions {

// The current UTC time as RFC 3339 with "+00:00" and a fraction only when needed; taken once
// per call and written in every column and event row of that call.
std::string session_timestamp(std::chrono::system_clock::time_point when);

// Column reads: a NULL in a required column fails like the engine's typed read.
std::string required_text(const db::Statement& row, int col, const char* name);
std::int64_t required_i64(const db::Statement& row, int col, const char* name);
std::optional<std::string> optional_text(const db::Statement& row, int col);
std::optional<std::int64_t> optional_i64(const db::Statement& row, int col);
// NUMERIC columns: an integer reads as a number.
std::optional<double> optional_number(const db::Statement& row, int col);
void bind_optional(db::Statement& st, int index, const std::optional<std::int64_t>& value);
void bind_optional(db::Statement& st, int index, const std::optional<std::string>& value);

// The columns of kSessionDetailColumns, in that order.
extern const char* const kSessionDetailColumns;
tolvarek_types::SessionDetail map_session_detail_from_row(const db::Statement& row);
// The session by id whatever its patient's state; nothing when no row has the id.
std::optional<tolvarek_types::SessionDetail> select_session_detail(db::Connection& conn, std::int64_t id);

// One edit of a session: its id and the call's timestamp in both time columns.
void insert_session_update_event(db::Connection& conn, std::int64_t session_id, std::string_view timestamp);

}  // namespace tolvarek_desktop::services::sessions
