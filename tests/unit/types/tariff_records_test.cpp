/*
 * Checks the tariff records in both directions: which JSON the create and update inputs accept and
 * with what message they refuse it, and the exact text written for tariffs and their price
 * history. Most input cases are built from the shared fragment kTariff, to which a case adds or
 * repeats keys. The output tests fill records by position and compare the whole text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "types/record_test_support.h"
#include "types/tariff.h"

namespace {

using namespace tolvarek_types;
using tolvarek_types::testing::expect_reading;
using tolvarek_types::testing::read_text;
using tolvarek_types::testing::shape_of;

// The required fields without braces, so that cases can add an id before them or keys after them.
// invoice_label is missing because it is optional, and amount is the integer 60 to show that a
// whole number is accepted for a floating point field.
const std::string kTariff = R"("label":"Séance","amount":60,"amount_minor":6000,"currency":"EUR","is_active":true,)"
                            R"("is_cancellation":false,"is_default":true)";

}  // namespace

TEST(TariffRecordsJson, NamesAndFieldCounts) {
  EXPECT_EQ(shape_of<CreateTariffInput>(), "invalid length 0, expected struct CreateTariffInput with 8 elements");
  EXPECT_EQ(shape_of<UpdateTariffInput>(), "invalid length 0, expected struct UpdateTariffInput with 9 elements");
  EXPECT_EQ(shape_of<TariffItem>(), "invalid length 0, expected struct TariffItem with 12 elements");
  EXPECT_EQ(shape_of<TariffPriceHistoryItem>(),
            "invalid length 0, expected struct TariffPriceHistoryItem with 4 elements");
}

TEST(TariffRecordsJson, InputReading) {
  // A key appended after kTariff replaces the earlier value when the text is parsed, so each such
  // case changes one field of a good input. An amount of 60.25 with a minor amount of 1 still
  // reads: the reader does not check that the two agree. An integer is fine where f64 is expected,
  // but 6000.0 is refused for i64. In the array form invoice_label takes the second place and
  // needs an explicit null.
  expect_reading<CreateTariffInput>({
      {"{" + kTariff + "}", ""},
      {"{" + kTariff + R"(,"invoice_label":null})", ""},
      {"{" + kTariff + R"(,"amount":60.25,"amount_minor":1})", ""},
      {"{" + kTariff + R"(,"amount_minor":6000.0})", "invalid type: floating point `6000.0`, expected i64"},
      {"{" + kTariff + R"(,"amount":"60"})", "invalid type: string \"60\", expected f64"},
      {"{" + kTariff + R"(,"is_active":1})", "invalid type: integer `1`, expected a boolean"},
      {"{" + kTariff + R"(,"invoice_label":0})", "invalid type: integer `0`, expected a string"},
      {R"({"amount":60})", "missing field `label`"},
      {R"({"label":"x","amount_minor":1})", "missing field `amount`"},
      {R"({"label":"x","amount":1})", "missing field `amount_minor`"},
      {R"({"label":"x","amount":1,"amount_minor":1,"is_active":true})", "missing field `currency`"},
      {R"({"label":"x","amount":1,"amount_minor":1,"currency":"EUR","is_cancellation":true,"is_default":true})",
       "missing field `is_active`"},
      {R"(["Séance",null,60,6000,"EUR",true,false,true])", ""},
      {R"(["Séance",null,60,6000,"EUR",true,false])",
       "invalid length 7, expected struct CreateTariffInput with 8 elements"},
      {R"("Séance")", "invalid type: string \"Séance\", expected struct CreateTariffInput"},
  });
  const auto created = read_text<CreateTariffInput>("{" + kTariff + "}");
  EXPECT_EQ(created.amount, 60.0);
  EXPECT_FALSE(created.invoice_label.has_value());
  // An absent label and a null one must give the same record, which is checked by writing both and
  // comparing the texts.
  EXPECT_EQ(to_json_text(created),
            to_json_text(read_text<CreateTariffInput>("{" + kTariff + R"(,"invoice_label":null})")));

  // id is required and comes first, so {"id":4} is refused for its missing label. A null in place
  // of the whole record is a type error, not an empty input.
  expect_reading<UpdateTariffInput>({
      {R"({"id":4,)" + kTariff + "}", ""},
      {"{" + kTariff + "}", "missing field `id`"},
      {R"({"id":4.0,)" + kTariff + "}", "invalid type: floating point `4.0`, expected i64"},
      {R"([4,"Séance",null,60,6000,"EUR",true,false])",
       "invalid length 8, expected struct UpdateTariffInput with 9 elements"},
      {R"({"id":4})", "missing field `label`"},
      {R"(null)", "invalid type: null, expected struct UpdateTariffInput"},
  });
  // The optional label is placed ahead of the shared fields here, which shows that keys of an
  // object may come in another order than the members.
  const auto updated = read_text<UpdateTariffInput>(R"({"id":4,"invoice_label":"Consultation",)" + kTariff + "}");
  EXPECT_EQ(updated.id, 4);
  EXPECT_EQ(updated.invoice_label, "Consultation");
  EXPECT_TRUE(updated.is_default);
}

TEST(TariffRecordsJson, ItemsAndHistoryGolden) {
  // The four flags sit next to each other and would swap without a compile error, so keep them in
  // the order is_active, is_cancellation, is_default, is_used when editing.
  TariffItem item{4,     "tariff-0b7c", "Séance", std::nullopt, 60.0,  6000,
                  "EUR", true,          false,    true,         false, "2026-01-01T00:00:00+00:00"};
  EXPECT_EQ(to_json_text(item),
            R"({"id":4,"legacy_id":"tariff-0b7c","label":"Séance","invoice_label":null,"amount":60.0,)"
            R"("amount_minor":6000,"currency":"EUR","is_active":true,"is_cancellation":false,"is_default":true,)"
            R"("is_used":false,"created_at":"2026-01-01T00:00:00+00:00"})");
  TariffItem cancel{
      1,    "default-cancellation-tariff", "Annulation", "Séance annulée", 0.0, 0, "EUR", true, true, false,
      true, "2025-12-01 10:00:00"};
  // A cancellation tariff may cost nothing, and its 0.0 is written as a number, not as null.
  // created_at is passed through as text, whether it has the form with "T" and an offset or the
  // one with a space.
  EXPECT_EQ(to_json_text(std::vector<TariffItem>{cancel}),
            R"([{"id":1,"legacy_id":"default-cancellation-tariff","label":"Annulation",)"
            R"("invoice_label":"Séance annulée","amount":0.0,"amount_minor":0,"currency":"EUR","is_active":true,)"
            R"("is_cancellation":true,"is_default":false,"is_used":true,"created_at":"2025-12-01 10:00:00"}])");
  // History keeps the order of the vector, here the later change first; writing does not sort by
  // id or date.
  EXPECT_EQ(to_json_text(std::vector<TariffPriceHistoryItem>{{2, 4, 65.5, "2026-02-01T00:00:00+00:00"},
                                                             {1, 4, 60.0, "2026-01-01T00:00:00+00:00"}}),
            R"([{"id":2,"tariff_id":4,"amount":65.5,"changed_at":"2026-02-01T00:00:00+00:00"},)"
            R"({"id":1,"tariff_id":4,"amount":60.0,"changed_at":"2026-01-01T00:00:00+00:00"}])");
}
