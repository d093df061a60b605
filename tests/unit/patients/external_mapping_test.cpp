/*
 * Calls the external mapping and merge audit services directly on a database connection and checks
 * what they return and what they leave in the tables. The mapping tests go from refused input
 * through insert, lookup and a duplicate to deletion. The merge tests check which fault is
 * reported first, and that a patient's events come back newest first even after the patient is
 * deleted. Failures arrive as result values, so each test establishes success or failure before it
 * reads the value or the error.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "patients/patient_fixture.h"
#include "services/patients/external_mapping.h"
#include "services/patients/patient_merge_audit.h"

using namespace tolvarek_desktop;

namespace {

class ExternalMappingService : public tolvarek_test::PatientFixture {};

TEST_F(ExternalMappingService, ValidationComesFirstAndInOrder) {
  struct Case {
    const char* local_id;
    const char* external_id;
    const char* source;
    const char* entity_type;
    const char* created_at;
    const char* message;
  };
  // The second row has two faults, a blank external id and an unknown source, and expects the
  // source message, so the source is checked first. The other rows have one fault each. The
  // capital in the first row's source is enough to have it refused. "t" passes as created_at: a
  // blank one is refused, but the text need not be a date.
  const Case cases[] = {
      {"1", "E", "Doctolib", "patient", "t", "source is invalid"},
      {"1", "  ", "bogus", "patient", "t", "source is invalid"},
      {"1", "E", "doctolib", "patients", "t", "entity_type is invalid"},
      {"1", "E", "doctolib", "", "t", "entity_type is invalid"},
      {" ", "E", "doctolib", "patient", "t", "local_id is required"},
      {"1", " \t", "doctolib", "patient", "t", "external_id is required"},
      {"1", "E", "doctolib", "patient", " ", "created_at is required"},
  };
  auto c = db_->connection();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    auto r = services::insert_external_mapping(*c, k.local_id, k.external_id, k.source, k.entity_type, k.created_at);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), commands::CommandError::Kind::ValidationError);
    EXPECT_EQ(r.error().message(), k.message);
  }
  // The messages alone would not reveal a row written before the refusal, so the table is counted
  // as well.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM external_mapping"), 0);
  // A blank id is an error for the lookup too, not a search that finds nothing.
  auto find = services::find_external_mapping(*c, "doctolib", "patient", "   ");
  ASSERT_FALSE(find);
  EXPECT_EQ(find.error().message(), "external_id is required");
}

TEST_F(ExternalMappingService, InsertFindAndUniqueness) {
  auto c = db_->connection();
  // The padding is deliberate: " 12 ", " ext-1 " and " doctolib " must read back trimmed below,
  // and the lookup with "ext-1 " shows that the searched id is trimmed as well.
  auto inserted =
      services::insert_external_mapping(*c, " 12 ", " ext-1 ", " doctolib ", "patient", "2025-01-01T00:00:00+00:00");
  ASSERT_TRUE(inserted) << inserted.error().message();
  // The shape of a random (version 4) UUID in lowercase: the third group starts with 4 and the
  // fourth with 8, 9, a or b. regex_match must cover the whole string, so extra characters fail.
  EXPECT_TRUE(std::regex_match(inserted.value().legacy_id,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  auto found = services::find_external_mapping(*c, "doctolib", "patient", "ext-1 ");
  ASSERT_TRUE(found);
  // Two layers: the result says the query ran, the optional inside it says a row matched. Both
  // must hold before the dereferences below.
  ASSERT_TRUE(found.value().has_value());
  EXPECT_EQ(found.value()->id, inserted.value().id);
  EXPECT_EQ(found.value()->local_id, "12");
  EXPECT_EQ(found.value()->source, "doctolib");
  EXPECT_EQ(found.value()->external_id, "ext-1");

  // No match is a success holding an empty optional, not an error.
  auto missing = services::find_external_mapping(*c, "doctolib", "patient", "never");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing.value().has_value());

  // The local id differs, but source, entity type and external id repeat the first mapping, so an
  // outside id cannot point to two local records of one kind.
  auto again = services::insert_external_mapping(*c, "13", "ext-1", "doctolib", "patient", "t");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), commands::CommandError::Kind::Database);
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message free.
  EXPECT_EQ(again.error().message().rfind("[insert_external_mapping] ", 0), 0u) << again.error().message();
  // Same outside id under another kind or source is a different mapping.
  EXPECT_TRUE(services::insert_external_mapping(*c, "13", "ext-1", "doctolib", "session", "t"));
  // "other" is itself an accepted source, unlike "bogus" in the validation table.
  EXPECT_TRUE(services::insert_external_mapping(*c, "13", "ext-1", "other", "patient", "t"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM external_mapping WHERE local_id = '12'"), 1);

  // Deletion goes by the mapping's own id. The two further mappings of "ext-1" must not answer the
  // lookup in its place.
  services::delete_external_mapping(*c, inserted.value().id);
  EXPECT_FALSE(services::find_external_mapping(*c, "doctolib", "patient", "ext-1").value().has_value());
}

TEST_F(ExternalMappingService, SqlTextInValuesIsStoredVerbatim) {
  auto c = db_->connection();
  // Pasted into a statement, the quote would close the literal and the rest would run as SQL.
  // Finding the row by the same text, with the patient table still in the schema, shows it was
  // handled as data.
  const std::string hostile = "x'); DROP TABLE patient; --";
  ASSERT_TRUE(services::insert_external_mapping(*c, "1", hostile, "doctolib", "patient", "t"));
  EXPECT_TRUE(services::find_external_mapping(*c, "doctolib", "patient", hostile).value().has_value());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'patient'"), 1);
}

class MergeAudit : public tolvarek_test::PatientFixture {};

TEST_F(MergeAudit, ValidationOrderAndNothingWritten) {
  auto c = db_->connection();
  // Each call also passes a blank external id, yet the merge_kind message is expected, so the kind
  // is checked first. " auto" shows that the kind is not trimmed, unlike the external id.
  for (const char* kind : {"Auto", " auto", "merge", ""}) {
    auto r = services::insert_patient_merge_event(*c, 1, "  ", kind, std::nullopt, false, std::nullopt, "t");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "merge_kind must be 'auto' or 'manual'") << kind;
  }
  auto r = services::insert_patient_merge_event(*c, 1, " \n", "auto", std::nullopt, false, std::nullopt, "t");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "external_patient_id is required");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM patient_merge_event"), 0);
}

TEST_F(MergeAudit, ListsNewestFirstAndOutlivesThePatient) {
  // The block ends this connection handle's life before delete_patient runs; the listing takes a
  // new one.
  const std::int64_t id = create();
  {
    auto c = db_->connection();
    ASSERT_TRUE(services::insert_patient_merge_event(*c, id, " 42 ", "auto", std::string("csv"), true,
                                                     std::string("req-1"), "2025-01-01T10:00:00+00:00"));
    ASSERT_TRUE(services::insert_patient_merge_event(*c, id, "43", "manual", std::nullopt, false, std::nullopt,
                                                     "2025-01-01T10:00:00+00:00"));
    // Inserted last but dated earliest, so it must be listed last: insertion order 42, 43, 41
    // becomes 43, 42, 41.
    ASSERT_TRUE(services::insert_patient_merge_event(*c, id, "41", "manual", std::string("tolvaerk"), false,
                                                     std::nullopt, "2024-06-01T10:00:00+00:00"));
    // An event of another patient id, which would make the list four long if the filter failed.
    ASSERT_TRUE(
        services::insert_patient_merge_event(*c, id + 100, "99", "auto", std::nullopt, false, std::nullopt, "t"));
  }
  ASSERT_TRUE(call("delete_patient", {{"id", id}}).ok);

  auto c = db_->connection();
  auto list = services::list_patient_merge_events(*c, id);
  ASSERT_TRUE(list);
  ASSERT_EQ(list.value().size(), 3u);
  EXPECT_EQ(list.value()[0].external_patient_id, "43");  // same time as 42, inserted later
  EXPECT_FALSE(list.value()[0].data_source.has_value());
  EXPECT_FALSE(list.value()[0].request_id.has_value());
  EXPECT_FALSE(list.value()[0].had_data_conflict);
  EXPECT_EQ(list.value()[1].external_patient_id, "42");
  // No source was passed to the insert, so this value is supplied on the service's side.
  EXPECT_EQ(list.value()[1].external_source, "doctolib");
  EXPECT_EQ(list.value()[1].merge_kind, "auto");
  EXPECT_EQ(list.value()[1].data_source, std::optional<std::string>("csv"));
  EXPECT_EQ(list.value()[1].request_id, std::optional<std::string>("req-1"));
  EXPECT_TRUE(list.value()[1].had_data_conflict);
  EXPECT_EQ(list.value()[2].external_patient_id, "41");

  // An id without events gives an empty list, not an error.
  auto none = services::list_patient_merge_events(*c, 777);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none.value().empty());
}

}  // namespace
