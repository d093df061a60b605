#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patients/patient_fixture.h"
#include "services/held_session.h"
#include "services/patients/patient_query.h"
#include "types/json_writer.h"

using namespace tolvarek_desktop;

namespace {

// The list queries as they were written first (one pass over the joined sessions, the quota year
// matched by substr), kept here as the reference the current queries must answer exactly like.
// The last session is the last held one ("now" at ?3), a rule of its own tested with the
// statistics; the reference reads it through the same text.
const std::string kReferenceListSelect =
    "SELECT p.id, p.first_name, p.last_name, p.preferred_first_name, p.default_tariff_id, p.email, p.phone, "
    "p.created_at, (p.portal_patient_id IS NOT NULL) AS has_portal_space, COUNT(s.id) AS session_count, "
    "MAX(CASE WHEN " +
    services::held_session_sql(3) +
    " THEN s.date_start END) AS last_session_date, "
    "MAX(COALESCE(p.mutuelle_sessions, 0) - COALESCE(SUM(CASE WHEN s.billing_status IN ('invoiced', 'paid') "
    "AND substr(s.date_start, 1, 4) = ?1 THEN 1 ELSE 0 END), 0), 0) AS remaining_mutuelle "
    "FROM patient p LEFT JOIN session s ON s.patient_id = p.id LEFT JOIN tariff t ON t.id = s.tariff_id ";
constexpr const char* kReferenceNow = "2030-01-01 00:00:00";
constexpr const char* kReferenceListOrder = " GROUP BY p.id ORDER BY p.last_name ASC, p.first_name ASC";
constexpr const char* kReferenceSearch =
    "WHERE p.deleted_at IS NULL AND ("
    "normalize_search(p.first_name) LIKE ?2 ESCAPE '\\' "
    "OR normalize_search(p.last_name) LIKE ?2 ESCAPE '\\' "
    "OR normalize_search(COALESCE(p.preferred_first_name, '')) LIKE ?2 ESCAPE '\\' "
    "OR normalize_search(p.first_name || ' ' || p.last_name) LIKE ?2 ESCAPE '\\' "
    "OR normalize_search(p.last_name || ' ' || p.first_name) LIKE ?2 ESCAPE '\\')";
constexpr const char* kReferenceMutuelle =
    "SELECT p.id, p.first_name, p.last_name, p.preferred_first_name, p.email, p.mutuelle_sessions, "
    "COUNT(s.id) AS invoiced_this_year FROM patient p LEFT JOIN session s ON s.patient_id = p.id "
    "AND s.billing_status IN ('invoiced', 'paid') AND substr(s.date_start, 1, 4) = ?1 "
    "WHERE p.deleted_at IS NULL AND p.mutuelle_sessions > 0 GROUP BY p.id "
    "HAVING invoiced_this_year < p.mutuelle_sessions ORDER BY p.last_name ASC, p.first_name ASC";

class PatientListQuery : public tolvarek_test::PatientFixture {
 protected:
  // Patients with sessions in every state a quota count can meet: text dates in, before and after
  // the year, dates the DATETIME column keeps as numbers, missing dates and billing states, and
  // patients deleted, without sessions, without quota or sharing a name.
  void SetUp() override {
    PatientFixture::SetUp();
    const std::int64_t a = create({{"first_name", "Élodie"}, {"last_name", "Martin"}, {"mutuelle_sessions", 6}});
    const std::int64_t b = create({{"first_name", "jean"}, {"last_name", "Martin"}, {"mutuelle_sessions", 2}});
    const std::int64_t c = create({{"first_name", "jean"}, {"last_name", "Martin"}, {"preferred_first_name", "Jo"}});
    const std::int64_t d = create({{"first_name", "Zoé"}, {"last_name", "50%_off\\"}, {"mutuelle_sessions", 1}});
    const std::int64_t e = create({{"first_name", "Ana"}, {"last_name", "Ábalos"}, {"mutuelle_sessions", 4}});
    const std::int64_t gone = create({{"first_name", "Gone"}, {"last_name", "Martin"}, {"mutuelle_sessions", 3}});
    create({{"first_name", "Nobody"}, {"last_name", "Yet"}, {"mutuelle_sessions", 5}});
    for (const char* status : {"invoiced", "paid", "pending"}) {
      add_session(a, "2026-01-10T09h00", "completed", status);
      add_session(a, "2025-12-31T23h30", "completed", status);
      add_session(a, "2027-01-01T00h00", "completed", status);
      add_session(a, "2026", "completed", status);      // kept as the number 2026
      add_session(a, "20260105", "completed", status);  // kept as the number 20260105
      add_session(a, "2026.5", "completed", status);    // kept as a real
      add_session(a, "202", "completed", status);       // a short text
      add_session(a, "2026x", "completed", status);
    }
    add_session(b, "2026-03-01T10h00", "completed", "invoiced");
    add_session(b, "2026-04-01T10h00", "cancelled", "paid");
    add_session(b, "2026-05-01T10h00", "completed", "invoiced");  // past the quota: floored at 0
    const std::int64_t undated = add_session(c, "2026-06-01T10h00", "completed", "invoiced");
    exec("UPDATE session SET date_start = NULL WHERE id = " + std::to_string(undated));
    const std::int64_t unbilled = add_session(d, "2026-06-01T10h00", "completed", "invoiced");
    exec("UPDATE session SET billing_status = NULL WHERE id = " + std::to_string(unbilled));
    add_session(d, "2999-01-01T10h00", "to_do", "pending");
    add_session(e, "0999-07-01T10h00", "completed", "paid");
    add_session(e, "10000-01-01T10h00", "completed", "paid");
    add_session(gone, "2026-01-10T09h00", "completed", "paid");
    ASSERT_TRUE(call("delete_patient", {{"id", gone}}).ok);
    exec("UPDATE patient SET portal_patient_id = 'p-1' WHERE id = " + std::to_string(b));
    exec("UPDATE patient SET mutuelle_sessions = NULL WHERE id = " + std::to_string(c));
  }

  std::string reference_list(const std::string& where, const std::string& year, const std::string& pattern = "") {
    auto conn = db_->connection();
    auto st = conn->prepare(std::string(kReferenceListSelect) + where + kReferenceListOrder);
    st.bind(1, std::string_view(year));
    if (!pattern.empty()) st.bind(2, std::string_view(pattern));
    st.bind(3, std::string_view(kReferenceNow));
    return tolvarek_types::json::write(services::read_patient_list(st)).dump();
  }

  std::string reference_mutuelle(const std::string& year) {
    auto conn = db_->connection();
    auto st = conn->prepare(kReferenceMutuelle);
    st.bind(1, std::string_view(year));
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    while (st.step()) {
      rows.push_back(
          {st.column_int64(0), st.column_text(1), st.column_text(2),
           st.column_is_null(3) ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(st.column_text(3)),
           st.column_int64(5), st.column_int64(6)});
    }
    return rows.dump();
  }

  std::string current_mutuelle(const std::string& year) {
    auto conn = db_->connection();
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const auto& item : services::list_patients_with_remaining_mutuelle(*conn, year)) {
      rows.push_back({item.id, item.first_name, item.last_name,
                      item.preferred_first_name ? nlohmann::ordered_json(*item.preferred_first_name)
                                                : nlohmann::ordered_json(nullptr),
                      item.mutuelle_sessions, item.invoiced_this_year});
    }
    return rows.dump();
  }
};

TEST_F(PatientListQuery, ListsAnswerExactlyAsTheReferenceQueries) {
  // Years with and without sessions, a year of three digits written with four, and one of five.
  for (const std::string year : {"2026", "2025", "2027", "2999", "0999", "1000", "10000"}) {
    auto conn = db_->connection();
    EXPECT_EQ(tolvarek_types::json::write(services::list_all_patients(*conn, year, kReferenceNow)).dump(),
              reference_list("WHERE p.deleted_at IS NULL", year))
        << year;
    for (const std::string text : {"martin", "jean martin", "jo", "e", "50%", "_", "\\", "ábalos", "nobody"}) {
      const std::string pattern = services::patient_name_pattern(text);
      EXPECT_EQ(
          tolvarek_types::json::write(services::search_patients_by_name(*conn, pattern, year, kReferenceNow)).dump(),
          reference_list(kReferenceSearch, year, pattern))
          << year << " " << text;
    }
    EXPECT_EQ(current_mutuelle(year), reference_mutuelle(year)) << year;
  }
}

TEST_F(PatientListQuery, TheFixtureReachesEveryBranchOfTheQuotaCount) {
  // Without these the comparison above would prove little: the quota year counts text and
  // numeric dates, and ties and the deleted patient are really there.
  auto conn = db_->connection();
  const auto list = services::list_all_patients(*conn, "2026", kReferenceNow);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0].last_name, "50%_OFF\\");
  EXPECT_EQ(list[1].last_name, "MARTIN");
  EXPECT_EQ(list[1].first_name, "Jean");
  EXPECT_EQ(list[2].first_name, "Jean");
  EXPECT_EQ(list[3].first_name, "Élodie");
  // Élodie: 6 minus invoiced or paid in 2026 = the text date, the number 2026, 20260105, the real
  // and "2026x", each twice.
  EXPECT_EQ(list[3].session_count, 24u);
  EXPECT_EQ(list[3].remaining_mutuelle, 0);
  const auto mutuelle = services::list_patients_with_remaining_mutuelle(*conn, "2025");
  ASSERT_FALSE(mutuelle.empty());
  for (const auto& item : mutuelle) {
    if (item.first_name == "Élodie") {
      EXPECT_EQ(item.invoiced_this_year, 2);
    }
  }
}

}  // namespace
