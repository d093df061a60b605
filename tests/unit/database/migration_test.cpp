// Upgrades of databases written by earlier versions: every row survives with stable ids.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "database/database.h"
#include "database/migration.h"
#include "test_env.h"

using namespace tolvarek_desktop;

namespace {

// A fixed key, so that each reopening within a test can read what the previous one wrote.
db::RawKey test_key() {
  db::RawKey k;
  k.fill(0x24);
  return k;
}

// A file that cannot be opened gives an empty string, not an error. Take the bytes after the
// Database has gone out of scope, or pending WAL content may still be missing from them.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds an old database, then lets the test reopen it and run the remaining migrations. The
// directory belongs to the fixture object and gtest makes a new one for each test, so no file
// carries over between tests.
class Migrations : public ::testing::Test {
 protected:
  std::string path() const { return dir_.str() + "/vault.db3"; }
  db::Database open() { return db::Database::open(path(), test_key(), 2); }

  // A database as an earlier version left it: the first `version` migrations and its rows.
  void build_fixture(int version, const std::string& rows_sql) {
    // The Database is local and closes on return, so the test's own open() starts from the file,
    // as an upgraded application would. The ASSERTs leave this helper only, not the calling test.
    auto db = open();
    auto c = db.connection();
    ASSERT_TRUE(db::migrate(*c, version));
    ASSERT_EQ(db::schema_version(*c), version);
    // Earlier versions let dangling references in; the fixtures carry some.
    c->exec("PRAGMA foreign_keys=OFF;");
    c->exec(rows_sql);
    // Switching enforcement back on does not check rows already stored, so the dangling references
    // stay in place for the migrations to deal with.
    c->exec("PRAGMA foreign_keys=ON;");
  }

  // Takes the first column of the first row, so it serves for ids, amounts and conditions as well
  // as counts: "x IS NULL" yields 1 or 0. The statement is declared after the connection and is
  // therefore destroyed before it.
  std::int64_t count(db::Database& db, const std::string& sql) {
    auto c = db.connection();
    auto st = c->prepare(sql);
    EXPECT_TRUE(st.step()) << sql;
    return st.column_int64(0);
  }
  std::string text(db::Database& db, const std::string& sql) {
    auto c = db.connection();
    auto st = c->prepare(sql);
    EXPECT_TRUE(st.step()) << sql;
    return st.column_text(0);
  }

  tolvarek_test::TempDir dir_;
};

// Irregular on purpose. pat-b is inserted before pat-a, sess-3 names a patient that does not
// exist, orphan-note shares its key with no session, men-2 points at an absent chunk, men-3 hangs
// on the orphan note, and map-3 holds a local key found nowhere. The upgrade test below has an
// expectation for each of these, so a changed row here changes the numbers there.
constexpr const char* kVersion8Rows = R"SQL(
INSERT INTO psychology_school (id, label) VALUES ('school-a', 'TCC');
INSERT INTO practitioner (id, first_name, psychology_school_id) VALUES ('prac-1', 'Ana', 'school-a');
INSERT INTO patient (id, practitioner_id, first_name, last_name, address) VALUES ('pat-b', 'prac-1', 'Zoe', 'B', '3 rue X');
INSERT INTO patient (id, practitioner_id, first_name, last_name) VALUES ('pat-a', 'prac-1', 'Yan', 'A');
INSERT INTO tariff (id, practitioner_id, label, amount, is_active, created_at) VALUES ('tariff-std', 'prac-1', 'Std', 65.5, 1, '2023-01-01');
INSERT INTO cabinet (id, practitioner_id, label) VALUES ('cab-1', 'prac-1', 'Main');
INSERT INTO session (id, practitioner_id, patient_id, cabinet_id, tariff_id, status, billed_amount)
  VALUES ('sess-1', 'prac-1', 'pat-b', 'cab-1', 'tariff-std', 'completed', 65.5);
INSERT INTO session (id, patient_id, tariff_id, status) VALUES ('sess-2', 'pat-a', 'tariff-std', 'no_show');
INSERT INTO session (id, patient_id, status) VALUES ('sess-3', 'pat-gone', 'cancelled');
INSERT INTO session_note (id, patient_id, session_date, content_raw, content_hash, created_at, updated_at)
  VALUES ('sess-1', 'pat-b', 1, 'note one', 'h1', 'c', 'u');
INSERT INTO session_note (id, patient_id, session_date, content_raw, content_hash, created_at, updated_at)
  VALUES ('orphan-note', 'pat-a', 2, 'no session', 'h2', 'c', 'u');
INSERT INTO note_chunk (id, note_id, patient_id, chunk_index, text_plain, created_at, updated_at)
  VALUES ('chunk-1', 'sess-1', 'pat-b', 0, 'note one', 'c', 'u');
INSERT INTO note_chunk (id, note_id, patient_id, chunk_index, text_plain, created_at, updated_at)
  VALUES ('chunk-orphan', 'orphan-note', 'pat-a', 0, 'x', 'c', 'u');
INSERT INTO concept (id, type, patient_id, label, normalized, created_at) VALUES ('con-theme', 'theme', NULL, 'Sleep', 'sleep', 'c');
INSERT INTO concept (id, type, patient_id, label, normalized, created_at) VALUES ('con-person', 'person', 'pat-b', 'Mum', 'mum', 'c');
INSERT INTO concept_mention (id, note_id, chunk_id, concept_id, source, created_at) VALUES ('men-1', 'sess-1', 'chunk-1', 'con-theme', 'llm', 'c');
INSERT INTO concept_mention (id, note_id, chunk_id, concept_id, source, created_at) VALUES ('men-2', 'sess-1', 'chunk-missing', 'con-person', 'user', 'c');
INSERT INTO concept_mention (id, note_id, chunk_id, concept_id, source, created_at) VALUES ('men-3', 'orphan-note', NULL, 'con-theme', 'rule', 'c');
INSERT INTO external_mapping (id, local_id, external_id, source, entity_type, created_at) VALUES ('map-1', 'pat-b', 'D-77', 'doctolib', 'patient', 'c');
INSERT INTO external_mapping (id, local_id, external_id, source, entity_type, created_at) VALUES ('map-2', 'sess-2', 'D-88', 'doctolib', 'session', 'c');
INSERT INTO external_mapping (id, local_id, external_id, source, entity_type, created_at) VALUES ('map-3', 'unknown-key', 'D-99', 'other', 'patient', 'c');
)SQL";

TEST_F(Migrations, NewDatabaseReachesTheLastVersionAndReopeningChangesNothing) {
  {
    auto db = open();
    db.run_migrations();
    EXPECT_EQ(count(db, "PRAGMA user_version"), db::kSchemaVersion);
  }
  // Read between the two scopes, when no connection is open, so the comparison at the end covers
  // the second run alone.
  std::string before = file_bytes(path());
  {
    auto db = open();
    db.run_migrations();
    // A fresh database holds one seeded tariff; a second run that seeded again would make it two.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM tariff"), 1);
  }
  EXPECT_EQ(file_bytes(path()), before);
  // Changes with each added migration. The newer-schema test below uses 38, one more than this,
  // and has to move with it.
  EXPECT_EQ(db::migration_list().size(), 37u);
}

TEST_F(Migrations, Version8TextKeysBecomeIntegersWithTheirOldKeysKept) {
  build_fixture(8, kVersion8Rows);
  auto db = open();
  db.run_migrations();

  // Patients in their old row order: ids follow rowid order, not key order.
  EXPECT_EQ(count(db, "SELECT id FROM patient WHERE legacy_id = 'pat-b'"), 1);
  EXPECT_EQ(count(db, "SELECT id FROM patient WHERE legacy_id = 'pat-a'"), 2);
  // References are compared through legacy_id instead of fixed numbers: the child must hold
  // whatever integer its parent was given.
  EXPECT_EQ(count(db, "SELECT practitioner_id FROM patient WHERE legacy_id = 'pat-b'"),
            count(db, "SELECT id FROM practitioner WHERE legacy_id = 'prac-1'"));
  EXPECT_EQ(count(db, "SELECT psychology_school_id FROM practitioner"), count(db, "SELECT id FROM psychology_school"));
  // The old single address column is carried over into address_street.
  EXPECT_EQ(text(db, "SELECT address_street FROM patient WHERE legacy_id = 'pat-b'"), "3 rue X");
  // The fixture sets no such value; the upgraded row has to read 0, not NULL.
  EXPECT_EQ(count(db, "SELECT mutuelle_sessions FROM patient WHERE legacy_id = 'pat-a'"), 0);

  // The seeded cancellation tariff joins the existing one; both get a price-history row.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM tariff"), 2);
  // Amounts become integers in hundredths: 65.5 turns into 6550.
  EXPECT_EQ(count(db, "SELECT amount_minor FROM tariff WHERE legacy_id = 'tariff-std'"), 6550);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM tariff_price_history"), 2);

  // No session is dropped. sess-3 survives although 'pat-gone' matches no patient, and its
  // reference becomes NULL.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM session"), 3);
  EXPECT_EQ(count(db, "SELECT patient_id IS NULL FROM session WHERE legacy_id = 'sess-3'"), 1);
  // sess-2 stored no amount of its own, just a tariff, so the 6550 has to be filled in from
  // tariff-std.
  EXPECT_EQ(count(db, "SELECT tariff_amount_minor FROM session WHERE legacy_id = 'sess-2'"), 6550);
  EXPECT_EQ(count(db, "SELECT billed_amount_minor FROM session WHERE legacy_id = 'sess-1'"), 6550);

  // The note without a session of the same key is gone with its chunk and mention.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM session_note"), 1);
  EXPECT_EQ(count(db, "SELECT session_id FROM session_note WHERE legacy_id = 'sess-1'"),
            count(db, "SELECT id FROM session WHERE legacy_id = 'sess-1'"));
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM note_chunk"), 1);
  // Both concepts stay, even though one mention of con-theme disappears with the orphan note. Of
  // the three mentions men-3 is the one lost, which leaves two.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM concept"), 2);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM concept_mention"), 2);
  // A lost chunk costs the mention its link, not its existence: men-2 is kept with a NULL chunk_id
  // because its note survived.
  EXPECT_EQ(count(db, "SELECT chunk_id IS NULL FROM concept_mention WHERE legacy_id = 'men-2'"), 1);
  EXPECT_EQ(count(db, "SELECT chunk_id FROM concept_mention WHERE legacy_id = 'men-1'"),
            count(db, "SELECT id FROM note_chunk WHERE legacy_id = 'chunk-1'"));

  // Mapping rows now name the local rows by their integer id; an unknown key stays as it was.
  EXPECT_EQ(text(db, "SELECT local_id FROM external_mapping WHERE legacy_id = 'map-1'"),
            std::to_string(count(db, "SELECT id FROM patient WHERE legacy_id = 'pat-b'")));
  // local_id is a text column, so the new integer id is compared in its decimal form. map-2 covers
  // the session type, as map-1 does patients.
  EXPECT_EQ(text(db, "SELECT local_id FROM external_mapping WHERE legacy_id = 'map-2'"),
            std::to_string(count(db, "SELECT id FROM session WHERE legacy_id = 'sess-2'")));
  EXPECT_EQ(text(db, "SELECT local_id FROM external_mapping WHERE legacy_id = 'map-3'"), "unknown-key");

  // No temporary map table is left on the pooled connections, and foreign keys are enforced again.
  for (int i = 0; i < 2; ++i) {
    // Temporary tables and the foreign_keys setting belong to a single connection and are not
    // stored in the file, so they are looked up on the connection itself.
    auto c = db.connection();
    auto st = c->prepare("SELECT COUNT(*) FROM sqlite_temp_master");
    st.step();
    EXPECT_EQ(st.column_int64(0), 0);
    auto fk = c->prepare("PRAGMA foreign_keys");
    fk.step();
    EXPECT_EQ(fk.column_int64(0), 1);
  }
  // Lists the rows whose reference has no parent. Zero shows that the dangling references of the
  // fixture were set to NULL or removed, not carried along.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
}

// The rebuild of the session table must not cascade into notes, chunks, mentions and deliveries.
TEST_F(Migrations, Version23RowsThatReferToSessionsSurviveTheTableRebuild) {
  // The ids are all different across the tables (5, 7, 9, 3, 4, 2, 6, 8), so a rebuild that
  // renumbered rows or mixed up two id columns would show in the checks below.
  build_fixture(23, R"SQL(
INSERT INTO patient (id, legacy_id, first_name) VALUES (5, 'p5', 'P');
INSERT INTO session (id, legacy_id, patient_id, status, email_status) VALUES (7, 's7', 5, 'completed', 'sent');
INSERT INTO session (id, legacy_id, patient_id, status) VALUES (9, 's9', 5, 'cancelled');
INSERT INTO session_note (id, legacy_id, session_id, patient_id, session_date, content_raw, content_hash, created_at, updated_at)
  VALUES (3, 'n3', 7, 5, 1, 'text', 'h', 'c', 'u');
INSERT INTO note_chunk (id, legacy_id, note_id, patient_id, chunk_index, text_plain, created_at, updated_at)
  VALUES (4, 'c4', 3, 5, 0, 'text', 'c', 'u');
INSERT INTO concept (id, legacy_id, type, label, normalized, created_at) VALUES (2, 'k2', 'theme', 'T', 't', 'c');
INSERT INTO concept_mention (id, legacy_id, note_id, chunk_id, concept_id, source, created_at) VALUES (6, 'm6', 3, 4, 2, 'llm', 'c');
INSERT INTO session_email_delivery_event (id, session_id, delivery_status, sent_at) VALUES (8, 7, 'completed', 't');
)SQL");
  auto db = open();
  db.run_migrations();
  // Dropping or emptying the old session table with cascades active would delete the children
  // while both sessions looked fine, hence a separate check for each child table together with its
  // reference.
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM session WHERE id IN (7, 9)"), 2);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM session_note WHERE id = 3 AND session_id = 7"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM note_chunk WHERE id = 4 AND note_id = 3"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM concept_mention WHERE id = 6 AND chunk_id = 4"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM session_email_delivery_event WHERE id = 8 AND session_id = 7"), 1);
  EXPECT_EQ(text(db, "SELECT email_status FROM session WHERE id = 7"), "sent");
  auto c = db.connection();
  // The rebuilt table must still hand out an id itself and accept the status 'to_do'.
  c->exec("INSERT INTO session (legacy_id, patient_id, status) VALUES ('s-new', 5, 'to_do')");
  // The foreign keys of the children point at the rebuilt table and still cascade.
  c->exec("DELETE FROM session WHERE id = 7");
  // Before the delete there was one row in each of the four tables, so the sum falls from 4 to 0.
  // The chunk and the mention go through the note, not directly through the session. Counts cannot
  // be negative, so a zero sum means four empty tables.
  auto st = c->prepare(
      "SELECT (SELECT COUNT(*) FROM session_note) + (SELECT COUNT(*) FROM note_chunk) + "
      "(SELECT COUNT(*) FROM concept_mention) + (SELECT COUNT(*) FROM session_email_delivery_event)");
  st.step();
  EXPECT_EQ(st.column_int64(0), 0);
}

TEST_F(Migrations, Versions25And34KeepEveryRowAndConvertAmounts) {
  // Runs in two stages, 25 to 34 and then 34 to the last version, so that rows can be added at the
  // halfway schema and both sets have to come through the later steps.
  build_fixture(25, R"SQL(
INSERT INTO patient (id, legacy_id, first_name) VALUES (1, 'p1', 'P');
INSERT INTO session (id, legacy_id, patient_id, status, tariff_amount, third_party_amount) VALUES (1, 's1', 1, 'to_do', 40.125, 12.3);
INSERT INTO session_update_event (id, session_id, updated_at) VALUES (1, 1, 'u');
INSERT INTO app_settings (key, value) VALUES ('payment_methods', '["Cash"]');
)SQL");
  {
    auto db = open();
    auto c = db.connection();
    // Stops at 34 so that the rows below are written in that version's layout. The backup_records
    // insert names no columns, so its nine values must match the table exactly as version 34
    // defines it.
    ASSERT_TRUE(db::migrate(*c, 34));
    c->exec(
        "INSERT INTO tariff (legacy_id, label, amount, created_at) VALUES ('t65', 'x', 65.5, 'c');"
        "INSERT INTO tariff_price_history (tariff_id, amount, changed_at) SELECT id, 65.5, 'c' FROM tariff WHERE "
        "legacy_id = 't65';"
        "INSERT INTO backup_records VALUES ('b1', 'managed', 1, 2, 'h', '/x', 'manual', '1.0', 34);"
        "INSERT INTO external_calendar_events (id, agenda_id, uid, summary, dtstart, dtend, synced_at) VALUES ('e', "
        "'a', 'u', 's', 'd', 'd', 'n');");
  }
  // The connection and database of the block above are closed by now; the rest of the upgrade
  // starts from the file.
  auto db = open();
  db.run_migrations();
  EXPECT_EQ(count(db, "SELECT amount_minor FROM tariff WHERE legacy_id = 't65'"), 6550);
  EXPECT_EQ(text(db, "SELECT currency FROM tariff WHERE legacy_id = 't65'"), "EUR");
  // The row is found by its old amount, so the original column has to survive beside amount_minor.
  // 65.5 has an exact binary form, which makes the equality reliable.
  EXPECT_EQ(count(db, "SELECT amount_minor FROM tariff_price_history WHERE amount = 65.5"), 6550);
  // 40.125 times 100 is 4012.5, a true half, and the expected result is rounded up to 4013;
  // truncation would give 4012.
  EXPECT_EQ(count(db, "SELECT tariff_amount_minor FROM session WHERE id = 1"), 4013);
  EXPECT_EQ(count(db, "SELECT third_party_amount_minor FROM session WHERE id = 1"), 1230);
  // An amount that was not set stays NULL. Turning it into 0 would make an unbilled session look
  // like one billed at nothing.
  EXPECT_EQ(count(db, "SELECT billed_amount_minor IS NULL FROM session WHERE id = 1"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM session_update_event"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM backup_records"), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM external_calendar_events"), 1);
  // A setting the user already had is never overwritten by a seed.
  EXPECT_EQ(text(db, "SELECT value FROM app_settings WHERE key = 'payment_methods'"), "[\"Cash\"]");
}

TEST_F(Migrations, AFailingMigrationRollsTheWholeRunBack) {
  // A NULL tariff amount breaks the NOT NULL amount of the price history created by migration 19.
  build_fixture(18, "INSERT INTO tariff (legacy_id, label, amount, created_at) VALUES ('t-null', 'x', NULL, 'c');");
  auto db = open();
  try {
    db.run_migrations();
    FAIL() << "migration 19 should fail";
  } catch (const db::DatabaseError& e) {
    // The error has to name the migration that failed and carry both SQLite's own reason and the
    // SQL being run, which is why the CREATE TABLE text is looked for in the message.
    EXPECT_EQ(e.kind, db::DatabaseError::Kind::Migration);
    EXPECT_EQ(e.display().rfind("migration error: migration 19 failed: ", 0), 0u) << e.display();
    EXPECT_NE(e.display().find("NOT NULL constraint failed"), std::string::npos);
    EXPECT_NE(e.display().find("CREATE TABLE tariff_price_history"), std::string::npos);
  }
  // The version number and the new table are both undone: migration 19 had already created
  // tariff_price_history when copying the NULL amount failed, so its absence shows that schema
  // changes are rolled back too.
  EXPECT_EQ(count(db, "PRAGMA user_version"), 18);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'tariff_price_history'"), 0);
  // Enforcement must be back on after a failure as well, or later writes through the pool would go
  // unchecked.
  auto c = db.connection();
  auto fk = c->prepare("PRAGMA foreign_keys");
  fk.step();
  EXPECT_EQ(fk.column_int64(0), 1);
}

TEST_F(Migrations, ANewerSchemaIsRefusedAndTheFileIsUntouched) {
  {
    auto db = open();
    db.run_migrations();
    // 38 is one past the last known migration, and the extra table stands for a change this
    // version knows nothing about.
    db.connection()->exec("PRAGMA user_version = 38; CREATE TABLE future (x);");
  }
  std::string before = file_bytes(path());
  try {
    // Declared inside the try block, so the exception closes the database before the bytes are
    // compared.
    auto db = open();
    db.run_migrations();
    FAIL() << "a newer schema was accepted";
  } catch (const db::DatabaseError& e) {
    EXPECT_EQ(e.kind, db::DatabaseError::Kind::NewerSchema);
    EXPECT_EQ(e.display(), "database schema is from a newer version of the application");
  }
  // A refusal must come before the first write: even a change that left the data alone would alter
  // the bytes or leave a -wal file behind.
  EXPECT_EQ(file_bytes(path()), before);
  EXPECT_FALSE(std::filesystem::exists(path() + "-wal"));
}

}  // namespace
