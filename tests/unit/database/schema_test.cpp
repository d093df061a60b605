// The final schema, table by table, against what the engine reports for a new vault.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/migration.h"
#include "test_env.h"

using namespace tolvarek_desktop;

namespace {

// One fixed key is enough, since each test makes its own vault and opens it once.
db::RawKey test_key() {
  db::RawKey k;
  k.fill(0x42);
  return k;
}

// "column|TYPE|notnull|default|pk"
using Columns = std::vector<std::string>;

// The columns are compared as a list, so their order counts and a new one goes where the
// migrations put it. In "currency|TEXT|1|'EUR'|0" the column is NOT NULL, its default is the SQL
// literal with its quotes, and it is no part of the primary key. An empty place means none:
// "month||0||0" has neither type nor default. An "id|INTEGER|0||1" shows 0 for notnull because the
// engine reports a declared NOT NULL there, not what the key implies.
const std::map<std::string, Columns>& expected_tables() {
  // Built at the first call and kept until the program ends, so callers may hold the reference and
  // loop over it repeatedly.
  static const std::map<std::string, Columns> tables{
      {"psychology_school", {"id|INTEGER|0||1", "legacy_id|TEXT|1||0", "label|TEXT|0||0", "created_at|DATETIME|0||0"}},
      {"practitioner",
       {"id|INTEGER|0||1", "legacy_id|TEXT|1||0", "user_id|TEXT|0||0", "first_name|TEXT|0||0", "last_name|TEXT|0||0",
        "email|TEXT|0||0", "phone|TEXT|0||0", "city|TEXT|0||0", "rpps|TEXT|0||0", "practice_open_date|DATE|0||0",
        "psychology_school_id|INTEGER|0||0", "created_at|DATETIME|0||0", "updated_at|DATETIME|0||0"}},
      {"cabinet",
       {"id|INTEGER|0||1", "legacy_id|TEXT|1||0", "practitioner_id|INTEGER|0||0", "label|TEXT|0||0",
        "address_line1|TEXT|0||0", "address_line2|TEXT|0||0", "postcode|TEXT|0||0", "city|TEXT|0||0",
        "country|TEXT|0||0", "is_default|BOOLEAN|0||0", "created_at|DATETIME|0||0"}},
      {"patient",
       {"id|INTEGER|0||1",
        "legacy_id|TEXT|1||0",
        "practitioner_id|INTEGER|0||0",
        "first_name|TEXT|0||0",
        "last_name|TEXT|0||0",
        "email|TEXT|0||0",
        "phone|TEXT|0||0",
        "sex|TEXT|0||0",
        "birth_date|DATE|0||0",
        "tags|TEXT|0||0",
        "created_at|DATETIME|0||0",
        "updated_at|DATETIME|0||0",
        "deleted_at|DATETIME|0||0",
        "address|TEXT|0||0",
        "notes|TEXT|0||0",
        "preferred_first_name|TEXT|0||0",
        "default_tariff_id|INTEGER|0||0",
        "mutuelle_sessions|INTEGER|0||0",
        "address_number|TEXT|0||0",
        "address_type|TEXT|0||0",
        "address_street|TEXT|0||0",
        "address_postal_code|TEXT|0||0",
        "address_city|TEXT|0||0",
        "address_complement|TEXT|0||0",
        "civility|TEXT|0||0",
        "portal_patient_id|TEXT|0||0",
        "portal_token_id|TEXT|0||0",
        "expected_currency|TEXT|0||0"}},
      {"external_mapping",
       {"id|INTEGER|0||1", "legacy_id|TEXT|1||0", "local_id|TEXT|1||0", "external_id|TEXT|1||0", "source|TEXT|1||0",
        "entity_type|TEXT|1||0", "created_at|TEXT|1||0"}},
      {"patient_merge_event",
       {"id|INTEGER|0||1", "existing_patient_id|INTEGER|1||0", "external_source|TEXT|1||0",
        "external_patient_id|TEXT|1||0", "merge_kind|TEXT|1||0", "data_source|TEXT|0||0",
        "had_data_conflict|INTEGER|1|0|0", "request_id|TEXT|0||0", "merged_at|DATETIME|1|CURRENT_TIMESTAMP|0"}},
      {"session",
       {"id|INTEGER|0||1",
        "legacy_id|TEXT|1||0",
        "practitioner_id|INTEGER|0||0",
        "patient_id|INTEGER|0||0",
        "cabinet_id|INTEGER|0||0",
        "agenda_id|TEXT|0||0",
        "date_start|DATETIME|0||0",
        "duration_min|INTEGER|0||0",
        "modality|TEXT|0||0",
        "motive|TEXT|0||0",
        "status|TEXT|0||0",
        "payment_status|TEXT|0||0",
        "has_third_party|BOOLEAN|0||0",
        "third_party_amount|NUMERIC|0||0",
        "tariff_id|INTEGER|0||0",
        "billed_amount|NUMERIC|0||0",
        "billing_status|TEXT|0||0",
        "invoice_number|TEXT|0||0",
        "created_at|DATETIME|0||0",
        "updated_at|DATETIME|0||0",
        "invoice_file_path|TEXT|0||0",
        "email_status|TEXT|0||0",
        "email_sent_at|DATETIME|0||0",
        "email_message_id|TEXT|0||0",
        "email_recipient|TEXT|0||0",
        "tariff_amount|NUMERIC|0||0",
        "payment_method|TEXT|0||0",
        "portal_invoice_uploaded_at|TEXT|0||0",
        "currency|TEXT|1|'EUR'|0",
        "tariff_amount_minor|INTEGER|0||0",
        "billed_amount_minor|INTEGER|0||0",
        "third_party_amount_minor|INTEGER|0||0",
        "email_attempt_started_at|TEXT|0||0"}},
      {"session_note",
       {"id|INTEGER|0||1", "legacy_id|TEXT|1||0", "session_id|INTEGER|1||0", "patient_id|INTEGER|1||0",
        "session_date|INTEGER|1||0", "content_raw|TEXT|1||0", "content_rich|TEXT|0||0", "summary_text|TEXT|0||0",
        "summary_rich|TEXT|0||0", "content_hash|TEXT|1||0", "created_at|TEXT|1||0", "updated_at|TEXT|1||0",
        "deleted_at|TEXT|0||0"}},
      {"note_chunk",
       {"id|INTEGER|0||1", "legacy_id|TEXT|1||0", "note_id|INTEGER|1||0", "patient_id|INTEGER|1||0",
        "chunk_index|INTEGER|1||0", "text_plain|TEXT|1||0", "start_ts|REAL|0||0", "end_ts|REAL|0||0",
        "created_at|TEXT|1||0", "updated_at|TEXT|1||0", "embedding|BLOB|0||0", "embedding_model|TEXT|0||0",
        "embedding_model_version|TEXT|0||0", "embedding_dim|INTEGER|0||0", "embedding_norm|REAL|0||0"}},
      {"concept",
       {"id|INTEGER|0||1", "legacy_id|TEXT|1||0", "type|TEXT|1||0", "patient_id|INTEGER|0||0", "label|TEXT|1||0",
        "normalized|TEXT|1||0", "created_at|TEXT|1||0"}},
      {"concept_mention",
       {"id|INTEGER|0||1", "legacy_id|TEXT|1||0", "note_id|INTEGER|1||0", "chunk_id|INTEGER|0||0",
        "concept_id|INTEGER|1||0", "from_pos|INTEGER|0||0", "to_pos|INTEGER|0||0", "source|TEXT|1||0",
        "confidence|REAL|0||0", "created_at|TEXT|1||0"}},
      {"session_update_event",
       {"id|INTEGER|0||1", "session_id|INTEGER|1||0", "updated_at|DATETIME|1||0",
        "created_at|DATETIME|1|CURRENT_TIMESTAMP|0"}},
      {"tariff",
       {"id|INTEGER|0||1", "legacy_id|TEXT|1||0", "practitioner_id|INTEGER|0||0", "label|TEXT|0||0",
        "amount|NUMERIC|0||0", "is_active|BOOLEAN|0||0", "created_at|DATETIME|0||0", "is_cancellation|BOOLEAN|1|0|0",
        "is_default|BOOLEAN|1|0|0", "invoice_label|TEXT|0||0", "currency|TEXT|1|'EUR'|0", "amount_minor|INTEGER|0||0"}},
      // The session list's counts per start month and states, kept by triggers (untyped columns).
      {"session_list_count",
       {"key|TEXT|0||1", "month||0||0", "modality||0||0", "status||0||0", "payment_status||0||0",
        "billing_status||0||0", "email_status||0||0", "n|INTEGER|1||0"}},
      // The dashboard's counts of sessions with a readable start per state, kept by triggers.
      {"session_stats_count",
       {"key|TEXT|0||1", "status||0||0", "payment_status||0||0", "amount_sign||0||0", "tariff_id||0||0",
        "alive|INTEGER|1||0", "n|INTEGER|1||0"}},
      {"tariff_price_history",
       {"id|INTEGER|0||1", "tariff_id|INTEGER|1||0", "amount|NUMERIC|1||0", "changed_at|DATETIME|1||0",
        "amount_minor|INTEGER|0||0"}},
      {"app_settings", {"key|TEXT|0||1", "value|TEXT|1||0"}},
      {"session_email_delivery_event",
       {"id|INTEGER|0||1", "session_id|INTEGER|1||0", "job_id|TEXT|0||0", "delivery_status|TEXT|1||0",
        "recipient|TEXT|0||0", "error_message|TEXT|0||0", "sent_at|DATETIME|1||0", "delivery_group_size|INTEGER|1|1|0",
        "created_at|DATETIME|1|CURRENT_TIMESTAMP|0"}},
      {"external_calendar_events",
       {"id|TEXT|1||1", "agenda_id|TEXT|1||0", "uid|TEXT|1||0", "summary|TEXT|1||0", "dtstart|TEXT|1||0",
        "dtend|TEXT|1||0", "all_day|INTEGER|1|0|0", "status|TEXT|1|'CONFIRMED'|0", "agenda_name|TEXT|0||0",
        "agenda_color|TEXT|0||0", "synced_at|TEXT|1||0", "sequence|INTEGER|1|0|0"}},
      {"calendar_conflicts",
       {"id|INTEGER|0||1", "session_id|INTEGER|1||0", "external_event_id|TEXT|1||0", "ignored|INTEGER|1|0|0",
        "created_at|TEXT|1||0", "updated_at|TEXT|1||0"}},
      {"search_index_meta",
       {"id|INTEGER|0||1", "schema_version|INTEGER|1||0", "last_rebuild_at|TEXT|0||0", "rebuild_required|INTEGER|1|0|0",
        "rebuild_in_progress|INTEGER|1|0|0", "last_indexed_at|TEXT|0||0"}},
      {"vector_index_meta",
       {"id|INTEGER|0||1", "schema_version|INTEGER|1|1|0", "model_id|TEXT|1|'AllMiniLML6V2'|0",
        "embedding_dim|INTEGER|1|384|0", "rebuild_required|INTEGER|1|1|0", "rebuild_in_progress|INTEGER|1|0|0",
        "last_indexed_at|TEXT|0||0", "last_rebuild_at|TEXT|0||0"}},
      {"backup_records",
       {"id|TEXT|1||1", "kind|TEXT|1||0", "created_at|INTEGER|1||0", "size_bytes|INTEGER|1||0", "sha256|TEXT|1||0",
        "location|TEXT|1||0", "reason|TEXT|1||0", "app_version|TEXT|1||0", "db_schema_version|INTEGER|1||0"}},
  };
  return tables;
}

// "table.from->parent.to on_delete"
const std::set<std::string>& expected_foreign_keys() {
  // What is absent counts too: patient_merge_event and calendar_conflicts have no entry, so a
  // foreign key added to either fails the comparison. The constraints test relies on this when
  // their rows outlive the patient and the session. Being a set, it does not depend on the order
  // in which the engine reports the keys.
  static const std::set<std::string> fks{
      "practitioner.psychology_school_id->psychology_school.id NO ACTION",
      "cabinet.practitioner_id->practitioner.id NO ACTION",
      "patient.practitioner_id->practitioner.id NO ACTION",
      "patient.default_tariff_id->tariff.id SET NULL",
      "tariff.practitioner_id->practitioner.id NO ACTION",
      "session.practitioner_id->practitioner.id NO ACTION",
      "session.patient_id->patient.id NO ACTION",
      "session.cabinet_id->cabinet.id NO ACTION",
      "session.tariff_id->tariff.id NO ACTION",
      "session_note.session_id->session.id CASCADE",
      "session_note.patient_id->patient.id NO ACTION",
      "note_chunk.note_id->session_note.id CASCADE",
      "note_chunk.patient_id->patient.id NO ACTION",
      "concept.patient_id->patient.id NO ACTION",
      "concept_mention.note_id->session_note.id CASCADE",
      "concept_mention.chunk_id->note_chunk.id CASCADE",
      "concept_mention.concept_id->concept.id CASCADE",
      "session_update_event.session_id->session.id CASCADE",
      "tariff_price_history.tariff_id->tariff.id NO ACTION",
      "session_email_delivery_event.session_id->session.id CASCADE",
  };
  return fks;
}

// name -> "table|unique|definition" where definition is the text after ON, spaces collapsed.
const std::map<std::string, std::string>& expected_indexes() {
  // Apart from white space the definition must be spelt as the migration wrote it, letter case
  // included. COALESCE(patient_id, -1) in a unique index is there because SQLite holds two NULLs
  // to be different: without it, two tags without a patient could share one normalized text. The
  // same goes for chunk_id in idx_concept_mention_dedup. A WHERE clause makes the index partial,
  // so idx_tariff_default_per_category limits the default tariffs and leaves the others free.
  static const std::map<std::string, std::string> idx{
      {"idx_external_mapping_source_entity_external",
       "external_mapping|1|external_mapping(source, entity_type, external_id)"},
      {"idx_external_mapping_local_lookup", "external_mapping|0|external_mapping(source, entity_type, local_id)"},
      {"idx_patient_merge_event_patient",
       "patient_merge_event|0|patient_merge_event(existing_patient_id, merged_at DESC, id DESC)"},
      {"idx_session_note_patient_id", "session_note|0|session_note(patient_id)"},
      {"idx_session_note_session_date", "session_note|0|session_note(session_date DESC)"},
      {"idx_note_chunk_note_id", "note_chunk|0|note_chunk(note_id)"},
      {"idx_note_chunk_patient_id", "note_chunk|0|note_chunk(patient_id)"},
      {"idx_note_chunk_chunk_index", "note_chunk|1|note_chunk(note_id, chunk_index)"},
      {"idx_note_chunk_embedding_pending", "note_chunk|0|note_chunk(note_id) WHERE embedding IS NULL"},
      {"idx_concept_type_patient_normalized", "concept|1|concept(type, COALESCE(patient_id, -1), normalized)"},
      {"idx_concept_mention_note_id", "concept_mention|0|concept_mention(note_id)"},
      {"idx_concept_mention_concept_id", "concept_mention|0|concept_mention(concept_id)"},
      {"idx_concept_mention_dedup",
       "concept_mention|1|concept_mention(note_id, COALESCE(chunk_id, -1), concept_id, source)"},
      {"idx_session_update_event_session_updated_at",
       "session_update_event|0|session_update_event(session_id, updated_at DESC, id DESC)"},
      {"idx_tariff_default_per_category", "tariff|1|tariff(is_default, is_cancellation) WHERE is_default = 1"},
      {"idx_tariff_price_history_tariff_id",
       "tariff_price_history|0|tariff_price_history(tariff_id, changed_at DESC, id DESC)"},
      {"idx_session_email_delivery_event_session_sent_at",
       "session_email_delivery_event|0|session_email_delivery_event(session_id, sent_at DESC, id DESC)"},
      {"idx_ece_dtstart", "external_calendar_events|0|external_calendar_events(dtstart)"},
      {"idx_ece_dtend", "external_calendar_events|0|external_calendar_events(dtend)"},
      {"idx_cc_session", "calendar_conflicts|0|calendar_conflicts(session_id)"},
      {"idx_cc_event", "calendar_conflicts|0|calendar_conflicts(external_event_id)"},
      {"idx_backup_records_created_at", "backup_records|0|backup_records(created_at)"},
      {"idx_session_patient_date", "session|0|session(patient_id, date_start, billing_status)"},
      {"idx_session_date_order", "session|0|session(date_start DESC, id, patient_id, tariff_id)"},
      {"idx_session_list_order",
       "session|0|session(date_start DESC, id, patient_id, tariff_id, status, payment_status, billing_status, "
       "modality, email_status)"},
      {"idx_session_tariff", "session|0|session(tariff_id, currency, status, payment_status, billing_status)"},
      {"idx_session_duration", "session|0|session(duration_min)"},
  };
  return idx;
}

// Turns each run of spaces, tabs and newlines into one space and drops those at both ends, so
// "a,\n    b " becomes "a, b". It adds no space where there was none, so "(a,b)" and "(a, b)" stay
// different.
std::string collapse(const std::string& s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == '\n' || c == ' ' || c == '\t') {
      // The space is noted here, not written, so a run at the end of the text leaves nothing
      // behind.
      space = true;
      continue;
    }
    // A pending space is written when the next character to keep arrives; the test for an empty
    // result drops leading white space.
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The stored CREATE statement of every table and trigger of the session counts, by name, as
// tests/unit/database/golden/session_count_triggers.sql holds them.
std::map<std::string, std::string> golden_count_objects() {
  // The path starts from the source directory given at build time, so the working directory of the
  // run does not matter. A file that does not open gives no lines and so an empty map, which the
  // caller's check of the size catches.
  std::ifstream in(std::string(TOLVAREK_TEST_SOURCE_DIR) + "/tests/unit/database/golden/session_count_triggers.sql");
  std::map<std::string, std::string> out;
  std::string line;
  std::string name;
  while (std::getline(in, line)) {
    // A line that starts with "-- " names the object whose statement follows, up to the next such
    // line. A statement in the file can therefore hold no line of its own that starts this way. A
    // name with no statement under it makes no entry.
    if (line.rfind("-- ", 0) == 0) {
      name = line.substr(3);
    } else if (!line.empty() && !name.empty()) {
      std::string& sql = out[name];
      // getline removes the newline, so it is put back between lines, and the indentation is left
      // alone: the result is compared byte for byte with the stored text. Blank lines are skipped
      // and so must not be part of a stored statement.
      if (!sql.empty()) sql += '\n';
      sql += line;
    }
  }
  for (auto& [_, sql] : out) {
    // SQLite stores a statement without its closing semicolon. One character at most is removed,
    // so the semicolons inside a trigger's body, before its END, remain.
    if (!sql.empty() && sql.back() == ';') sql.pop_back();
  }
  return out;
}

// Gives each test a new vault with all migrations run, so rows inserted by one test are not there
// in another. The helpers take a lease of their own per call, and tests call them while they hold
// one themselves. That needs a pool of more than one connection, which the default options give;
// with a single one the inner checkout would wait until it times out.
class Schema : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.emplace(db::Database::open(dir_.str() + "/schema.db3", test_key()));
    db_->run_migrations();
  }
  db::Database::Lease conn() { return db_->connection(); }
  std::int64_t count(const std::string& sql) {
    auto c = conn();
    auto st = c->prepare(sql);
    st.step();
    return st.column_int64(0);
  }
  // An accepted statement keeps its effect, so the order of calls within a test matters. False
  // says that the engine refused, not why: a misspelt column would look the same as a broken
  // constraint. Let a case that expects false differ from an accepted one in the one point it is
  // about.
  bool accepts(const std::string& sql) {
    auto c = conn();
    try {
      c->exec(sql);
      return true;
    } catch (const db::SqlError&) {
      return false;
    }
  }
  // Declared before db_ so that it is destroyed after it: the vault is closed before its directory
  // object goes.
  tolvarek_test::TempDir dir_;
  std::optional<db::Database> db_;
};

TEST_F(Schema, TablesAndColumnsMatchTheirFinalForms) {
  auto c = conn();
  std::set<std::string> tables;
  {
    auto st = c->prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (st.step()) tables.insert(st.column_text(0));
  }
  // SQLite makes sqlite_sequence itself once a table uses AUTOINCREMENT, so it is expected here
  // though no list of columns describes it.
  std::set<std::string> want{"sqlite_sequence"};
  for (const auto& [name, _] : expected_tables()) want.insert(name);
  // Comparing whole sets makes a table too many fail as well as one too few, so a migration that
  // adds a table needs an entry in expected_tables().
  EXPECT_EQ(tables, want);

  for (const auto& [table, columns] : expected_tables()) {
    Columns got;
    auto st = c->prepare("PRAGMA table_info(\"" + table + "\")");
    while (st.step()) {
      got.push_back(st.column_text(1) + "|" + st.column_text(2) + "|" + st.column_text(3) + "|" +
                    (st.column_is_null(4) ? "" : st.column_text(4)) + "|" + st.column_text(5));
    }
    EXPECT_EQ(got, columns) << table;
  }
  // Integer keys auto-increment: ids are never reused.
  for (const char* t : {"patient", "session", "tariff", "session_note", "note_chunk", "concept", "external_mapping"}) {
    // table_info does not report AUTOINCREMENT, so the stored CREATE statement is searched for the
    // word.
    auto st = c->prepare("SELECT sql FROM sqlite_master WHERE name = ?1");
    st.bind(1, std::string_view(t));
    ASSERT_TRUE(st.step());
    EXPECT_NE(st.column_text(0).find("AUTOINCREMENT"), std::string::npos) << t;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'view'"), 0);
  // The only triggers keep the session list's counts and the dashboard's.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'session' AND name LIKE "
                  "'session_list_count_%'"),
            3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'session' AND name LIKE "
                  "'session_stats_count_%'"),
            3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'patient' AND name LIKE "
                  "'session_stats_count_%'"),
            2);
  // 3 and 3 on session plus 2 on patient make 8, so this total leaves no room for a trigger under
  // another name or on another table.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 8);
  // A migration that raises the version needs this number changed together with the expected
  // tables, keys and indexes.
  EXPECT_EQ(count("PRAGMA user_version"), 37);
}

// A vault keeps its count tables and triggers while all of them are present, so what a new or
// mended vault is given must be, to the byte, what the vaults made before hold.
TEST_F(Schema, SessionCountTriggersAreStoredAsExistingVaultsHoldThem) {
  const auto golden = golden_count_objects();
  // The ten are the two count tables and their eight triggers. ASSERT stops here, since with a
  // missing file the comparisons below would say nothing about the vault.
  ASSERT_EQ(golden.size(), 10u) << "the golden file was not read";
  // Takes a lease for each call and gives it back on return, so the second call reads the schema
  // as it stands after the mending.
  const auto stored = [&] {
    auto c = conn();
    std::map<std::string, std::string> out;
    // The tables are chosen by exact name and the triggers by prefix. The type condition keeps
    // anything else whose name has the same prefix out of the comparison.
    auto st = c->prepare(
        "SELECT name, sql FROM sqlite_master WHERE name IN ('session_list_count', 'session_stats_count') OR "
        "(type = 'trigger' AND (name LIKE 'session_list_count_%' OR name LIKE 'session_stats_count_%'))");
    while (st.step()) out[st.column_text(0)] = st.column_text(1);
    return out;
  };
  EXPECT_EQ(stored(), golden);

  // A rebuild of the session or patient table drops their triggers: the next opening makes all of
  // them again, in the same words.
  {
    auto c = conn();
    // One trigger of each count is dropped and the others stay, so the vault is only partly
    // equipped. That is the state in which the mending has to act; the comparison after it covers
    // all ten objects, not just these two.
    c->exec("DROP TRIGGER session_list_count_update; DROP TRIGGER session_stats_count_patient_delete;");
    // Called directly in place of closing and opening the vault again. Despite its name it has to
    // bring back the triggers too, as the comparison below demands.
    db::ensure_query_indexes(*c);
  }
  EXPECT_EQ(stored(), golden);
}

TEST_F(Schema, ForeignKeysAndIndexesMatch) {
  auto c = conn();
  std::set<std::string> fks;
  for (const auto& [table, _] : expected_tables()) {
    auto st = c->prepare("PRAGMA foreign_key_list(\"" + table + "\")");
    while (st.step()) {
      fks.insert(table + "." + st.column_text(3) + "->" + st.column_text(2) + "." + st.column_text(4) + " " +
                 st.column_text(6));
    }
  }
  EXPECT_EQ(fks, expected_foreign_keys());

  std::map<std::string, std::string> indexes;
  // The indexes SQLite makes itself for UNIQUE and PRIMARY KEY have no stored text and are left
  // out. The constraints test covers such rules by their effect, as with the second patient 'p1'.
  auto st = c->prepare("SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
  while (st.step()) {
    // Has to come first: the test of the prefix and the search for " ON " both count on single
    // spaces, while a migration may break its statement over several lines.
    std::string sql = collapse(st.column_text(2));
    bool unique = sql.rfind("CREATE UNIQUE INDEX", 0) == 0;
    auto on = sql.find(" ON ");
    // The 4 skips " ON " itself. "CREATE UNIQUE INDEX idx_note_chunk_chunk_index ON
    // note_chunk(note_id, chunk_index)" gives "note_chunk|1|note_chunk(note_id, chunk_index)".
    indexes[st.column_text(0)] = st.column_text(1) + "|" + (unique ? "1" : "0") + "|" + sql.substr(on + 4);
  }
  EXPECT_EQ(indexes, expected_indexes());
}

TEST_F(Schema, SeededRowsOfANewVault) {
  auto c = conn();
  std::map<std::string, std::string> settings;
  {
    auto st = c->prepare("SELECT key, value FROM app_settings");
    while (st.step()) settings[st.column_text(0)] = st.column_text(1);
  }
  std::map<std::string, std::string> want{
      {"onboarding_completed", "false"},
      {"payment_methods", "[\"Espèces\",\"Carte bancaire\",\"Chèque\",\"Virement\"]"},
      {"invoice_number_format", "YEAR_SEQ"},
      {"invoice_seq_padding", "4"},
      {"invoice_sequences", "{}"}};
  // The values are compared as text, so the JSON of payment_methods must match to the character,
  // without spaces after the commas. A setting seeded in addition fails as well.
  EXPECT_EQ(settings, want);

  // Columns that may be NULL are asked for as IS NULL or IS NOT NULL, which gives 1 or 0, so each
  // result can be read as a plain integer or text.
  auto t = c->prepare(
      "SELECT id, legacy_id, practitioner_id IS NULL, label, amount, is_active, is_cancellation, is_default, "
      "invoice_label IS NULL, currency, amount_minor, created_at IS NOT NULL FROM tariff");
  ASSERT_TRUE(t.step());
  EXPECT_EQ(t.column_int64(0), 1);
  EXPECT_EQ(t.column_text(1), "default-cancellation-tariff");
  EXPECT_EQ(t.column_int64(2), 1);
  EXPECT_EQ(t.column_text(3), "Cancellation (default)");
  EXPECT_EQ(t.column_int64(4), 0);
  EXPECT_EQ(t.column_int64(5), 1);
  EXPECT_EQ(t.column_int64(6), 1);
  // The seeded tariff is not marked as default, whatever its label says. The one place that
  // idx_tariff_default_per_category leaves for a default cancellation tariff is therefore still
  // free, and the constraints test fills it with 't2'.
  EXPECT_EQ(t.column_int64(7), 0);
  EXPECT_EQ(t.column_int64(8), 1);
  EXPECT_EQ(t.column_text(9), "EUR");
  EXPECT_EQ(t.column_int64(10), 0);
  EXPECT_EQ(t.column_int64(11), 1);
  EXPECT_FALSE(t.step()) << "exactly one tariff";
  EXPECT_EQ(count("SELECT COUNT(*) FROM tariff_price_history WHERE tariff_id = 1 AND amount = 0"), 1);
  // Together with the count before it, this shows that the one row of price history is the seeded
  // tariff's, with amount 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tariff_price_history"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM search_index_meta WHERE id = 1 AND schema_version = 1 AND rebuild_required = 0 "
                  "AND rebuild_in_progress = 0 AND last_rebuild_at IS NULL AND last_indexed_at IS NULL"),
            1);
  // Unlike the search index, whose row starts with rebuild_required 0, the vector index starts
  // with 1: a new vault asks for its first build.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vector_index_meta WHERE id = 1 AND schema_version = 1 AND model_id = "
                  "'AllMiniLML6V2' AND embedding_dim = 384 AND rebuild_required = 1 AND rebuild_in_progress = 0"),
            1);
  for (const char* table :
       {"patient", "session", "session_note", "note_chunk", "concept", "concept_mention", "external_mapping",
        "patient_merge_event", "backup_records", "calendar_conflicts", "external_calendar_events",
        "session_update_event", "session_email_delivery_event", "psychology_school", "practitioner", "cabinet"}) {
    // A table name cannot be bound, so it is joined to the text. A migration that begins to seed
    // one of these tables fails here with the table's name.
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
}

// Runs its statements in order against one vault, and later ones build on rows that earlier ones
// left. Session 10 belongs to patient 1 and carries the note, the delivery event and the calendar
// conflict; patient 2 is kept for the default tariff. Moving or removing a case can change the
// outcome of those after it.
TEST_F(Schema, ConstraintsAcceptAndRefuseAsDeclared) {
  // The ids are given, not left to the engine, because the cases and the deletions below refer to
  // them as numbers. ASSERT, since nothing after it makes sense without the two patients.
  ASSERT_TRUE(accepts("INSERT INTO patient (id, legacy_id, first_name) VALUES (1, 'p1', 'A')"));
  ASSERT_TRUE(accepts("INSERT INTO patient (id, legacy_id, first_name) VALUES (2, 'p2', 'B')"));
  // Most refusals stand beside an accepted twin. Session 10 takes one note, so 'n2' fails after
  // 'n1'. A 'person' concept without a patient and a 'theme' with one both fail. 'c4' repeats the
  // normalized 'a' of 'c3' under the same type and fails, while 'c5' has another type and passes.
  // 't3' would be a second default among the cancellation tariffs, 't4' is the first among the
  // others, and 't5' and 't6' are no defaults, so neither is limited. A mapping may repeat 'E1'
  // under another source.
  struct Case {
    const char* sql;
    // The two index meta tables refuse id 2, which keeps them at the single row the migrations
    // seeded.
    bool accepted;
  } cases[] = {
      {"INSERT INTO patient (legacy_id, sex) VALUES ('p3', 'f')", false},
      {"INSERT INTO patient (legacy_id, sex) VALUES ('p4', 'X')", true},
      {"INSERT INTO patient (legacy_id) VALUES ('p1')", false},
      {"INSERT INTO practitioner (legacy_id) VALUES ('pr1')", true},
      {"INSERT INTO practitioner (legacy_id) VALUES ('pr2')", true},  // two NULL e-mails
      {"INSERT INTO session (id, legacy_id, patient_id, status) VALUES (10, 's10', 1, 'to_do')", true},
      {"INSERT INTO session (legacy_id, patient_id, status) VALUES ('s11', 1, 'planned')", false},
      {"INSERT INTO session (legacy_id, patient_id, status) VALUES ('s12', 999, 'completed')", false},
      {"INSERT INTO session_note (legacy_id, session_id, patient_id, session_date, content_raw, content_hash, "
       "created_at, updated_at) VALUES ('n1', 10, 1, 0, 'x', 'h', 'c', 'u')",
       true},
      {"INSERT INTO session_note (legacy_id, session_id, patient_id, session_date, content_raw, content_hash, "
       "created_at, updated_at) VALUES ('n2', 10, 1, 0, 'x', 'h', 'c', 'u')",
       false},
      {"INSERT INTO concept (legacy_id, type, label, normalized, created_at) VALUES ('c1', 'person', 'a', 'a', 't')",
       false},
      {"INSERT INTO concept (legacy_id, type, patient_id, label, normalized, created_at) VALUES ('c2', 'theme', 1, "
       "'a', 'a', 't')",
       false},
      {"INSERT INTO concept (legacy_id, type, label, normalized, created_at) VALUES ('c3', 'tag', 'a', 'a', 't')",
       true},
      {"INSERT INTO concept (legacy_id, type, label, normalized, created_at) VALUES ('c4', 'tag', 'b', 'a', 't')",
       false},
      {"INSERT INTO concept (legacy_id, type, label, normalized, created_at) VALUES ('c5', 'theme', 'a', 'a', 't')",
       true},
      {"INSERT INTO concept (type, label, normalized, created_at) VALUES ('theme', 'z', 'z', 't')", false},
      {"INSERT INTO tariff (legacy_id, amount, is_default, is_cancellation) VALUES ('t2', 1, 1, 1)", true},
      {"INSERT INTO tariff (legacy_id, amount, is_default, is_cancellation) VALUES ('t3', 1, 1, 1)", false},
      {"INSERT INTO tariff (legacy_id, amount, is_default, is_cancellation) VALUES ('t4', 1, 1, 0)", true},
      {"INSERT INTO tariff (legacy_id, amount) VALUES ('t5', 1)", true},
      {"INSERT INTO tariff (legacy_id, amount) VALUES ('t6', 1)", true},
      {"INSERT INTO session_email_delivery_event (session_id, delivery_status, sent_at) VALUES (10, 'sent', 't')",
       false},
      {"INSERT INTO session_email_delivery_event (session_id, delivery_status, sent_at) VALUES (10, 'completed', 't')",
       true},
      {"INSERT INTO search_index_meta (id, schema_version) VALUES (2, 1)", false},
      {"INSERT INTO vector_index_meta (id) VALUES (2)", false},
      {"INSERT INTO external_mapping (legacy_id, local_id, external_id, source, entity_type, created_at) VALUES "
       "('m1', '1', 'E1', 'doctolib', 'patient', 't')",
       true},
      {"INSERT INTO external_mapping (legacy_id, local_id, external_id, source, entity_type, created_at) VALUES "
       "('m2', '2', 'E1', 'doctolib', 'patient', 't')",
       false},
      {"INSERT INTO external_mapping (legacy_id, local_id, external_id, source, entity_type, created_at) VALUES "
       "('m3', '2', 'E1', 'other', 'patient', 't')",
       true},
      {"INSERT INTO external_calendar_events (id, agenda_id, uid, summary, dtstart, dtend) VALUES ('e1', 'a', 'u', "
       "'s', 'd', 'd')",
       false},
      {"INSERT INTO external_calendar_events (id, agenda_id, uid, summary, dtstart, dtend, synced_at) VALUES ('e2', "
       "'a', 'u', 's', 'd', 'd', 'now')",
       true},
      {"INSERT INTO calendar_conflicts (session_id, external_event_id, created_at, updated_at) VALUES (10, 'e2', 'c', "
       "'u')",
       true},
      {"INSERT INTO calendar_conflicts (session_id, external_event_id, created_at, updated_at) VALUES (10, 'e2', 'c', "
       "'u')",
       false},
      {"INSERT INTO patient_merge_event (existing_patient_id, external_source, external_patient_id, merge_kind) VALUES "
       "(1, 'doctolib', 'X', 'auto')",
       true},
  };
  // EXPECT lets the loop go on, so one run shows all the cases that differ; the first one reported
  // may be the cause of those after it.
  for (const auto& c : cases) EXPECT_EQ(accepts(c.sql), c.accepted) << c.sql;
  {
    auto c = conn();
    // The insert of 'e2' named neither column, so these are the defaults of the table. The quotes
    // around 'CONFIRMED' in the expected columns belong to the SQL literal and are not part of the
    // value.
    auto st = c->prepare("SELECT status, sequence FROM external_calendar_events WHERE id = 'e2'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.column_text(0), "CONFIRMED");
    EXPECT_EQ(st.column_int64(1), 0);
  }

  // Deleting a session cascades to its note, delivery events and update events; conflicts stay.
  ASSERT_TRUE(accepts("INSERT INTO session_update_event (session_id, updated_at) VALUES (10, 'u')"));
  // The cascade needs foreign keys switched on, which SQLite leaves off for a connection by
  // default; the pool switches them on for the connections it hands out.
  ASSERT_TRUE(accepts("DELETE FROM session WHERE id = 10"));
  // Before the delete these three tables held one row each, all for session 10, so 0 means that
  // the cascade reached them.
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_note"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_email_delivery_event"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM session_update_event"), 0);
  // The row that stays is the one for session 10 and 'e2'. calendar_conflicts has no foreign key,
  // so it now names a session that is gone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM calendar_conflicts"), 1);

  // A patient's default tariff goes NULL when the tariff is deleted; the merge audit outlives its patient.
  ASSERT_TRUE(
      accepts("UPDATE patient SET default_tariff_id = (SELECT id FROM tariff WHERE legacy_id = 't5') WHERE id = 2"));
  // This works because 't5' has neither a session nor a price history: both refer to tariff with
  // NO ACTION and would make the engine refuse the delete.
  ASSERT_TRUE(accepts("DELETE FROM tariff WHERE legacy_id = 't5'"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM patient WHERE id = 2 AND default_tariff_id IS NULL"), 1);
  // Possible only now: session 10 and its note referred to patient 1 with NO ACTION and went with
  // the delete above. Put before it, this statement would be refused.
  ASSERT_TRUE(accepts("DELETE FROM patient WHERE id = 1"));
  // existing_patient_id is a plain number without a foreign key, so the row still says 1 after
  // that patient is gone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM patient_merge_event"), 1);
}

}  // namespace
