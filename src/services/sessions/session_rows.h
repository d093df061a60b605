#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"
#include "database/row_reads.h"
#include "types/session.h"

// The SQL shared by the session use cases: typed column reads, the one read of the
// session as the form sees it, the edit-event writer and the call's timestamp. Functions throw
// db::SqlError on engine failures.
namespace tolvarek_desktop::services::sessions {

// The current UTC time as RFC 3339 with "+00:00" and a fraction only when needed; taken once
// per call and written in every column and event row of that call.
std::string session_timestamp(std::chrono::system_clock::time_point when);

// The column reads and optional binds of every query (database/row_reads).
using db::bind_optional;
using db::optional_i64;
using db::optional_number;
using db::optional_text;
using db::required_i64;
using db::required_text;

// The columns of the session as the form sees it, each named as its field of SessionDetail.
extern const char* const kSessionDetailColumns;
// The session by id whatever its patient's state; nothing when no row has the id.
std::optional<tolvarek_types::SessionDetail> select_session_detail(db::Connection& conn, std::int64_t id);

// One edit of a session: its id and the call's timestamp in both time columns.
void insert_session_update_event(db::Connection& conn, std::int64_t session_id, std::string_view timestamp);

}  // namespace tolvarek_desktop::services::sessions
