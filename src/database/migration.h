#pragma once

#include <string_view>
#include <vector>

#include "database/database.h"

namespace tolvarek_desktop::db {

// Version of the schema this program writes: the number of migrations.
inline constexpr int kSchemaVersion = 37;

// The ordered migrations; element i is migration i + 1. Schema changes only ever append here.
const std::vector<std::string_view>& migration_list();

// PRAGMA user_version of the connection's database.
int schema_version(Connection& conn);

// Runs migrations current+1 .. `target` in one transaction with foreign-key enforcement off (so
// table rebuilds never cascade deletes into the rows that refer to the rebuilt table), checks
// every foreign key before committing, and switches enforcement back on. Throws DatabaseError:
// NewerSchema when the database is above kSchemaVersion (nothing is touched), Migration with the
// failing migration's number, its SQL and the engine's message (everything rolled back).
// Returns false when foreign-key enforcement could not be restored: the connection must then be
// discarded rather than reused.
bool migrate(Connection& conn, int target = kSchemaVersion);

// Indexes that the patient lists, the per-patient reads and the per-tariff reads need, kept
// outside the numbered list so the schema version stays where the list ends. Idempotent; run
// after `migrate`. Throws DatabaseError (Migration).
void ensure_query_indexes(Connection& conn);

// session_list_count: how many sessions with a patient there are per start month ("YYYY-MM", the
// first seven characters of the start) and per modality, status, payment, billing and e-mail
// state, kept by triggers on session, so that the session list's total costs the same whatever
// the vault's size. Made and counted from the sessions when it or one of its triggers is missing.
// Run by ensure_query_indexes. Throws DatabaseError (Migration).
void ensure_session_list_counts(Connection& conn);

// session_stats_count: how many sessions with a patient and a start that reads there are per
// status, payment status, sign of their own amount (billed, else copied from the tariff), tariff
// (only for those without an amount of their own) and whether their patient is there and not
// soft-deleted, kept by triggers on session and patient, so that the dashboard's unpaid count
// costs the same whatever the vault's size. Made and counted from the sessions when it or one of
// its triggers is missing. Run by ensure_query_indexes. Throws DatabaseError (Migration).
void ensure_session_stats_counts(Connection& conn);

}  // namespace tolvarek_desktop::db
