/*
 * Checks the domain's field validators, the French texts of their errors and the currency table. A
 * validator returns a check that either passes or carries a DomainError, and most tests flatten it
 * to a string, empty for a pass, so that a table row can hold the exact message expected. The
 * messages are compared whole, so a change of wording, of a limit or of the reported value shows
 * up here. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "domain/money.h"
#include "domain/validation.h"

using namespace tolvarek_desktop::domain;

namespace {
// "" when the check passes, else the DomainError's text.
std::string text_of(const DomainCheck& check) { return check.ok() ? "" : check.error().text(); }

// Tab, line feed and carriage return are the only control characters a typed text keeps; C0, DEL
// and C1 anywhere in it (first, last, alone) are refused with the field's French text.
TEST(Validation, PlainTextRefusesControlCharactersOtherThanTabAndLineEnds) {
  // The last accepted text is U+00A0, bytes C2 A0, the first code point after the refused C1
  // range, which ends at C2 9F.
  for (const std::string& ok :
       {std::string(""), std::string("a\tb\nc\r\nd"), std::string("é—€😀"), std::string("\xc2\xa0")}) {
    EXPECT_TRUE(validate_plain_text("notes", ok)) << ok;
  }
  std::vector<std::string> refused;
  for (int c = 0; c < 0x20; ++c) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    // The count-and-character constructor keeps NUL as a one-byte string; built from a C string it
    // would come out empty and pass the check.
    refused.push_back(std::string(1, static_cast<char>(c)));
  }
  refused.push_back("\x7f");
  // C1 controls are two bytes in UTF-8, C2 80 to C2 9F, so a check looking for single bytes below
  // 0x20 would miss them.
  for (int c = 0x80; c <= 0x9f; ++c) refused.push_back(std::string("\xc2") + static_cast<char>(c));
  for (const std::string& bad : refused) {
    for (const std::string& text : {bad, "début" + bad, bad + "fin"}) {
      auto check = validate_plain_text("first_name", text);
      // The failing character cannot be read in a log, so its last byte is printed as a number,
      // going through unsigned char to avoid a negative value for 0x80 and above.
      ASSERT_FALSE(check) << static_cast<int>(static_cast<unsigned char>(bad.back()));
      EXPECT_EQ(check.error().text(), "valeur invalide pour first_name : caractère de contrôle non autorisé");
    }
  }
  EXPECT_TRUE(validate_plain_text("notes", std::optional<std::string>{}));
  // The explicit length of 3 keeps the NUL inside the string instead of ending it after the first
  // letter.
  EXPECT_FALSE(validate_plain_text("notes", std::optional<std::string>(std::string("a\0b", 3))));
}

}  // namespace

// The field or the rule is put after a fixed French prefix, and an invalid value adds its own
// detail after a second colon.
TEST(DomainError, VariantTexts) {
  EXPECT_EQ(DomainError::missing_field("last_name").text(), "champ requis manquant : last_name");
  EXPECT_EQ(DomainError::invalid_value("civility", "x").text(), "valeur invalide pour civility : x");
  EXPECT_EQ(DomainError::business_rule("facture déjà émise").text(), "règle métier violée : facture déjà émise");
  EXPECT_EQ(DomainError::invalid_value("f", "m").kind(), DomainError::Kind::InvalidValue);
}

// Amounts are in minor units while the limit in the message is in whole units: 100000 is 1000 EUR
// and passes, 100001 is refused. MGA has no subdivision, so its limit of 5000000 is the same
// number in both. The received amount is printed unconverted.
TEST(DomainValidation, MoneyLimitsPerCurrency) {
  struct Row {
    std::int64_t amount;
    Currency currency;
    std::string expected;
  };
  const std::vector<Row> table = {
      {0, Currency::EUR, ""},
      {100000, Currency::EUR, ""},
      {100001, Currency::EUR, "valeur invalide pour amount : doit être entre 0 et 1000 EUR, reçu 100001"},
      {150000, Currency::EUR, "valeur invalide pour amount : doit être entre 0 et 1000 EUR, reçu 150000"},
      {100000, Currency::CHF, ""},
      {-1, Currency::CHF, "valeur invalide pour amount : doit être entre 0 et 1000 CHF, reçu -1"},
      {5000000, Currency::MGA, ""},
      {5000001, Currency::MGA, "valeur invalide pour amount : doit être entre 0 et 5000000 MGA, reçu 5000001"},
      {INT64_MIN, Currency::MGA,
       "valeur invalide pour amount : doit être entre 0 et 5000000 MGA, reçu -9223372036854775808"},
  };
  // Both bounds are inclusive, and the smallest 64-bit integer must be printed in full, which
  // negating it first would not allow.
  for (const auto& row : table) {
    EXPECT_EQ(text_of(validate_money("amount", row.amount, row.currency)), row.expected) << row.amount;
  }
}

// Length is counted in code points, not in bytes or UTF-16 units: two emoji take eight bytes and
// count as 2. Surrounding spaces count too, so " ab " is 4 characters long, and an absent value
// passes.
TEST(DomainValidation, MaxLenCountsCharactersUntrimmed) {
  EXPECT_EQ(text_of(validate_max_len("address_city", std::nullopt, 3)), "");
  EXPECT_EQ(text_of(validate_max_len("address_city", std::string("ééé"), 3)), "");  // 6 bytes, 3 characters
  EXPECT_EQ(text_of(validate_max_len("address_city", std::string(" ab "), 3)),
            "valeur invalide pour address_city : longueur maximale 3, reçu 4");
  EXPECT_EQ(text_of(validate_max_len("notes", std::string("😀😀"), 1)),
            "valeur invalide pour notes : longueur maximale 1, reçu 2");
}

// A blank value counts as not given and passes, but a value with content is compared as it stands,
// so the leading space in " mr" is enough to refuse it.
TEST(DomainValidation, CivilityExactAndCaseSensitive) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> table = {
      {std::nullopt, ""},
      {"", ""},
      {"  ", ""},
      {"mr", ""},
      {"dr", ""},
      {"mme", ""},
      {"Mme", "valeur invalide pour civility : valeur non autorisée : Mme"},
      {" mr", "valeur invalide pour civility : valeur non autorisée :  mr"},
      {"mlle", "valeur invalide pour civility : valeur non autorisée : mlle"},
  };
  for (const auto& [value, expected] : table)
    EXPECT_EQ(text_of(validate_civility(value)), expected) << value.value_or("<none>");
}

TEST(DomainValidation, SmtpHostAndMutuelleSessions) {
  EXPECT_EQ(text_of(validate_smtp_host("  ")), "valeur invalide pour smtp_host : ne doit pas être vide");
  EXPECT_EQ(text_of(validate_smtp_host("")), "valeur invalide pour smtp_host : ne doit pas être vide");
  EXPECT_EQ(text_of(validate_smtp_host(" smtp.example.org ")), "");
  EXPECT_EQ(text_of(validate_smtp_host(std::string(255, 'h'))), "");
  // Before trimming this is 257 characters, a space, 255 letters and a no-break space; it passes
  // because the limit applies to the 255 that remain.
  EXPECT_EQ(text_of(validate_smtp_host(" " + std::string(255, 'h') + "\u00a0")), "");  // trimmed first
  EXPECT_EQ(text_of(validate_smtp_host(std::string(256, 'h'))),
            "valeur invalide pour smtp_host : longueur maximale 255");

  EXPECT_EQ(text_of(validate_mutuelle_sessions(0)), "");
  EXPECT_EQ(text_of(validate_mutuelle_sessions(12)), "");
  EXPECT_EQ(text_of(validate_mutuelle_sessions(13)),
            "valeur invalide pour mutuelle_sessions : doit être entre 0 et 12, reçu 13");
  EXPECT_EQ(text_of(validate_mutuelle_sessions(-1)),
            "valeur invalide pour mutuelle_sessions : doit être entre 0 et 12, reçu -1");
}

// Codes are matched without trimming or case folding, and on failure the error is the refused code
// itself, so the caller can quote it.
TEST(Currency, FromCodeIsExact) {
  struct Row {
    std::string code;
    std::optional<Currency::Value> expected;
  };
  for (const Row& row : std::vector<Row>{{"EUR", Currency::EUR},
                                         {"MGA", Currency::MGA},
                                         {"CHF", Currency::CHF},
                                         {"eur", std::nullopt},
                                         {" EUR", std::nullopt},
                                         {"USD", std::nullopt},
                                         {"", std::nullopt}}) {
    auto parsed = Currency::from_code(row.code);
    if (row.expected) {
      ASSERT_TRUE(parsed.ok()) << row.code;
      EXPECT_EQ(parsed.value(), *row.expected);
      EXPECT_EQ(parsed.value().code(), row.code);
    } else {
      ASSERT_FALSE(parsed.ok()) << row.code;
      EXPECT_EQ(parsed.error(), row.code);
    }
  }
  // The two figures must agree, as the unit count is ten to the power of the decimals: 2 decimals
  // give 100, none gives 1.
  EXPECT_EQ(Currency(Currency::EUR).minor_units_per_unit(), 100);
  EXPECT_EQ(Currency(Currency::CHF).decimals(), 2);
  EXPECT_EQ(Currency(Currency::MGA).minor_units_per_unit(), 1);
  EXPECT_EQ(Currency(Currency::MGA).decimals(), 0);
}
