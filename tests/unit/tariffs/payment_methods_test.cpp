/*
 * Checks the payment method rules twice: as plain functions on lists, then through the
 * get_payment_methods and set_payment_methods commands over the fixture's vault. The command tests
 * also read and write the app_settings row directly, which separates what is stored from what is
 * answered. Error texts are mostly compared in full, so a change of wording fails here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/tariffs/payment_methods.h"
#include "tariffs/tariff_fixture.h"

namespace {

using namespace tolvarek_desktop::services;
using tolvarek_test::TariffFixture;
using Methods = std::vector<std::string>;

class PaymentMethods : public TariffFixture {
 protected:
  std::string stored() {
    auto c = db_->connection();
    auto st = c->prepare("SELECT value FROM app_settings WHERE key = 'payment_methods'");
    return st.step() ? st.column_text(0) : "<none>";
  }
  // Writes the text as given, past the rules of set_payment_methods, so a test can plant values
  // the command would refuse. It works whether or not the row exists.
  void store(const std::string& value) {
    auto c = db_->connection();
    auto st = c->prepare(
        "INSERT INTO app_settings (key, value) VALUES ('payment_methods', ?1) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    st.bind(1, std::string_view(value));
    st.step();
  }
};

// Flattens success and failure into one text so that a single table column can expect either: a
// good list gives compact JSON such as ["Virement"], a refusal gives the error's kind, a colon and
// its message.
std::string outcome(const Checked<Methods>& r) {
  if (!r) return std::string(ServiceError::kind_name(r.error().kind())) + ": " + r.error().message();
  return nlohmann::json(r.value()).dump();
}

}  // namespace

TEST(PaymentMethodRules, NormaliseTrimsDropsBlanksAndCaseDuplicates) {
  const std::string sixty(60, 'm');
  const std::string too_long = "ValidationError: payment_methods: a label exceeds 60 characters";
  const std::string empty = "ValidationError: payment_methods: at least one method is required";
  struct Row {
    Methods in;
    std::string expected;
  };
  // Input order is kept and the first spelling wins: of "Espèces", "ESPÈCES" and "espèces" only
  // the first stays, between "Virement" and "Chèque". Trimming also takes the no-break space
  // U+00A0 and the em space U+2003. Sixty characters pass, while one label of 61 refuses the whole
  // list.
  const std::vector<Row> table = {
      {{" Carte bancaire ", "CARTE BANCAIRE", "", "Espèces"}, R"(["Carte bancaire","Espèces"])"},
      {{"Virement", "Espèces", "ESPÈCES", "espèces", "Chèque"}, R"(["Virement","Espèces","Chèque"])"},
      {{"\u00a0Lydia\u2003", "\tPaypal\n"}, R"(["Lydia","Paypal"])"},
      {{sixty}, "[\"" + sixty + "\"]"},
      {{"Espèces", sixty + "m"}, too_long},
      {{sixty + "m", ""}, too_long},
      // The length is checked before the duplicate test.
      {{sixty, "  " + sixty + "M  "}, too_long},
      {{}, empty},
      {{"", "   ", "\t"}, empty},
  };
  for (const auto& row : table) {
    EXPECT_EQ(outcome(payment_methods::normalize_payment_methods(row.in)), row.expected)
        << nlohmann::json(row.in).dump();
  }
}

// Over IPC the texts are valid UTF-8; a list that is not cannot be written as JSON.
TEST(PaymentMethodRules, PreparedListIsItsCompactJsonOrTheWriterFailure) {
  auto prepared = payment_methods::prepare_payment_methods({" Carte bancaire ", "Espèces"});
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared.value().json, R"(["Carte bancaire","Espèces"])");
  EXPECT_EQ(prepared.value().methods, (Methods{"Carte bancaire", "Espèces"}));
  // The byte 0xE8 opens a three-byte UTF-8 sequence, so the writer fails on the byte after it: E,
  // s, p and 0xE8 are indexes 0 to 3, and the c at index 4 is 0x63. The literal is split because a
  // hex escape would otherwise swallow the "ce" that follows.
  auto broken = payment_methods::prepare_payment_methods({std::string("Esp\xe8") + "ces"});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), ServiceError::Kind::Internal);
  EXPECT_EQ(broken.error().message(),
            "set_payment_methods: [json.exception.type_error.316] invalid UTF-8 byte at index 4: 0x63");
}

// Full Unicode lower-casing: "İ" lower-cases to "i" + U+0307 (not the plain "i" of the simple
// mapping), and a final capital sigma to "ς".
TEST(PaymentMethodRules, KnownMethodByTrimmedFullLowerCase) {
  struct Row {
    Methods list;
    std::string candidate;
    bool known;
  };
  // Both sides are trimmed and lower-cased before they are compared, as the padded "Virement" row
  // shows for the list. Accents count, so "Especes" is unknown, and the whole label must match, so
  // "Carte" does not find "Carte bancaire".
  const std::vector<Row> table = {
      {payment_methods::default_payment_methods(), " chèque ", true},
      {payment_methods::default_payment_methods(), "ESPÈCES", true},
      {payment_methods::default_payment_methods(), "Especes", false},
      {payment_methods::default_payment_methods(), "Carte", false},
      {{"  Virement\t"}, "virement", true},
      {{"i\u0307ban"}, "İBAN", true},
      {{"iban"}, "İBAN", false},
      // Capital final sigma lower-cases to the final form, not to "σ".
      {{"\u039f\u0394\u039f\u03a3"}, "\u03bf\u03b4\u03bf\u03c2", true},
      {{"\u039f\u0394\u039f\u03a3"}, "\u03bf\u03b4\u03bf\u03c3", false},
      {{}, "Espèces", false},
  };
  for (const auto& row : table) {
    EXPECT_EQ(payment_methods::is_known_method(row.list, row.candidate), row.known) << row.candidate;
  }
}

TEST_F(PaymentMethods, DefaultListWithoutARowAndStoredListAsStored) {
  auto r = call("get_payment_methods");
  EXPECT_EQ(r.value, nlohmann::json::array({"Espèces", "Carte bancaire", "Chèque", "Virement"}));
  // With the row surely gone, this read has to take the default path, and it must give the same
  // answer as the untouched vault.
  exec("DELETE FROM app_settings WHERE key = 'payment_methods'");
  EXPECT_EQ(call("get_payment_methods").value, r.value);
  EXPECT_EQ(stored(), "<none>");  // the default is not written back
  // Setting this list would trim the first label and drop the second as its duplicate. Getting
  // both back unchanged shows that reading does not normalise.
  store(R"([" Carte ","carte"])");
  EXPECT_EQ(call("get_payment_methods").value, nlohmann::json::array({" Carte ", "carte"}));
  // A stored empty list is an answer of its own: the default stands in for a missing row, not for
  // an empty one.
  store("[]");
  EXPECT_EQ(call("get_payment_methods").value, nlohmann::json::array());
}

TEST_F(PaymentMethods, SetStoresTheNormalisedListAsCompactUtf8) {
  auto r = call("set_payment_methods",
                {{"methods", nlohmann::json::array({" Carte bancaire ", "carte BANCAIRE", "", "Espèces"})}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, nlohmann::json::array({"Carte bancaire", "Espèces"}));
  EXPECT_EQ(stored(), R"(["Carte bancaire","Espèces"])");
  EXPECT_EQ(call("get_payment_methods").value, r.value);
}

TEST_F(PaymentMethods, RefusedListsWriteNothingEvenWhileLocked) {
  const std::string before = stored();
  const std::string sixty(60, 'm');
  struct Row {
    nlohmann::json methods;
    std::string message;
  };
  const std::vector<Row> table = {
      {nlohmann::json::array(), "payment_methods: at least one method is required"},
      {nlohmann::json::array({" ", ""}), "payment_methods: at least one method is required"},
      {nlohmann::json::array({"Espèces", sixty + "m"}), "payment_methods: a label exceeds 60 characters"},
  };
  // The lock falls at the start of the second pass and is not undone. Getting the same
  // ValidationError then shows that the list is judged before an open vault is asked for.
  for (bool locked : {false, true}) {
    if (locked) state_->lock();
    for (const auto& row : table) {
      EXPECT_EQ(call("set_payment_methods", {{"methods", row.methods}}).value,
                (nlohmann::json{{"ValidationError", row.message}}))
          << row.methods.dump() << " locked=" << locked;
    }
  }
  // Read through the test's own db_ handle, which still works although the state is locked.
  EXPECT_EQ(stored(), before);
  // A text in place of the array already fails while the arguments are decoded, so the answer is a
  // plain string and not an object keyed by an error kind.
  EXPECT_EQ(call("set_payment_methods", {{"methods", "Espèces"}}).value,
            "invalid args `methods` for command `set_payment_methods`: invalid type: string \"Espèces\", expected a "
            "sequence");
}

// Data no rule writes: the damaged value is reported, left in place, and replaced by the next
// good list.
TEST_F(PaymentMethods, DamagedStoredValueIsInternalUntilReplaced) {
  struct Row {
    std::string value;
    std::string message;
  };
  // Each value is valid JSON of the wrong shape, and the message names the first type that does
  // not fit: in the second row "Espèces" passes and the 3 is reported.
  const std::vector<Row> table = {
      {R"({"cash":true})", "read_payment_methods: invalid type: map, expected a sequence"},
      {R"(["Espèces",3])", "read_payment_methods: invalid type: integer `3`, expected a string"},
      {R"("Espèces")", "read_payment_methods: invalid type: string \"Espèces\", expected a sequence"},
  };
  for (const auto& row : table) {
    store(row.value);
    EXPECT_EQ(call("get_payment_methods").value, (nlohmann::json{{"Internal", row.message}})) << row.value;
    EXPECT_EQ(stored(), row.value);
  }
  // The closing bracket is missing, so this is not JSON at all. Only the start of the message is
  // compared, since the rest is the JSON library's own wording.
  store("[\"Espèces\"");
  auto conn = db_->connection();
  auto unreadable = payment_methods::read_payment_methods(*conn);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), ServiceError::Kind::Internal);
  EXPECT_EQ(unreadable.error().message().rfind("read_payment_methods: [json.exception.parse_error", 0), 0u)
      << unreadable.error().message();
  // Setting a list succeeds over a value that cannot be parsed, so a damaged row does not block
  // its own replacement.
  ASSERT_TRUE(call("set_payment_methods", {{"methods", nlohmann::json::array({"Virement"})}}).ok);
  EXPECT_EQ(call("get_payment_methods").value, nlohmann::json::array({"Virement"}));
}
