/*
 * Follows a practitioner's identity from typing to print. Validation cleans or refuses the typed
 * fields, merging combines them with the account's profile, and the commands store the result in
 * the vault and hand it to the invoices. The first tests call the functions directly; the later
 * ones go through the commands with a real settings table and an account cache file. The rule
 * running through them is that the account comes first and typed values fill its gaps, with the
 * address treated as one block.
 */
#include "services/practitioner_identity/practitioner_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "invoices/fake_office.h"
#include "invoices/invoice_fixture.h"
#include "types/json_writer.h"

using namespace tolvarek_desktop::services;
using nlohmann::json;

namespace {

// From the right, every second digit is doubled and 9 taken off results above 9; the total must be
// a multiple of ten. The first number adds up to 50. Changing its last digit gives 51, and
// swapping the last two gives 56. Empty text is refused even though its sum would be zero.
TEST(PractitionerIdentity, LuhnKeyOfSiret) {
  EXPECT_TRUE(luhn_valid("73282932000074"));
  EXPECT_TRUE(luhn_valid("44306184100047"));
  EXPECT_FALSE(luhn_valid("73282932000075"));  // last digit changed
  EXPECT_FALSE(luhn_valid("73282932000047"));  // two digits swapped
  EXPECT_FALSE(luhn_valid("7328293200007a"));
  EXPECT_FALSE(luhn_valid(""));
}

TEST(PractitionerIdentity, ValidationTable) {
  // The messages are kept without their bracketed field name here; the table adds it where a
  // refusal is expected.
  const std::string kLength = "Saisissez un SIREN de 9 chiffres ou un SIRET de 14 chiffres.";
  const std::string kKey = "Ce numéro SIRET n'est pas valide : sa clé de contrôle ne correspond pas.";
  const std::string kRpps = "Saisissez un numéro RPPS de 11 chiffres.";
  const std::string kAdeli = "Saisissez un numéro ADELI de 9 chiffres.";
  const std::string kPostcode = "Le code postal compte 5 chiffres.";
  struct Case {
    const char* what;
    PractitionerIdentity input;
    std::string refusal;  // empty: accepted
  };
  // Blank fields, including ones made of no-break spaces, count as not typed and are accepted. A
  // number typed in the wrong field is refused by its length, not moved to the right one. The last
  // row shows that checking does not stop at the first error: refusals are joined by line breaks
  // in the order siren, rpps, adeli, postcode.
  const Case cases[] = {
      {"nothing typed", {}, ""},
      {"SIREN", {.siren = "732829320"}, ""},
      {"SIRET in groups, no-break spaces",
       {.siren = "732\xC2\xA0"
                 "829 320\xE2\x80\xAF"
                 "00074"},
       ""},
      {"SIRET with a wrong key", {.siren = "73282932000075"}, "[siren] " + kKey},
      {"SIREN of 8 digits", {.siren = "73282932"}, "[siren] " + kLength},
      {"SIRET of 13 digits", {.siren = "7328293200007"}, "[siren] " + kLength},
      {"letters", {.siren = "FR732829320"}, "[siren] " + kLength},
      {"blank SIREN", {.siren = "   "}, ""},
      {"RPPS", {.rpps = "10001234567"}, ""},
      {"ADELI", {.adeli = "759312345"}, ""},
      {"RPPS and ADELI", {.rpps = "10001234567", .adeli = "759 312 345"}, ""},
      {"an ADELI typed as the RPPS", {.rpps = "759312345"}, "[rpps] " + kRpps},
      {"an RPPS typed as the ADELI", {.adeli = "10001234567"}, "[adeli] " + kAdeli},
      {"RPPS of 10 digits", {.rpps = "1000123456"}, "[rpps] " + kRpps},
      {"RPPS with a letter", {.rpps = "1000123456A"}, "[rpps] " + kRpps},
      {"ADELI with a letter", {.adeli = "75931234A"}, "[adeli] " + kAdeli},
      {"blank ADELI", {.adeli = " \xC2\xA0 "}, ""},
      {"postcode", {.postcode = "94100"}, ""},
      {"Corsican postcode", {.postcode = "2A004"}, "[postcode] " + kPostcode},
      {"postcode of 4 digits", {.postcode = "9410"}, "[postcode] " + kPostcode},
      {"long city", {.city = std::string(101, 'a')}, "[city] Ce champ compte au plus 100 caractères."},
      {"every field wrong",
       {.siren = "1", .rpps = "2", .adeli = "4", .postcode = "3"},
       "[siren] " + kLength + "\n[rpps] " + kRpps + "\n[adeli] " + kAdeli + "\n[postcode] " + kPostcode},
  };
  for (const auto& c : cases) {
    auto r = validate_practitioner_identity(c.input);
    if (c.refusal.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.what;
      // The kind matters as well as the text, since it becomes the error's key in the command's
      // reply.
      EXPECT_EQ(r.error().kind(), ServiceError::Kind::ValidationError) << c.what;
      EXPECT_EQ(r.error().message(), c.refusal) << c.what;
    }
  }
  // An accepted identity comes back cleaned. Numbers lose all their spaces, texts lose those at
  // the ends and keep the inner ones, and a field left blank becomes absent instead of an empty
  // text.
  auto cleaned = validate_practitioner_identity({.siren = "732 829 320 00074",
                                                 .adeli = "75 93 12 345",
                                                 .address_line1 = "  12 rue de la Paix ",
                                                 .address_line2 = "  ",
                                                 .city = " Paris"});
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned.value().siren, "73282932000074");
  EXPECT_EQ(cleaned.value().adeli, "759312345");
  EXPECT_EQ(cleaned.value().rpps, std::nullopt);
  EXPECT_EQ(cleaned.value().address_line1, "12 rue de la Paix");
  EXPECT_EQ(cleaned.value().address_line2, std::nullopt);
  EXPECT_EQ(cleaned.value().city, "Paris");
}

// Builds up from no account, to an account with gaps, to an account with part of an address,
// against the same typed identity.
TEST(PractitionerIdentity, AccountFieldsStayTheSource) {
  const PractitionerIdentity typed{.siren = "732829320",
                                   .rpps = "10001234567",
                                   .address_line1 = "12 rue de la Paix",
                                   .postcode = "75002",
                                   .city = "Paris"};
  // Nothing on either side gives no profile at all, not a profile of empty fields.
  EXPECT_EQ(merge_practitioner_identity(std::nullopt, {}), std::nullopt);
  auto local_only = merge_practitioner_identity(std::nullopt, typed);
  ASSERT_TRUE(local_only);
  EXPECT_EQ(local_only->siren, "732829320");
  EXPECT_EQ(local_only->cabinet->city, "Paris");
  // The missing second address line does not count against completeness.
  EXPECT_TRUE(identity_complete(local_only));

  // The blank RPPS and the cabinet with just a label are both gaps: the typed RPPS and address
  // fill them, and the label survives next to the typed address.
  tolvarek_types::PractitionerProfile account;
  account.siren = "44306184100047";
  account.rpps = " ";
  account.cabinet = tolvarek_types::CabinetInfo{.label = std::string("Cabinet")};
  auto merged = merge_practitioner_identity(account, typed);
  EXPECT_EQ(merged->siren, "44306184100047");  // the account's
  EXPECT_EQ(merged->rpps, "10001234567");      // blank at the account: typed
  EXPECT_EQ(merged->cabinet->address_line1, "12 rue de la Paix");
  EXPECT_EQ(merged->cabinet->label, "Cabinet");
  account.cabinet->city = "Lyon";  // the account names part of an address: its address stands whole
  merged = merge_practitioner_identity(account, typed);
  EXPECT_EQ(merged->cabinet->city, "Lyon");
  EXPECT_EQ(merged->cabinet->address_line1, std::nullopt);
  // The typed street and postcode are not borrowed to complete the account's Lyon address. Mixing
  // them would print an address that exists nowhere, so the identity is reported as incomplete.
  EXPECT_FALSE(identity_complete(merged));
  // A SIREN without an address and a professional number is not enough.
  EXPECT_FALSE(identity_complete(merge_practitioner_identity(std::nullopt, {.siren = "732829320"})));
}

// The account keeps a single identifier: nine digits there are an ADELI, eleven an RPPS, and the
// typed number fills the other one. Either number completes the identity.
TEST(PractitionerIdentity, RppsAndAdeliComeApart) {
  // Shared by the rows below so that completeness depends on the numbers under test.
  const PractitionerIdentity address{.address_line1 = "1 rue Haute", .postcode = "75002", .city = "Paris"};
  // The first three optional values are the input and the last two the expected merge. The
  // account's number is put in the profile's rpps field whatever its length.
  struct Case {
    const char* what;
    std::optional<std::string> account_number;  // nothing: no account
    std::optional<std::string> typed_rpps;
    std::optional<std::string> typed_adeli;
    std::optional<std::string> rpps;
    std::optional<std::string> adeli;
  };
  // In the row with a typed RPPS and 111111111 as typed ADELI, the account's nine digits take the
  // ADELI place and the typed RPPS fills the other. An account number written in groups is
  // recognised without its spaces but handed on as it was written.
  const Case cases[] = {
      {"typed ADELI alone", std::nullopt, std::nullopt, "759312345", std::nullopt, "759312345"},
      {"typed RPPS alone", std::nullopt, "10001234567", std::nullopt, "10001234567", std::nullopt},
      {"both typed", std::nullopt, "10001234567", "759312345", "10001234567", "759312345"},
      {"the account's ADELI", "759 312 345", std::nullopt, std::nullopt, std::nullopt, "759 312 345"},
      {"the account's ADELI, a typed RPPS", "759312345", "10001234567", "111111111", "10001234567", "759312345"},
      {"the account's RPPS, a typed ADELI", "10001234567", "10009999999", "759312345", "10001234567", "759312345"},
      {"a blank account number", " ", std::nullopt, "759312345", std::nullopt, "759312345"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PractitionerIdentity local = address;
    // Completeness also needs a SIREN, so one is set in every row.
    local.siren = "732829320";
    local.rpps = c.typed_rpps;
    local.adeli = c.typed_adeli;
    std::optional<tolvarek_types::PractitionerProfile> account;
    // An absent account and an account with a blank number are different inputs; the profile is
    // created for the second case alone.
    if (c.account_number) {
      account.emplace();
      account->rpps = c.account_number;
    }
    const auto merged = merge_practitioner_identity(account, local);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->rpps, c.rpps);
    EXPECT_EQ(merged->adeli, c.adeli);
    EXPECT_TRUE(identity_complete(merged));
  }
  // The address by itself, without a SIREN or a professional number, is incomplete.
  EXPECT_FALSE(identity_complete(merge_practitioner_identity(std::nullopt, address)));
  EXPECT_TRUE(merge_practitioner_identity(std::nullopt, {.adeli = "759312345"}));  // typed: a profile
  // Spaces are ignored when counting the nine digits; a wrong count or a letter is refused.
  EXPECT_TRUE(is_adeli_number("759 312 345"));
  EXPECT_FALSE(is_adeli_number("75931234"));
  EXPECT_FALSE(is_adeli_number("7593123456"));
  EXPECT_FALSE(is_adeli_number("75931234X"));
}

// Runs the commands against a vault that the base fixture provides, with settings written for the
// invoice runs.
class PractitionerIdentityCommands : public tolvarek_test::InvoiceFixture {
 protected:
  void SetUp() override {
    // The base set-up goes first, and the settings are written over whatever it left in that file.
    InvoiceFixture::SetUp();
    write_file(settings_file(), json{{"invoice_prefix", "F"}, {"open_invoice_after_generate", false}}.dump());
  }
  // The shape the command takes: the address sits in a nested cabinet, unlike the flat structure
  // used for validation. The SIRET is typed in groups to give the save something to clean, and
  // there is no adeli key, so leaving a field out is accepted too.
  json typed() const {
    return {{"siren", "732 829 320 00074"},
            {"rpps", "10001234567"},
            {"cabinet",
             {{"address_line1", "12 rue de la Paix"},
              {"address_line2", "Bâtiment B"},
              {"postcode", "75002"},
              {"city", "Paris"}}}};
  }
};

// Takes the commands through a locked vault, an empty one, a good save and a refused one, in that
// order, because the last checks compare with what the good save left.
TEST_F(PractitionerIdentityCommands, SavedInTheVaultAndRefusedWhenWrong) {
  lock();
  EXPECT_EQ(call("get_practitioner_identity").value,
            json({{"Unauthorized", "[require_unlocked_database] unauthorized"}}));
  unlock();
  // Before any save the view still has both halves, with null fields, so the caller need not test
  // for a missing object.
  auto empty = call("get_practitioner_identity");
  ASSERT_TRUE(empty.ok) << empty.value;
  EXPECT_EQ(empty.value["complete"], false);
  EXPECT_TRUE(empty.value["local"]["siren"].is_null());
  EXPECT_TRUE(empty.value["account"]["siren"].is_null());

  // A save answers with the full view, already cleaned and with its completeness worked out. A
  // later read must return the same thing.
  auto saved = call("save_practitioner_identity", {{"identity", typed()}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value["local"]["siren"], "73282932000074");
  EXPECT_EQ(saved.value["local"]["cabinet"]["city"], "Paris");
  EXPECT_EQ(saved.value["complete"], true);
  EXPECT_EQ(call("get_practitioner_identity").value, saved.value);
  // The row in the vault's settings table shows that the identity was stored and not just echoed.
  EXPECT_NE(text("SELECT value FROM app_settings WHERE key = 'practitioner_identity'"), std::nullopt);

  // Two fields are broken and the others left good. Both refusals must arrive in one message, and
  // the good fields must not be saved on their own.
  auto wrong = typed();
  wrong["siren"] = "73282932000075";
  wrong["cabinet"]["postcode"] = "750";
  auto refused = call("save_practitioner_identity", {{"identity", wrong}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, json({{"ValidationError",
                                  "[siren] Ce numéro SIRET n'est pas valide : sa clé de contrôle ne correspond "
                                  "pas.\n[postcode] Le code postal compte 5 chiffres."}}));
  EXPECT_EQ(call("get_practitioner_identity").value, saved.value);  // nothing stored
  // The wrong JSON type is refused as well: a bare text in place of the object here, and a SIREN
  // sent as a number next, although its digits would pass as text.
  EXPECT_FALSE(call("save_practitioner_identity", {{"identity", "73282932000074"}}).ok);
  EXPECT_FALSE(call("save_practitioner_identity", {{"identity", {{"siren", 732829320}}}}).ok);
}

// The exact reply texts, key order included: the view and its identities go out with their keys
// sorted.
TEST_F(PractitionerIdentityCommands, WireGoldenOfTheView) {
  // Calls the dispatcher directly and serialises the reply, because comparing JSON values would
  // not notice a change in the text sent.
  const auto wire = [&](const char* name, const json& args = json::object()) {
    auto r = dispatcher_.run(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return tolvarek_types::json::compact_text(r.value);
  };
  // Absent values are written as null and not left out, down to the cabinet's country, id and
  // label.
  EXPECT_EQ(
      wire("get_practitioner_identity"),
      R"({"account":{"adeli":null,"cabinet":{"address_line1":null,"address_line2":null,"city":null,"country":null,)"
      R"("id":null,"label":null,"postcode":null},"rpps":null,"siren":null},"complete":false,)"
      R"("local":{"adeli":null,"cabinet":{"address_line1":null,"address_line2":null,"city":null,"country":null,"id":null,)"
      R"("label":null,"postcode":null},"rpps":null,"siren":null}})");
  // Saving changes the local half and the complete flag; the account half stays null because there
  // is no account.
  EXPECT_EQ(
      wire("save_practitioner_identity", {{"identity", typed()}}),
      R"({"account":{"adeli":null,"cabinet":{"address_line1":null,"address_line2":null,"city":null,"country":null,)"
      R"("id":null,"label":null,"postcode":null},"rpps":null,"siren":null},"complete":true,)"
      R"("local":{"adeli":null,"cabinet":{"address_line1":"12 rue de la Paix","address_line2":"Bâtiment B",)"
      R"("city":"Paris","country":null,"id":null,"label":null,"postcode":"75002"},"rpps":"10001234567",)"
      R"("siren":"73282932000074"}})");
  // The stored setting: the same identity with its keys sorted, read back by every later release.
  EXPECT_EQ(
      text("SELECT value FROM app_settings WHERE key = 'practitioner_identity'"),
      R"({"adeli":null,"cabinet":{"address_line1":"12 rue de la Paix","address_line2":"Bâtiment B","city":"Paris",)"
      R"("country":null,"id":null,"label":null,"postcode":"75002"},"rpps":"10001234567",)"
      R"("siren":"73282932000074"})");
}

// Without an account the typed identity is what the invoice prints, on both roads; with one, the
// account's own fields win and the typed values fill its gaps.
TEST_F(PractitionerIdentityCommands, PrintedOnBothRoads) {
  // Gives access to the last document handed to the office step, so the generated invoice can be
  // read back as text.
  tolvarek_test::FakeOffice office(dir_.path());
  const auto tariff = add_tariff(60.0, "C1", std::string("Consultation"));
  const auto id = add_session(add_patient(), {.tariff_id = tariff});
  // With no identity saved, the RPPS is an empty text in the prepared data, not null or a missing
  // key.
  auto before = call("prepare_invoice_data", {{"sessionIds", {id}}, {"mode", "preview"}});
  ASSERT_TRUE(before.ok) << before.value;
  EXPECT_EQ(before.value[0]["rpps"], "");

  // From here the same session is prepared again, so the differences come from the identity alone.
  ASSERT_TRUE(call("save_practitioner_identity", {{"identity", typed()}}).ok);
  auto drawn = call("prepare_invoice_data", {{"sessionIds", {id}}, {"mode", "preview"}});
  ASSERT_TRUE(drawn.ok) << drawn.value;
  EXPECT_EQ(drawn.value[0]["siret"], "73282932000074");
  EXPECT_EQ(drawn.value[0]["rpps"], "10001234567");
  EXPECT_EQ(drawn.value[0]["address_line1"], "12 rue de la Paix");
  EXPECT_EQ(drawn.value[0]["address_line2"], "Bâtiment B");
  EXPECT_EQ(drawn.value[0]["postcode"], "75002");
  EXPECT_EQ(drawn.value[0]["city"], "Paris");

  // The second road fills the document itself, which must agree with the prepared data above.
  auto run = call("generate_invoices", {{"sessionIds", {id}}, {"mode", "preview"}});
  ASSERT_TRUE(run.ok) << run.value;
  const std::string filled = read_file(office.last_document());
  // The angle brackets pin the full text between two tags, so postcode and city must share one run
  // with a single space. The SIRET and RPPS entries carry their printed labels as well.
  for (const char* printed :
       {"SIRET : 73282932000074", "N° RPPS : 10001234567", ">12 rue de la Paix<", ">Bâtiment B<", ">75002 Paris<"}) {
    EXPECT_NE(filled.find(printed), std::string::npos) << printed;
  }

  // The account appears halfway through the test, with no RPPS and no second address line. The
  // next call must pick the file up without a restart.
  write_file(dir_.path() / "config" / "practitioner.json",
             json{{"practitioner_id", "p-1"},
                  {"first_name", "Alex"},
                  {"last_name", "Exemple"},
                  {"email", "alex@example.org"},
                  {"siren", "443061841"},
                  {"cabinet", {{"address_line1", "1 place Bellecour"}, {"postcode", "69002"}, {"city", "Lyon"}}}}
                 .dump());
  auto view = call("get_practitioner_identity");
  EXPECT_EQ(view.value["account"]["siren"], "443061841");
  // The account half shows what the account holds and is not filled from the typed values. The
  // view is complete all the same, since completeness is judged on the merged identity.
  EXPECT_TRUE(view.value["account"]["rpps"].is_null());
  EXPECT_EQ(view.value["account"]["cabinet"]["city"], "Lyon");
  EXPECT_EQ(view.value["complete"], true);
  // The SIREN and address now come from the account and the RPPS from the vault. The typed
  // Bâtiment B is gone, as it belongs to the other address and would be wrong under the one in
  // Lyon.
  auto with_account = call("prepare_invoice_data", {{"sessionIds", {id}}, {"mode", "preview"}});
  EXPECT_EQ(with_account.value[0]["siret"], "443061841");
  EXPECT_EQ(with_account.value[0]["rpps"], "10001234567");
  EXPECT_EQ(with_account.value[0]["city"], "Lyon");
  EXPECT_EQ(with_account.value[0]["address_line2"], "");
  EXPECT_EQ(with_account.value[0]["email_pro"], "alex@example.org");
}

// A vault or an account cache from before the ADELI had its own field holds the one number in
// `rpps`: nine digits there go on printing as the ADELI, on both roads, and survive a save. Both
// numbers typed print both, each under its name.
TEST_F(PractitionerIdentityCommands, AnAdeliKeptAsTheSingleIdentifierStaysAnAdeli) {
  tolvarek_test::FakeOffice office(dir_.path());
  const auto id = add_session(add_patient(), {.tariff_id = add_tariff(60.0, "C1", std::string("Consultation"))});
  // Runs both roads for the current identity and returns the prepared item with the filled
  // document. The checks inside are non-fatal because a fatal one cannot be used in a lambda that
  // returns a value.
  const auto printed = [&]() {
    auto drawn = call("prepare_invoice_data", {{"sessionIds", {id}}, {"mode", "preview"}});
    EXPECT_TRUE(drawn.ok) << drawn.value;
    auto run = call("generate_invoices", {{"sessionIds", {id}}, {"mode", "preview"}});
    EXPECT_TRUE(run.ok) << run.value;
    return std::pair{drawn.value[0], read_file(office.last_document())};
  };
  // Written straight into the table, since saving through the command would not produce this older
  // shape with nine digits under rpps and no adeli key.
  exec(R"(INSERT INTO app_settings (key, value) VALUES ('practitioner_identity', '{"cabinet":{"address_line1":)"
       R"("1 rue Haute","postcode":"75002","city":"Paris"},"rpps":"759312345","siren":"732829320"}'))");
  // The number moves to its own field on reading, so the view is already right before anything is
  // saved again.
  auto view = call("get_practitioner_identity");
  EXPECT_EQ(view.value["local"]["adeli"], "759312345");
  EXPECT_TRUE(view.value["local"]["rpps"].is_null());
  EXPECT_EQ(view.value["complete"], true);
  auto [item, filled] = printed();
  EXPECT_EQ(item["adeli"], "759312345");
  EXPECT_EQ(item["rpps"], "");
  EXPECT_NE(filled.find(">N° ADELI : 759312345<"), std::string::npos);
  // The RPPS label must be absent too, not printed with nothing behind it.
  EXPECT_EQ(filled.find("RPPS"), std::string::npos);

  // Sends back the view's own local half, nulls included, as a form would after loading it. The
  // save must accept that and write the number under adeli.
  auto resaved = call("save_practitioner_identity", {{"identity", view.value["local"]}});
  ASSERT_TRUE(resaved.ok) << resaved.value;
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key = 'practitioner_identity'"),
            R"({"adeli":"759312345","cabinet":{"address_line1":"1 rue Haute","address_line2":null,"city":"Paris",)"
            R"("country":null,"id":null,"label":null,"postcode":"75002"},"rpps":null,"siren":"732829320"})");

  // Adds an RPPS to the identity just read, which leaves the ADELI in place beside it.
  auto both = view.value["local"];
  both["rpps"] = "10001234567";
  ASSERT_TRUE(call("save_practitioner_identity", {{"identity", both}}).ok);
  // Assigns the new pair to the names bound earlier, so the checks below read the fresh results.
  std::tie(item, filled) = printed();
  EXPECT_EQ(item["rpps"], "10001234567");
  EXPECT_EQ(item["adeli"], "759312345");
  const auto rpps_at = filled.find(">N° RPPS : 10001234567<");
  EXPECT_NE(rpps_at, std::string::npos);
  EXPECT_GT(filled.find(">N° ADELI : 759312345<"), rpps_at);  // the ADELI under the RPPS

  // The account's cache with nine digits as its identifier: an ADELI, shown as the account's.
  write_file(dir_.path() / "config" / "practitioner.json", json{{"practitioner_id", "p-1"},
                                                                {"first_name", "Alex"},
                                                                {"last_name", "Exemple"},
                                                                {"email", "alex@example.org"},
                                                                {"rpps", "443061841"}}
                                                               .dump());
  // The split by length applies to the account's number as well, so its rpps is shown as null.
  view = call("get_practitioner_identity");
  EXPECT_EQ(view.value["account"]["adeli"], "443061841");
  EXPECT_TRUE(view.value["account"]["rpps"].is_null());
  // The account's ADELI replaces the typed 759312345, while the typed RPPS still prints because
  // the account has none.
  std::tie(item, filled) = printed();
  EXPECT_EQ(item["rpps"], "10001234567");
  EXPECT_EQ(item["adeli"], "443061841");
  EXPECT_NE(filled.find(">N° ADELI : 443061841<"), std::string::npos);
}

}  // namespace
