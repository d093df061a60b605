/*
 * Checks the rules that clean, accept or refuse patient fields by running tables of inputs against
 * expected results. Two small adapters turn a checked result into plain values: one into a single
 * string for required text, the other into a flag, value and message for optional text. Both also
 * expect a refusal to be of the validation kind, so the tables spell out just the message. The
 * last test moves from results to logging and depends on the order of its calls.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "services/patients/patient_field_rules.h"
#include "support/log_capture.h"

using namespace tolvarek_desktop::services;
using Opt = std::optional<std::string>;

namespace {
// For the optional validators: either the value returned or the error's message.
struct Outcome {
  bool ok;
  // Empty both for a refusal and for an accepted blank or absent input, so it has to be read
  // together with ok.
  Opt value;
  // Empty on success, which lets accepted rows be compared in the same way as refused ones.
  std::string message;
};

Outcome outcome(const Checked<Opt>& r) {
  if (r.ok()) return {true, r.value(), ""};
  // An EXPECT, so a refusal of another kind marks the test as failed and still hands its message
  // on for comparison.
  EXPECT_EQ(r.error().kind(), ServiceError::Kind::ValidationError);
  return {false, std::nullopt, r.error().message()};
}

// Folds both outcomes into one string. The prefix keeps an accepted value apart from an error
// text: " paid " becomes "ok:paid", while "Paid" gives "payment_status is invalid".
std::string message(const Checked<std::string>& r) {
  if (r.ok()) return "ok:" + r.value();
  EXPECT_EQ(r.error().kind(), ServiceError::Kind::ValidationError);
  return r.error().message();
}

// Repeats a whole string, because the fill constructor of std::string repeats a single char and
// "é" takes two bytes in UTF-8. A count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
}  // namespace

TEST(CommandUtils, TrimOptionalUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim_optional(std::nullopt), std::nullopt);
  // Blank and empty text both collapse to nullopt, the same result as an absent value.
  EXPECT_EQ(trim_optional(std::string("   ")), std::nullopt);
  EXPECT_EQ(trim_optional(std::string("")), std::nullopt);
  EXPECT_EQ(trim_optional(std::string(" a ")), "a");
  // White space is cut from the two ends alone: the double space between a and b stays.
  EXPECT_EQ(trim_optional(std::string("\t\n a  b \r")), "a  b");
  // No-break space, em space, ideographic space, line separator.
  EXPECT_EQ(trim_optional(std::string("\u00a0\u2003Zoé\u3000\u2028")), "Zoé");
  EXPECT_EQ(trim_optional(std::string("\u00a0\u202f")), std::nullopt);
  // Zero-width space is not white space.
  EXPECT_EQ(trim_optional(std::string("\u200b")), "\u200b");
}

TEST(CommandUtils, ValidateEnumTrimsThenMatchesExactly) {
  // Trimming is the sole leniency: case must match, and a prefix such as "pai" is refused. An
  // empty string gets the same message as an unknown value, not a "required" one.
  const std::vector<std::pair<std::string, std::string>> table = {
      {" paid ", "ok:paid"},
      {"unpaid", "ok:unpaid"},
      {"Paid", "payment_status is invalid"},
      {"", "payment_status is invalid"},
      {"pai", "payment_status is invalid"},
  };
  for (const auto& [input, expected] : table) {
    EXPECT_EQ(message(validate_enum(input, {"unpaid", "paid"}, "payment_status")), expected) << input;
  }
}

TEST(CommandUtils, ValidateRequiredNameOrderOfChecks) {
  // The rows fix the order blank, then length, then emoji. Length counts characters, with 100
  // accepted and 101 refused. The accepted rows at the end mark edges of the refused ranges:
  // U+25FF passes while its neighbour U+2600 does not, and U+1F650 passes although it lies between
  // the refused U+1F600 and U+1F680.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"   ", "first_name is required"},
      {"", "first_name is required"},
      {"  Zoë  ", "ok:Zoë"},
      {std::string(100, 'a'), "ok:" + std::string(100, 'a')},
      {repeat("é", 100), "ok:" + repeat("é", 100)},  // 200 bytes, 100 characters
      {std::string(101, 'a'), "first_name must be at most 100 characters"},
      // Too long wins over an emoji.
      {std::string(100, 'a') + "\u2600", "first_name must be at most 100 characters"},
      {"Jean\u2600", "first_name must not contain emojis"},
      {"Jean\u27bf", "first_name must not contain emojis"},
      {"Jean\ufe0f", "first_name must not contain emojis"},
      {"Jean\U0001F1EB\U0001F1F7", "first_name must not contain emojis"},
      {"Jean\U0001F600", "first_name must not contain emojis"},
      {"Jean\U0001F680", "first_name must not contain emojis"},
      {"Jean\U0001FAFF", "first_name must not contain emojis"},
      // Outside the ranges: accepted.
      {"Jean\u200d", "ok:Jean\u200d"},
      {"Jean\u2b50", "ok:Jean\u2b50"},
      {"Jean\U0001F004", "ok:Jean\U0001F004"},
      {"Jean\u25ff", "ok:Jean\u25ff"},
      {"Jean\U0001F650", "ok:Jean\U0001F650"},
  };
  for (const auto& [input, expected] : table)
    EXPECT_EQ(message(validate_required_name(input, "first_name")), expected) << input;
}

TEST(CommandUtils, ValidateOptionalMaxLengthKeepsTheValue) {
  // Five characters counting both spaces, so the value just fits the limit of 5 and comes back
  // untrimmed, unlike in the name and enum checks above.
  auto r = outcome(validate_optional_max_length(std::string(" abc "), 5, "address_city"));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, " abc ");
  // An absent value has no length to check, so it passes even with a limit of 0.
  EXPECT_TRUE(outcome(validate_optional_max_length(std::nullopt, 0, "address_city")).ok);
  // Three characters in six bytes: a byte count would refuse this against the limit of 3.
  EXPECT_TRUE(outcome(validate_optional_max_length(repeat("ß", 3), 3, "x")).ok);
  EXPECT_EQ(outcome(validate_optional_max_length(std::string("abcdef"), 5, "address_city")).message,
            "address_city must be at most 5 characters");
}

TEST(CommandUtils, LoggedOptionalValidators) {
  struct Row {
    const char* name;
    // A plain function pointer lets one loop drive the four validators, which share this
    // signature.
    Checked<Opt> (*fn)(const Opt&);
    Opt input;
    bool ok;
    // Rows that expect a refusal write {}, which is nullopt, the value outcome gives back for an
    // error.
    Opt value;
    std::string message;
  };
  const std::string local = std::string(244, 'a');  // with "@example.fr": 255 characters
  // Accepted values come back trimmed, and blank input counts as absent, not as an error. The
  // phone rule goes by length, not content: "abc" passes, while "any text (not digits)" is refused
  // for its 21 characters. Birth dates must exist in the calendar, so 2000-02-29 passes and
  // 1900-02-29, not in a leap year, does not.
  const std::vector<Row> table = {
      {"sex", validate_optional_sex, " F ", true, "F", ""},
      {"sex", validate_optional_sex, "M", true, "M", ""},
      {"sex", validate_optional_sex, "X", true, "X", ""},
      {"sex", validate_optional_sex, "", true, std::nullopt, ""},
      {"sex", validate_optional_sex, std::nullopt, true, std::nullopt, ""},
      {"sex", validate_optional_sex, "f", false, {}, "[sex] must be one of F, M, X"},
      {"sex", validate_optional_sex, "FM", false, {}, "[sex] must be one of F, M, X"},
      {"email", validate_optional_email, "  jean@example.fr  ", true, "jean@example.fr", ""},
      {"email", validate_optional_email, "a@b.c", true, "a@b.c", ""},
      {"email", validate_optional_email, "   ", true, std::nullopt, ""},
      {"email", validate_optional_email, "jean@localhost", false, {}, "[email] format is invalid"},
      {"email", validate_optional_email, "jean@.example.fr", false, {}, "[email] format is invalid"},
      {"email", validate_optional_email, "jean@example.fr.", false, {}, "[email] format is invalid"},
      {"email", validate_optional_email, "@example.fr", false, {}, "[email] format is invalid"},
      {"email", validate_optional_email, "jean@", false, {}, "[email] format is invalid"},
      {"email", validate_optional_email, "jean@a@example.fr", false, {}, "[email] format is invalid"},
      {"email", validate_optional_email, "jean dupont@example.fr", false, {}, "[email] format is invalid"},
      {"email", validate_optional_email, "jean\u00a0dupont@example.fr", false, {}, "[email] format is invalid"},
      {"email", validate_optional_email, "jean.example.fr", false, {}, "[email] format is invalid"},
      {"email", validate_optional_email, local + "@example.fr", true, local + "@example.fr", ""},
      {"email", validate_optional_email, local + "a@example.fr", false, {}, "[email] must be at most 255 characters"},
      // Length is checked first, even on a malformed address.
      {"email", validate_optional_email, std::string(256, 'a'), false, {}, "[email] must be at most 255 characters"},
      {"phone", validate_optional_phone, std::string(20, '0'), true, std::string(20, '0'), ""},
      {"phone", validate_optional_phone, " +33 6 12 34 56 78 ", true, "+33 6 12 34 56 78", ""},
      {"phone", validate_optional_phone, "any text (not digits)", false, {}, "[phone] must be at most 20 characters"},
      {"phone", validate_optional_phone, "abc", true, "abc", ""},
      {"phone", validate_optional_phone, std::string(21, '0'), false, {}, "[phone] must be at most 20 characters"},
      {"birth_date", validate_optional_birth_date, "1990-02-28", true, "1990-02-28", ""},
      {"birth_date", validate_optional_birth_date, " 2000-02-29 ", true, "2000-02-29", ""},
      {"birth_date", validate_optional_birth_date, "1990-2-8", true, "1990-2-8", ""},  // as written
      {"birth_date", validate_optional_birth_date, "", true, std::nullopt, ""},
      {"birth_date", validate_optional_birth_date, "1990-02-30", false, {}, "[birth_date] must use format YYYY-MM-DD"},
      {"birth_date", validate_optional_birth_date, "1900-02-29", false, {}, "[birth_date] must use format YYYY-MM-DD"},
      {"birth_date", validate_optional_birth_date, "1990-13-01", false, {}, "[birth_date] must use format YYYY-MM-DD"},
      {"birth_date", validate_optional_birth_date, "1990-00-10", false, {}, "[birth_date] must use format YYYY-MM-DD"},
      {"birth_date", validate_optional_birth_date, "1990-04-31", false, {}, "[birth_date] must use format YYYY-MM-DD"},
      {"birth_date", validate_optional_birth_date, "28/02/1990", false, {}, "[birth_date] must use format YYYY-MM-DD"},
      {"birth_date",
       validate_optional_birth_date,
       "1990-02-28T00:00",
       false,
       {},
       "[birth_date] must use format YYYY-MM-DD"},
      {"birth_date", validate_optional_birth_date, "1990-02-", false, {}, "[birth_date] must use format YYYY-MM-DD"},
  };
  for (const auto& row : table) {
    auto r = outcome(row.fn(row.input));
    // EXPECT lets the remaining rows run after a mismatch. The streamed text names the failing
    // row, with a placeholder because an absent input has no string to print.
    EXPECT_EQ(r.ok, row.ok) << row.name << " <- " << row.input.value_or("<none>");
    EXPECT_EQ(r.value, row.value) << row.name << " <- " << row.input.value_or("<none>");
    EXPECT_EQ(r.message, row.message) << row.name << " <- " << row.input.value_or("<none>");
  }
}

TEST(CommandUtils, CapitalizeTokenUsesFullCaseMapping) {
  // The first character is upper-cased and the rest lower-cased, and the result may grow: "ßa" has
  // two characters, "SSa" three. In "ΣΑΣ" the first sigma stays a capital while the last takes its
  // word-end form, so the mapping depends on the position in the word.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"", ""},         {"jean", "Jean"},   {"JEAN", "Jean"}, {"élodie", "Élodie"}, {"ÉLODIE", "Élodie"},
      {"ßa", "SSa"},    {"ǆemal", "Ǆemal"},  // upper case, not title case
      {"ΟΔΟΣ", "Οδος"},                      // final sigma
      {"ΣΑΣ", "Σας"},   {"i", "I"},
  };
  for (const auto& [input, expected] : table) EXPECT_EQ(capitalize_token(input), expected) << input;
}

TEST(CommandUtils, NormalizePatientFirstName) {
  // Runs of white space, tabs and no-break spaces included, shrink to one plain space and vanish
  // at the ends. Hyphen-separated parts are capitalized one by one and empty parts are kept, so
  // "jean--pierre" keeps both hyphens. An apostrophe starts no new part: "o'NEIL" ends as
  // "O'neil".
  const std::vector<std::pair<std::string, std::string>> table = {
      {"jean-pierre", "Jean-Pierre"},
      {"   MARIE    anne  ", "Marie Anne"},
      {"ÉMILIE", "Émilie"},
      {"jean--pierre", "Jean--Pierre"},
      {"-jean", "-Jean"},
      {"jean-", "Jean-"},
      {"\u00a0zoé\tLOUISE\n", "Zoé Louise"},
      {"", ""},
      {"   ", ""},
      {"marie-ÈVE o'NEIL", "Marie-Ève O'neil"},
  };
  for (const auto& [input, expected] : table) EXPECT_EQ(normalize_patient_first_name(input), expected) << input;
}

TEST(CommandUtils, OnlyTheLoggedValidatorsWriteAWarning) {
  // Has to exist before the calls it observes. The next four cover both silent cases: three
  // refusals from validators that do not log, then a success from one that logs its refusals.
  tolvarek_test::LogCapture logs("trace");
  (void)validate_required_name("", "last_name");
  (void)validate_enum("x", {"a"}, "mode");
  (void)validate_optional_max_length(std::string("abc"), 1, "address_city");
  (void)validate_optional_email(std::string("ok@example.fr"));
  // Must stand before the refused sex value below, since it looks at the whole capture and not at
  // one message.
  EXPECT_TRUE(logs.records().empty());

  (void)validate_optional_sex(std::string("f"));
  auto records = logs.with_message("validation error");
  // ASSERT, because the lines below index the first record and must not run on an empty list.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, tolvarek_desktop::logging::Level::Warn);
  EXPECT_EQ(records[0].field("field"), "sex");
  // The log keeps field and reason apart, whereas the error message joins them as "[sex] must be
  // one of F, M, X".
  EXPECT_EQ(records[0].field("reason"), "must be one of F, M, X");
  // The refused value itself never reaches the log.
  for (const auto& [k, v] : records[0].fields) EXPECT_NE(v, "f") << k;
}
