#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patients/patient_fixture.h"
#include "services/patients/patient_query.h"

using namespace tolvarek_desktop;
using nlohmann::json;

namespace {

class PatientSearch : public tolvarek_test::PatientFixture {
 protected:
  // The ids the search answers, in its order.
  std::vector<std::int64_t> found(const std::string& query) {
    auto r = call("search_patients", {{"query", query}});
    EXPECT_TRUE(r.ok) << query << ": " << r.value.dump();
    std::vector<std::int64_t> ids;
    if (r.ok)
      for (const auto& row : r.value) ids.push_back(row.at("id").get<std::int64_t>());
    return ids;
  }
};

using Ids = std::vector<std::int64_t>;

TEST_F(PatientSearch, BlankTextIsTheFullList) {
  create({{"first_name", "léa"}, {"last_name", "martin"}, {"mutuelle_sessions", 2}});
  const std::int64_t b = create({{"first_name", "hugo"}, {"last_name", "bernard"}});
  add_session(b, this_local_year() + "-01-05T10h00", "completed", "paid");
  const auto all = call("get_all_patients");
  ASSERT_TRUE(all.ok);
  for (const char* blank : {"", "   ", "\t\n", "\u00a0\u2003"}) {
    const auto r = call("search_patients", {{"query", blank}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.raw.dump(), all.raw.dump()) << "query: \"" << blank << "\"";
  }
}

TEST_F(PatientSearch, MatchesEveryNameFormIgnoringAccentsAndCapitals) {
  const std::int64_t elodie = create({{"first_name", "Élodie"}, {"last_name", "Martin"}});
  const std::int64_t chloe =
      create({{"first_name", "chloé"}, {"last_name", "Durand"}, {"preferred_first_name", "Zoé"}});
  const std::int64_t hugo = create({{"first_name", "Hugo"}, {"last_name", "Bonnot"}});
  const std::int64_t gone = create({{"first_name", "Élise"}, {"last_name", "Ancien"}});
  ASSERT_TRUE(call("delete_patient", {{"id", gone}}).ok);

  struct Case {
    const char* query;
    Ids expected;  // in list order: DURAND, MARTIN, BONNOT sort as BONNOT, DURAND, MARTIN
  };
  const Case cases[] = {
      {"e", {chloe, elodie}},        // one letter is enough; É and é count as e
      {"É", {chloe, elodie}},        // and the other way round
      {"  ELODIE  ", {elodie}},      // trimmed, capitals ignored
      {"zoe", {chloe}},              // the preferred first name
      {"martin elodie", {elodie}},   // last name, space, first name
      {"élodie martin", {elodie}},   // first name, space, last name
      {"elodie  martin", {}},        // two spaces join nothing
      {"elise", {}},                 // soft-deleted patients never appear
      {"o", {hugo, chloe, elodie}},  // list order: BONNOT, DURAND, MARTIN
      {"xyz", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.query), c.expected) << "query: \"" << c.query << "\"";
}

TEST_F(PatientSearch, WildcardCharactersMatchThemselves) {
  create({{"first_name", "Anne"}, {"last_name", "Roux"}});
  create({{"first_name", "Paul"}, {"last_name", "Blanc"}});
  for (const char* query : {"%", "_", "a%x", "r_ux", "\\"}) EXPECT_EQ(found(query), Ids{}) << query;
  EXPECT_EQ(services::patient_name_pattern("É_1%\\"), "%e\\_1\\%\\\\%");
}

TEST_F(PatientSearch, NamesHoldingWildcardCharactersAreFoundByThemOnly) {
  // Each literal "%", "_" or backslash has a twin name with another character in its place: a
  // wildcard that is not escaped, or an escape that SQLite does not honour, finds the wrong ones.
  const std::int64_t underscore = create({{"first_name", "Anne"}, {"last_name", "Roux_Blanc"}});
  create({{"first_name", "Anne"}, {"last_name", "RouxeBlanc"}});
  const std::int64_t percent = create({{"first_name", "Paul"}, {"last_name", "Cent%Vingt"}});
  create({{"first_name", "Paul"}, {"last_name", "CentetVingt"}});
  const std::int64_t backslash = create({{"first_name", "Lou"}, {"last_name", "Dos\\Ane"}});
  create({{"first_name", "Lou"}, {"last_name", "DoseAne"}});

  struct Case {
    const char* query;
    Ids expected;  // list order: CENT%VINGT, DOS\ANE, ROUX_BLANC
  };
  const Case cases[] = {
      {"_", {underscore}},
      {"%", {percent}},
      {"\\", {backslash}},
      {"roux_blanc", {underscore}},
      {"cent%vingt", {percent}},
      {"dos\\ane", {backslash}},
      {"x_b", {underscore}},
      {"t%v", {percent}},
      {"s\\a", {backslash}},
      {"\\_", {}},
      {"%_", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.query), c.expected) << "query: \"" << c.query << "\"";
}

TEST_F(PatientSearch, RowsAreTheListRowsAndAreNotCapped) {
  const std::string year = this_local_year();
  const std::int64_t used = create({{"first_name", "Marc"}, {"last_name", "Aubert"}, {"mutuelle_sessions", 1}});
  add_session(used, year + "-02-01T09h00", "completed", "invoiced");
  add_session(used, year + "-03-01T09h00", "completed", "paid");
  exec("UPDATE patient SET portal_patient_id = 'portal-7' WHERE id = " + std::to_string(used));
  for (int i = 0; i < 150; ++i) create({{"first_name", "Marcel"}, {"last_name", "Nom" + std::to_string(1000 + i)}});

  const auto search = call("search_patients", {{"query", "marc"}});
  const auto all = call("get_all_patients");
  ASSERT_TRUE(search.ok && all.ok);
  ASSERT_EQ(search.value.size(), 151u);
  EXPECT_EQ(search.raw.dump(), all.raw.dump());  // every patient matches, so the rows are the list's, byte for byte
  EXPECT_EQ(search.value[0]["id"], used);
  EXPECT_EQ(search.value[0]["remaining_mutuelle"], 0);  // two billed against a quota of one
  EXPECT_EQ(search.value[0]["session_count"], 2);
  EXPECT_EQ(search.value[0]["has_portal_space"], true);
}

TEST_F(PatientSearch, BadArgumentsAndALockedVault) {
  auto missing = call("search_patients");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(
      missing.value,
      json("invalid args `query` for command `search_patients`: command search_patients missing required key query"));
  auto wrong = call("search_patients", {{"query", 5}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.value,
            json("invalid args `query` for command `search_patients`: invalid type: integer `5`, expected a string"));

  state_->lock();
  const json unauthorized = {{"Unauthorized", "[require_unlocked_database] unauthorized"}};
  for (const char* query : {"martin", " "}) {
    auto r = call("search_patients", {{"query", query}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, unauthorized) << query;
  }
}

}  // namespace
