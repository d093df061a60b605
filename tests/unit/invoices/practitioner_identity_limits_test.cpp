/*
 * Feeds validate_practitioner_identity values just inside and just outside its limits and compares
 * the full refusal text. Numbers run through one table, while the text fields share a loop that
 * reaches them by member pointer.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/practitioner_identity/practitioner_identity.h"

// The identity's lengths from both sides: one digit too many is refused like one too few, on every
// number and on each of its accepted lengths, and every text field keeps the same limit.
namespace {

using tolvarek_desktop::services::PractitionerIdentity;
using tolvarek_desktop::services::validate_practitioner_identity;

// A refusal starts with its field's name in brackets. Comparing the whole message also proves that
// no second field was refused along with it.
const std::string kLength = "[siren] Saisissez un SIREN de 9 chiffres ou un SIRET de 14 chiffres.";
const std::string kRpps = "[rpps] Saisissez un numéro RPPS de 11 chiffres.";
const std::string kAdeli = "[adeli] Saisissez un numéro ADELI de 9 chiffres.";
const std::string kPostcode = "[postcode] Le code postal compte 5 chiffres.";

TEST(PractitionerIdentityLimits, NumbersOneDigitTooLongOrTooShort) {
  struct Case {
    const char* what;
    PractitionerIdentity input;
    std::string refusal;  // empty: accepted
  };
  // The accepted SIRET also has a valid control key, as length alone would not pass. The postcode
  // literal is split after the no-break space because the digits that follow would otherwise be
  // read as part of the hex escape.
  const Case cases[] = {
      {"SIREN of 10 digits", {.siren = "7328293201"}, kLength},
      {"SIRET of 15 digits", {.siren = "732829320000740"}, kLength},
      {"SIRET of 14 digits", {.siren = "73282932000074"}, ""},
      {"RPPS of 11 digits", {.rpps = "10001234567"}, ""},
      {"RPPS of 12 digits", {.rpps = "100012345678"}, kRpps},
      {"RPPS of 10 digits", {.rpps = "1000123456"}, kRpps},
      {"ADELI of 9 digits", {.adeli = "759312345"}, ""},
      {"ADELI of 8 digits", {.adeli = "75931234"}, kAdeli},
      {"ADELI of 10 digits", {.adeli = "7593123456"}, kAdeli},
      {"ADELI with a letter", {.adeli = "75931234X"}, kAdeli},
      {"postcode of 5 digits in two groups",
       {.postcode = "94\xC2\xA0"
                    "100"},
       ""},
      {"postcode of 6 digits", {.postcode = "941000"}, kPostcode},
      {"postcode of 5 with a letter", {.postcode = "9410B"}, kPostcode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = validate_practitioner_identity(c.input);
    if (c.refusal.empty()) {
      // The streamed message is evaluated on failure alone, so error() is not called on an
      // accepted result.
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.refusal);
    }
  }
}

// 100 characters are kept, 101 refused, counted in characters (an accented letter is two bytes).
TEST(PractitionerIdentityLimits, EveryTextFieldKeepsTheSameLimit) {
  // These 100 letters take 200 bytes, so a limit counted in bytes would refuse them.
  std::string hundred_accented;
  for (int i = 0; i < 100; ++i) hundred_accented += "é";
  const std::string too_long(101, 'a');
  struct Field {
    const char* name;
    std::optional<std::string> PractitionerIdentity::*member;
  };
  const Field fields[] = {{"address_line1", &PractitionerIdentity::address_line1},
                          {"address_line2", &PractitionerIdentity::address_line2},
                          {"city", &PractitionerIdentity::city}};
  for (const auto& f : fields) {
    SCOPED_TRACE(f.name);
    PractitionerIdentity at_limit;
    at_limit.*f.member = hundred_accented;
    auto kept = validate_practitioner_identity(at_limit);
    // A fatal check is needed before value() is read; it ends the whole test, not just this
    // field's turn.
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(kept.value().*f.member, hundred_accented);

    PractitionerIdentity over;
    over.*f.member = too_long;
    auto refused = validate_practitioner_identity(over);
    ASSERT_FALSE(refused);
    // The bracketed name must match the member's name in the table.
    EXPECT_EQ(refused.error().message(), std::string("[") + f.name + "] Ce champ compte au plus 100 caractères.");
  }
}

}  // namespace
