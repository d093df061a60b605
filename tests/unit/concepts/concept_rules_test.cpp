// The vocabularies, the scope rule and the label key of clinical concepts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "services/concepts/concept_rules.h"

using namespace tolvarek_desktop::services::concepts;

namespace {

// The validators' exact wording, shared by the tables below, so a change to the vocabulary or its
// order has to be made here too.
const std::string kType = "concept type must be one of: theme, person, tag";
const std::string kSource = "source must be one of: llm, user, rule";

// Flattens a result into one string, so that a single expected column can cover both an accepted
// value and the reason for a refusal.
template <typename R>
std::string outcome(const R& result) {
  if (!result) return "refused: " + result.error();
  // The check runs at compile time for each result type: a value with a text member yields its
  // trimmed text, and one without yields "ok".
  if constexpr (requires { result.value().text; }) return result.value().text;
  else return "ok";
}

TEST(ConceptRules, VocabulariesAreTrimmedAndCaseSensitive) {
  const struct {
    std::string input;
    std::string type;
    std::string source;
  } cases[] = {
      {" person ", "person", "refused: " + kSource},
      {"theme", "theme", "refused: " + kSource},
      {"\u00A0tag\t", "tag", "refused: " + kSource},
      {"Person", "refused: " + kType, "refused: " + kSource},
      {"PERSON", "refused: " + kType, "refused: " + kSource},
      {" llm", "refused: " + kType, "llm"},
      {"user\n", "refused: " + kType, "user"},
      {"rule", "refused: " + kType, "rule"},
      {"LLM", "refused: " + kType, "refused: " + kSource},
      {"", "refused: " + kType, "refused: " + kSource},
      {"the me", "refused: " + kType, "refused: " + kSource},
  };
  // Each input goes through both validators, which shows that neither vocabulary leaks into the
  // other. Trimming takes a no-break space as well as ASCII blanks, but "the me" keeps its inner
  // space and is refused.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(validate_concept_type(c.input)), c.type) << c.input;
    EXPECT_EQ(outcome(validate_source(c.input)), c.source) << c.input;
  }
}

TEST(ConceptRules, PersonsBelongToOnePatientThemesAndTagsToNone) {
  const std::string person = "refused: person concepts require a patient_id";
  const std::string global = "refused: theme/tag concepts must be global (no patient_id)";
  const struct {
    const char* type;
    std::optional<std::string> patient;
    std::string expected;
  } cases[] = {
      {"person", "7", "ok"},         {"person", std::nullopt, person}, {"person", "", "ok"},
      {"theme", std::nullopt, "ok"}, {"theme", "7", global},           {"tag", "", global},
      {"tag", std::nullopt, "ok"},
  };
  // Presence of the patient decides, not its content: an empty string satisfies the rule for
  // "person" and breaks it for "tag".
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(validate_concept_scope(c.type, c.patient)), c.expected)
        << c.type << " " << c.patient.value_or("(none)");
  }
}

TEST(ConceptRules, LabelKeys) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Anxiété   de séparation!  ", "anxiete de separation"},
      {"Père-Noël", "perenoel"},
      {"L'été", "lete"},
      {"\uFF21\uFF22\uFF23", "abc"},
      {"\uFB01", "fi"},
      {"x\u00B2", "x2"},
      {"\u210D", "H"},
      {"ΣΟΣ", "σος"},
      {"ΣΟΣ ΣΑ", "σος σα"},
      {"a\t\n b\u00A0\u00A0c", "a b c"},
      {"Ⅻ et ½", "xii et 12"},
      {"  -- ", ""},
      {"!!!", ""},
      {"", ""},
  };
  // Punctuation vanishes without leaving a space, so "Père-Noël" gives "perenoel". "ℍ" has no
  // lower case of its own and comes out as a capital "H", so folding it to a plain letter is not
  // followed by lowercasing.
  for (const auto& [label, key] : cases) EXPECT_EQ(normalize_concept_label(label), key) << label;
  EXPECT_EQ(normalize_concept_label("Anxiété"), normalize_concept_label("anxiete "));
}

TEST(ConceptRules, ACheckedConceptInTheOrderOfItsRules) {
  auto checked = check_concept(" theme ", "  Anxiété   de séparation!  ", std::nullopt);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked.value().type, "theme");
  // The stored label is only trimmed at its ends: accents, inner spaces and punctuation survive,
  // while the key beside it loses them.
  EXPECT_EQ(checked.value().label, "Anxiété   de séparation!");
  EXPECT_EQ(checked.value().normalized, "anxiete de separation");
  EXPECT_FALSE(checked.value().patient_id.has_value());

  const struct {
    const char* type;
    const char* label;
    std::optional<std::string> patient;
    std::string error;
  } refusals[] = {
      {"Theme", "", "7", kType},
      {"person", "", std::nullopt, "person concepts require a patient_id"},
      {"theme", "   ", std::nullopt, "label is required"},
      {"person", " \u00A0", "7", "label is required"},
      {"tag", "!!!", std::nullopt, "label produces empty normalized form"},
  };
  // Rows that break several rules pin the order: type, then scope, then label. "Theme" with an
  // empty label reports the type. "!!!" is not blank, so it fails only once its key turns out
  // empty.
  for (const auto& r : refusals) {
    auto refused = check_concept(r.type, r.label, r.patient);
    ASSERT_FALSE(refused) << r.error;
    EXPECT_EQ(refused.error(), r.error);
  }
}

}  // namespace
