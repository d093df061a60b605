/*
 * Checks which patient inputs are refused, with what exact error, and which are accepted and how
 * they are normalised. A table of bad inputs goes through both create and update, which must give
 * the same error for the same fault and write nothing. Separate tests cover values right at the
 * limits, the point at which characters are counted, arguments of the wrong JSON kind, and a
 * locked vault, which is reported ahead of the field rules.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patients/patient_fixture.h"

using nlohmann::json;

namespace {

// Repeats a whole string rather than one char, so a character that takes several bytes in UTF-8
// stays intact.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One refused input. The expected value holds both the error kind, as its key, and the message, so
// a change in either is noticed.
struct RuleCase {
  const char* name;
  json patch;     // applied over a valid input
  json expected;  // the whole error value
};

// The table of refusals. The closing entries break two rules at once and so fix the order of
// checking: for example first name before e-mail, mutuelle sessions before e-mail, civility before
// sex, notes before currency and currency before tariff. Moving a check in the service past its
// neighbour changes the error these inputs give.
std::vector<RuleCase> rule_cases() {
  const std::string v = "ValidationError";
  // Length cases sit just past the limit and count characters, not bytes. The long e-mail is 250
  // letters plus the 6 of "@b.com", which makes 256 against a limit of 255. The accented last name
  // has 101 characters in 202 bytes, and the message still speaks of 100 characters. Civility is
  // trimmed before it is compared, so "  sir " is reported as "sir", while codes such as sex and
  // currency must match in letter case.
  return {
      {"first_name_blank", {{"first_name", "   "}}, {{v, "first_name is required"}}},
      {"first_name_101", {{"first_name", repeat("a", 101)}}, {{v, "first_name must be at most 100 characters"}}},
      {"first_name_emoji", {{"first_name", "Jean\xF0\x9F\x98\x80"}}, {{v, "first_name must not contain emojis"}}},
      {"first_name_dingbat", {{"first_name", "Jean\xE2\x9C\x82"}}, {{v, "first_name must not contain emojis"}}},
      {"last_name_blank", {{"last_name", ""}}, {{v, "last_name is required"}}},
      {"last_name_101_accented",
       {{"last_name", repeat("\xC3\xA9", 101)}},
       {{v, "last_name must be at most 100 characters"}}},
      {"last_name_flag",
       {{"last_name", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"}},
       {{v, "last_name must not contain emojis"}}},
      {"preferred_101",
       {{"preferred_first_name", repeat("b", 101)}},
       {{v, "preferred_first_name must be at most 100 characters"}}},
      {"mutuelle_13",
       {{"mutuelle_sessions", 13}},
       {{v, "valeur invalide pour mutuelle_sessions : doit être entre 0 et 12, reçu 13"}}},
      {"mutuelle_negative",
       {{"mutuelle_sessions", -1}},
       {{v, "valeur invalide pour mutuelle_sessions : doit être entre 0 et 12, reçu -1"}}},
      {"email_256", {{"email", repeat("a", 250) + "@b.com"}}, {{v, "[email] must be at most 255 characters"}}},
      {"email_no_at", {{"email", "jean.example.com"}}, {{v, "[email] format is invalid"}}},
      {"email_two_at", {{"email", "a@b@c.fr"}}, {{v, "[email] format is invalid"}}},
      {"email_dot_domain", {{"email", "a@.fr"}}, {{v, "[email] format is invalid"}}},
      {"email_space", {{"email", "a b@c.fr"}}, {{v, "[email] format is invalid"}}},
      {"phone_21", {{"phone", repeat("1", 21)}}, {{v, "[phone] must be at most 20 characters"}}},
      {"civility_capital", {{"civility", "Mme"}}, {{v, "valeur invalide pour civility : valeur non autorisée : Mme"}}},
      {"civility_trimmed_in_message",
       {{"civility", "  sir "}},
       {{v, "valeur invalide pour civility : valeur non autorisée : sir"}}},
      {"sex_lower", {{"sex", "f"}}, {{v, "[sex] must be one of F, M, X"}}},
      {"birth_date_feb_30", {{"birth_date", "2023-02-30"}}, {{v, "[birth_date] must use format YYYY-MM-DD"}}},
      {"birth_date_feb_29_non_leap", {{"birth_date", "2023-02-29"}}, {{v, "[birth_date] must use format YYYY-MM-DD"}}},
      {"birth_date_month_13", {{"birth_date", "1990-13-01"}}, {{v, "[birth_date] must use format YYYY-MM-DD"}}},
      {"birth_date_french_order", {{"birth_date", "01/02/1990"}}, {{v, "[birth_date] must use format YYYY-MM-DD"}}},
      {"address_number_21",
       {{"address_number", repeat("1", 21)}},
       {{v, "address_number must be at most 20 characters"}}},
      {"address_type_51", {{"address_type", repeat("r", 51)}}, {{v, "address_type must be at most 50 characters"}}},
      {"address_street_201",
       {{"address_street", repeat("s", 201)}},
       {{v, "address_street must be at most 200 characters"}}},
      {"address_postal_code_11",
       {{"address_postal_code", repeat("7", 11)}},
       {{v, "address_postal_code must be at most 10 characters"}}},
      {"address_city_101", {{"address_city", repeat("c", 101)}}, {{v, "address_city must be at most 100 characters"}}},
      {"address_complement_201",
       {{"address_complement", repeat("x", 201)}},
       {{v, "address_complement must be at most 200 characters"}}},
      {"notes_20001",
       {{"notes", repeat("n", 20001)}},
       {{v, "valeur invalide pour notes : longueur maximale 20000, reçu 20001"}}},
      {"currency_lower", {{"expected_currency", "eur"}}, {{v, "[expected_currency] unknown currency code"}}},
      {"currency_usd", {{"expected_currency", "USD"}}, {{v, "[expected_currency] unknown currency code"}}},
      {"tariff_unknown", {{"default_tariff_id", 4242}}, {{v, "[default_tariff_id] tarif introuvable : 4242"}}},
      // Several wrong fields: only the first in rule order is reported.
      {"first_name_before_email", {{"first_name", " "}, {"email", "nope"}}, {{v, "first_name is required"}}},
      {"last_name_before_mutuelle", {{"last_name", " "}, {"mutuelle_sessions", 99}}, {{v, "last_name is required"}}},
      {"mutuelle_before_email",
       {{"mutuelle_sessions", 99}, {"email", "nope"}},
       {{v, "valeur invalide pour mutuelle_sessions : doit être entre 0 et 12, reçu 99"}}},
      {"civility_before_sex",
       {{"civility", "Dr"}, {"sex", "x"}},
       {{v, "valeur invalide pour civility : valeur non autorisée : Dr"}}},
      {"notes_before_currency",
       {{"notes", repeat("n", 20001)}, {"expected_currency", "usd"}},
       {{v, "valeur invalide pour notes : longueur maximale 20000, reçu 20001"}}},
      {"currency_before_tariff",
       {{"expected_currency", "usd"}, {"default_tariff_id", 4242}},
       {{v, "[expected_currency] unknown currency code"}}},
  };
}

class PatientFieldRules : public tolvarek_test::PatientFixture {};

TEST_F(PatientFieldRules, CreateAndUpdateReportTheFirstFailingRuleAndWriteNothing) {
  // The one stored patient, used as the target of the refused updates and read again at the end.
  const std::int64_t existing = create({{"first_name", "anne"}, {"last_name", "martin"}});
  // Taken right after the create. A refused update that still touched the row would set a new
  // updated_at and lower this count.
  const std::int64_t before_updated = scalar("SELECT COUNT(*) FROM patient WHERE updated_at = created_at");
  for (const RuleCase& c : rule_cases()) {
    SCOPED_TRACE(c.name);
    json input = valid_input();
    // Starts from a valid input for each case, so a fault from one case cannot carry over into the
    // next.
    for (auto it = c.patch.begin(); it != c.patch.end(); ++it) input[it.key()] = it.value();

    auto created = call("create_patient", {{"input", input}});
    EXPECT_FALSE(created.ok);
    EXPECT_EQ(created.value, c.expected);

    // The same faulty input becomes an update by adding the id; create and update are held to
    // identical errors.
    input["id"] = existing;
    auto updated = call("update_patient", {{"input", input}});
    EXPECT_FALSE(updated.ok);
    EXPECT_EQ(updated.value, c.expected);
  }
  // Still only the patient made at the start: none of the refused creates left a row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM patient"), 1);
  // The existing patient was never rewritten.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM patient WHERE updated_at = created_at"), before_updated);
  auto got = call("get_patient", {{"id", existing}});
  ASSERT_TRUE(got.ok);
  // The names keep the normalised form they got at creation: anne became Anne and martin became
  // MARTIN.
  EXPECT_EQ(got.value["first_name"], "Anne");
  EXPECT_EQ(got.value["last_name"], "MARTIN");
}

TEST_F(PatientFieldRules, LimitsAndNormalisationThatPass) {
  // Inserted with is_active 0, to show that the tariff rule asks only whether the tariff exists.
  exec("INSERT INTO tariff (legacy_id, label, amount, is_active) VALUES ('tariff-x', 'Old', 60, 0)");
  const std::int64_t tariff = scalar("SELECT id FROM tariff WHERE legacy_id = 'tariff-x'");
  // Several values sit exactly on their limit: 12 sessions, a phone of 20 digits, a postal code of
  // 10 and a note of 20000 characters. The unknown key and the tags must not cause a refusal.
  auto r = call("create_patient", {{"input",
                                    {{"first_name", "  jean-PIERRE   marie "},
                                     {"last_name", " dupont "},
                                     {"preferred_first_name", "   "},
                                     {"mutuelle_sessions", 12},
                                     {"civility", " mme "},
                                     {"email", " Jean.Dupont@Example.fr "},
                                     {"phone", repeat("0", 20)},
                                     {"sex", "X"},
                                     {"birth_date", " 2030-02-28 "},
                                     {"address_postal_code", repeat("7", 10)},
                                     {"notes", repeat("\xC3\xA9", 20000)},
                                     {"expected_currency", "  CHF "},
                                     {"default_tariff_id", tariff},
                                     {"first_name_unknown_key", true},
                                     {"tags", "ignored"}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  const json& p = r.value;
  // The outer spaces go, the inner run shrinks to one space, and each part is capitalised,
  // including the one after the hyphen.
  EXPECT_EQ(p["first_name"], "Jean-Pierre Marie");
  EXPECT_EQ(p["last_name"], "DUPONT");
  // A blank optional name is stored as null, whereas a blank first or last name is refused.
  EXPECT_TRUE(p["preferred_first_name"].is_null());
  EXPECT_EQ(p["mutuelle_sessions"], 12);
  EXPECT_EQ(p["civility"], "mme");
  // The e-mail is trimmed, but its capitals are kept.
  EXPECT_EQ(p["email"], "Jean.Dupont@Example.fr");
  EXPECT_EQ(p["sex"], "X");
  EXPECT_EQ(p["birth_date"], "2030-02-28");  // a future date is not refused
  EXPECT_EQ(p["expected_currency"], "CHF");
  EXPECT_EQ(p["default_tariff_id"], tariff);  // an inactive tariff is accepted
  // Tags sent by the caller are dropped, not stored.
  EXPECT_TRUE(p["tags"].is_null());
  // 20000 characters of two bytes each give 40000 bytes, so a limit counted in bytes would have
  // refused this note.
  EXPECT_EQ(p["notes"].get<std::string>().size(), 40000u);
}

TEST_F(PatientFieldRules, NamesAreMeasuredInCharactersBeforeTheCaseChanges) {
  // 100 characters pass even though "ß" upper-cases to two.
  auto r =
      call("create_patient",
           {{"input",
             {{"first_name", repeat("a", 100)}, {"last_name", repeat("\xC3\x9F", 100)}, {"mutuelle_sessions", 0}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The stored name has 200 characters, twice the limit, because the length was checked on the 100
  // characters typed. Checking after the upper-casing would refuse this input.
  EXPECT_EQ(r.value["last_name"], repeat("SS", 100));
  // A preferred first name is counted after capitalising: "ß…" becomes "SSß…", 101 characters.
  auto over = call("create_patient", {{"input",
                                       {{"first_name", "a"},
                                        {"last_name", "b"},
                                        {"preferred_first_name", repeat("\xC3\x9F", 100)},
                                        {"mutuelle_sessions", 0}}}});
  EXPECT_EQ(over.value, json({{"ValidationError", "preferred_first_name must be at most 100 characters"}}));
}

TEST_F(PatientFieldRules, WrongKindsAreRefusedByTheArgumentReaderBeforeTheCommand) {
  // An input whose shape is wrong, as opposed to one with a well-formed but forbidden value.
  struct KindCase {
    const char* name;
    json input;
    std::string expected;
  };
  // The prefix names both the argument and the command, so this text changes if either is renamed.
  const std::string prefix = "invalid args `input` for command `create_patient`: ";
  // Nothing is converted on the caller's behalf: 3.0 is refused although it is a whole number, and
  // so is the text "3". Each input holds only the fields needed to reach its own fault.
  const std::vector<KindCase> cases = {
      {"missing_last_name", {{"first_name", "a"}, {"mutuelle_sessions", 0}}, prefix + "missing field `last_name`"},
      {"missing_mutuelle", {{"first_name", "a"}, {"last_name", "b"}}, prefix + "missing field `mutuelle_sessions`"},
      {"null_name",
       {{"first_name", nullptr}, {"last_name", "b"}, {"mutuelle_sessions", 0}},
       prefix + "invalid type: null, expected a string"},
      {"whole_float",
       {{"first_name", "a"}, {"last_name", "b"}, {"mutuelle_sessions", 3.0}},
       prefix + "invalid type: floating point `3.0`, expected i64"},
      {"text_number",
       {{"first_name", "a"}, {"last_name", "b"}, {"mutuelle_sessions", "3"}},
       prefix + "invalid type: string \"3\", expected i64"},
      {"numeric_name",
       {{"first_name", 5}, {"last_name", "b"}, {"mutuelle_sessions", 0}},
       prefix + "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call("create_patient", {{"input", c.input}});
    EXPECT_FALSE(r.ok);
    // These errors are plain strings, unlike the field rules' errors, which are objects keyed by
    // kind.
    EXPECT_EQ(r.value, json(c.expected));
  }
  // An id passed directly follows the same kind rules as the fields inside input.
  auto id_text = call("get_patient", {{"id", "7"}});
  EXPECT_FALSE(id_text.ok);
  EXPECT_EQ(id_text.value,
            json("invalid args `id` for command `get_patient`: invalid type: string \"7\", expected i64"));
  // A negative limit is refused with a plain string too; its wording is left open here.
  auto bad_limit = call("get_recent_patients", {{"limit", -1}});
  EXPECT_FALSE(bad_limit.ok);
  EXPECT_TRUE(bad_limit.value.is_string());
  // None of the refused inputs reached the table.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM patient"), 0);
}

TEST_F(PatientFieldRules, LockedVaultAnswersUnauthorizedBeforeAnyRule) {
  state_->lock();
  json bad = valid_input();
  // The first name is one the rules refuse, so an answer of Unauthorized shows that the lock is
  // checked before them.
  bad["first_name"] = "";
  const json unauthorized = {{"Unauthorized", "[require_unlocked_database] unauthorized"}};
  EXPECT_EQ(call("create_patient", {{"input", bad}}).value, unauthorized);
  // This test creates no patient, so the lock must also be reported ahead of a missing record.
  bad["id"] = 1;
  EXPECT_EQ(call("update_patient", {{"input", bad}}).value, unauthorized);
  // The commands are grouped by the argument they take: id here, patientId in the next loop and
  // none in the last. With a wrong argument name, the call could fail for another reason than the
  // lock.
  for (const char* name : {"get_patient", "delete_patient"}) EXPECT_EQ(call(name, {{"id", 1}}).value, unauthorized);
  for (const char* name : {"get_patient_session_timeline", "get_patient_billing_summary", "patient_has_portal_space"}) {
    EXPECT_EQ(call(name, {{"patientId", 1}}).value, unauthorized) << name;
  }
  for (const char* name : {"get_all_patients", "get_recent_patients", "get_patients_with_remaining_mutuelle"}) {
    EXPECT_EQ(call(name).value, unauthorized) << name;
  }
}

}  // namespace
