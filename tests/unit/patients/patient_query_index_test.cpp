/*
 * Checks that the migrated schema has the session index and that SQLite's planner uses it for a
 * timeline query and a patient list query. The plans are read as text, so the tests look for the
 * planner's own wording.
 */
#include <gtest/gtest.h>

#include <string>

#include "database/migration.h"
#include "patients/patient_fixture.h"

using namespace tolvarek_desktop;

namespace {

class PatientQueryIndex : public tolvarek_test::PatientFixture {
 protected:
  // Returns the plan as one line per step. Column 3 of EXPLAIN QUERY PLAN holds the readable
  // detail. The query itself is not run, so the bound 1 merely fills the ?1 that both queries
  // contain.
  std::string plan(const std::string& sql) {
    auto c = db_->connection();
    auto st = c->prepare("EXPLAIN QUERY PLAN " + sql);
    st.bind(1, std::int64_t{1});
    std::string out;
    while (st.step()) out += st.column_text(3) + "\n";
    return out;
  }
};

TEST_F(PatientQueryIndex, SessionsArePerPatientIndexedAndTheVersionStaysAt36) {
  // Compared with the constant, so raising kSchemaVersion moves this check along with it.
  EXPECT_EQ(scalar("PRAGMA user_version"), db::kSchemaVersion);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_session_patient_date'"), 1);
  // A second run (every unlock) changes nothing.
  db_->run_migrations();
  EXPECT_EQ(scalar("PRAGMA user_version"), db::kSchemaVersion);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'idx_session_patient_date'"), 1);

  const std::string timeline = plan("SELECT s.id FROM session s WHERE s.patient_id = ?1 ORDER BY s.date_start DESC");
  EXPECT_NE(timeline.find("idx_session_patient_date"), std::string::npos) << timeline;
  // A TEMP B-TREE step would mean a separate sort; its absence shows that the index already
  // delivers one patient's sessions in date order.
  EXPECT_EQ(timeline.find("TEMP B-TREE"), std::string::npos) << timeline;

  // The list joins through the index alone, without visiting session rows.
  const std::string list = plan(
      "SELECT p.id, COUNT(s.id), MAX(s.date_start), SUM(CASE WHEN s.billing_status IN ('invoiced', 'paid') "
      "AND substr(s.date_start, 1, 4) = ?1 THEN 1 ELSE 0 END) FROM patient p LEFT JOIN session s "
      "ON s.patient_id = p.id WHERE p.deleted_at IS NULL GROUP BY p.id ORDER BY p.last_name, p.first_name");
  // COVERING means that the session columns used here are all found in the index. Reading one more
  // session column in this query could lose that.
  EXPECT_NE(list.find("COVERING INDEX idx_session_patient_date"), std::string::npos) << list;
}

}  // namespace
