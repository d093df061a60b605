/*
 * Runs the invoice settings commands against a settings file on disk and checks both the reply and
 * what is left in the file. Reading fills in missing keys and ignores unknown ones, while a save
 * demands the whole record and validates it before anything is written. The SMTP password is
 * blanked in replies, which carry a flag instead, and is stored encrypted under the vault's master
 * key. Whether the vault is locked therefore decides which saves and reads of the password can
 * work.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <string>

#include "database/master_key.h"
#include "invoices/invoice_fixture.h"
#include "services/invoice_settings/invoice_settings_file.h"
#include "types/invoice.h"

using namespace tolvarek_desktop;
using nlohmann::json;
using tolvarek_types::InvoiceSettings;

namespace {

namespace sf = services::invoice_settings;

class InvoiceSettingsTest : public tolvarek_test::InvoiceFixture {
 protected:
  // Builds a full record in which only the given keys differ from the defaults, since a save
  // refuses a partial one: {"smtp_port": 0} gives all 24 keys with the port alone changed. The
  // default password is empty, which a save takes as "keep the stored one".
  json defaults_with(const json& changes) {
    json s = json(tolvarek_types::to_json(InvoiceSettings{}));
    for (auto it = changes.begin(); it != changes.end(); ++it) s[it.key()] = it.value();
    return s;
  }
  Reply update(const json& settings) { return call("update_invoice_settings", {{"settings", settings}}); }
  // Returns the password in its stored form, read from disk and not decrypted, so tests can tell
  // ciphertext from clear text and see whether it was rewritten.
  std::string stored_password() {
    return tolvarek_types::read_settings_file_text(read_file(settings_file())).smtp_password;
  }
};

TEST_F(InvoiceSettingsTest, DefaultsMatchTheGoldenFileAndMissingFileIsNotCreated) {
  auto r = call("get_invoice_settings");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["paid_label"], "Facture acquittée");
  EXPECT_EQ(r.value["smtp_password"], "");
  EXPECT_EQ(r.value["smtp_password_set"], false);
  EXPECT_EQ(r.value.size(), 25u);
  // The settings' 24 keys in their order, then the flag: the reply's bytes as the page has always read them.
  auto expected = tolvarek_types::to_json(tolvarek_types::InvoiceSettings{});
  expected["smtp_password_set"] = false;
  EXPECT_EQ(dispatcher_.run("get_invoice_settings", nlohmann::json::object()).value.dump(), expected.dump());
  EXPECT_FALSE(std::filesystem::exists(settings_file()));

  const std::string golden =
      read_file(std::string(TOLVAREK_TEST_SOURCE_DIR) + "/tests/unit/invoices/golden/invoice_setting_defaults.json");
  EXPECT_EQ(tolvarek_types::to_settings_file_text(InvoiceSettings{}), golden);
  // size() counts bytes, so an accented letter in these UTF-8 texts counts for two.
  EXPECT_EQ(InvoiceSettings{}.email_body_template_single.size(), 102u);
  EXPECT_EQ(InvoiceSettings{}.email_body_template_multiple.size(), 103u);
}

TEST_F(InvoiceSettingsTest, LenientReadingThenFullRewrite) {
  write_file(settings_file(), R"({"display_name": "A. Exemple", "unknown_key": 1})");
  auto r = call("get_invoice_settings");
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value["display_name"], "A. Exemple");
  EXPECT_EQ(r.value["smtp_port"], 587);
  // The flag belongs to the reply and is not a settings key, so it comes out before the record is
  // sent back as a save.
  r.value.erase("smtp_password_set");
  ASSERT_TRUE(update(r.value).ok);
  const std::string text = read_file(settings_file());
  EXPECT_EQ(text.find("unknown_key"), std::string::npos);
  // The last "\n}" can start at size() - 2 only if those two bytes end the text; a final line feed
  // would put it at size() - 3.
  EXPECT_EQ(text.rfind("\n}"), text.size() - 2);  // no final line feed
  EXPECT_NE(text.find("\"display_name\": \"A. Exemple\""), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(settings_file().c_str(), &st), 0);
  // The mask drops the file type bits. The file holds the SMTP password, so only its owner may
  // read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InvoiceSettingsTest, DamagedFilesReadAsTheReaderTextAndASaveReplacesThem) {
  // A wrong type, a null, a duplicate key and broken syntax: each is an error with a text, not a
  // silent return to the defaults.
  for (const char* damaged : {R"({"smtp_port": "587"})", R"({"display_name": null})",
                              R"({"display_name": "a", "display_name": "b"})", "{not json"}) {
    write_file(settings_file(), damaged);
    auto r = call("get_invoice_settings");
    EXPECT_FALSE(r.ok) << damaged;
    EXPECT_TRUE(r.value.is_string()) << damaged;
  }
  // The file still holds the last damaged text, {not json, at this point. The record's empty
  // password asks to keep the stored one, and a file that cannot be read must not block that save.
  ASSERT_TRUE(update(defaults_with({{"display_name", "Nouveau"}})).ok);
  EXPECT_TRUE(call("get_invoice_settings").ok);
}

TEST_F(InvoiceSettingsTest, ValidationRefusesAndWritesNothing) {
  ASSERT_TRUE(update(defaults_with({{"display_name", "Avant"}})).ok);
  const std::string before = read_file(settings_file());
  // Each case breaks one rule, with the numeric ones just past the limit: 0 and 65536 around the
  // range 1 to 65535, 10001 characters against 10000. A host made of spaces counts as empty.
  const struct {
    json changes;
    std::string text;
  } cases[] = {
      {{{"smtp_port", 0}}, "Validation error: valeur invalide pour smtp_port : doit être entre 1 et 65535, reçu 0"},
      {{{"smtp_port", -1}}, "Validation error: valeur invalide pour smtp_port : doit être entre 1 et 65535, reçu -1"},
      {{{"smtp_port", 65536}},
       "Validation error: valeur invalide pour smtp_port : doit être entre 1 et 65535, reçu 65536"},
      {{{"smtp_host", "   "}}, "Validation error: valeur invalide pour smtp_host : ne doit pas être vide"},
      {{{"email_body_template_single", std::string(10001, 'a')}},
       "Validation error: valeur invalide pour email_body_template_single : longueur maximale 10000, reçu 10001"},
  };
  for (const auto& c : cases) {
    auto r = update(defaults_with(c.changes));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.text);
  }
  auto sender = update(defaults_with({{"smtp_host", "smtp.example.org"}, {"smtp_from_email", "pas-une-adresse"}}));
  EXPECT_FALSE(sender.ok);
  EXPECT_NE(sender.value.get<std::string>().find("Validation error: "), std::string::npos);
  // Refused by the argument reader, before the command runs.
  for (const json& bad : {defaults_with({{"smtp_port", "587"}}), defaults_with({{"display_name", nullptr}})}) {
    auto r = update(bad);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.value.get<std::string>().find("invalid args `settings`"), std::string::npos) << r.value;
  }
  // One comparison covers all the refusals above, by validation or by the argument reader.
  EXPECT_EQ(read_file(settings_file()), before);

  // Each é takes two bytes in UTF-8, so this text is 20000 bytes long but 10000 characters. Its
  // acceptance shows that the limit counts characters. The ports 65535 and 1 below are the
  // accepted ends of the range.
  std::string wide;
  for (int i = 0; i < 10000; ++i) wide += "é";
  EXPECT_TRUE(update(defaults_with({{"email_body_template_multiple", wide}, {"smtp_port", 65535}})).ok);
  EXPECT_TRUE(update(defaults_with({{"smtp_port", 1}})).ok);
}

// A save takes the whole record: an empty object, or a record with any one required key left out,
// is refused as a missing argument key and changes nothing (before, every key left out went back
// to its default: identity, numbering and texts).
TEST_F(InvoiceSettingsTest, SaveTakesTheWholeRecordOrNothing) {
  ASSERT_TRUE(update(defaults_with({{"display_name", "Dr A. Exemple"}, {"invoice_prefix", "FA-"}})).ok);
  const std::string before = read_file(settings_file());
  auto empty = update(json::object());
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.value,
            "invalid args `settings` for command `update_invoice_settings`: missing field `invoice_prefix`");
  EXPECT_EQ(read_file(settings_file()), before);

  // The record saved above: a save of it whole (the optional paths left out included) writes the
  // same file.
  const json whole = defaults_with({{"display_name", "Dr A. Exemple"}, {"invoice_prefix", "FA-"}});
  const std::set<std::string> may_be_absent = {"logo_path", "signature_path", "output_dir"};
  for (auto it = whole.begin(); it != whole.end(); ++it) {
    json partial = whole;
    partial.erase(it.key());
    auto r = update(partial);
    if (may_be_absent.contains(it.key())) {
      EXPECT_TRUE(r.ok) << it.key() << ": " << r.value;
      continue;
    }
    EXPECT_FALSE(r.ok) << it.key();
    EXPECT_EQ(r.value,
              "invalid args `settings` for command `update_invoice_settings`: missing field `" + it.key() + "`");
    // The keys of a json object come in alphabetical order, so the smtp_ ones are tried after the
    // three optional paths. This comparison then also shows that those accepted saves wrote the
    // same bytes again.
    EXPECT_EQ(read_file(settings_file()), before) << it.key();
  }
  // The file itself stays lenient: an older file without the newer keys still reads.
  write_file(settings_file(), R"({"display_name": "Ancien"})");
  auto read = call("get_invoice_settings");
  ASSERT_TRUE(read.ok) << read.value;
  EXPECT_EQ(read.value["display_name"], "Ancien");
}

TEST_F(InvoiceSettingsTest, PasswordIsEncryptedKeptAndNeverReplied) {
  auto saved = update(defaults_with({{"smtp_password", "s3cret"}}));
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value["smtp_password"], "");
  EXPECT_EQ(saved.value["smtp_password_set"], true);
  const std::string first = stored_password();
  EXPECT_TRUE(first.starts_with("enc1:"));
  EXPECT_EQ(read_file(settings_file()).find("s3cret"), std::string::npos);

  // The backend's own reader sees the clear text.
  auto internal = sf::read_invoice_settings_decrypted(app_, crypto::SecureBuffer(db_->master_key().bytes()));
  ASSERT_TRUE(internal);
  EXPECT_EQ(internal.value().smtp_password, "s3cret");

  // Empty keeps the stored one, locked or not.
  ASSERT_TRUE(update(defaults_with({})).ok);
  // The same ciphertext, byte for byte: an empty password leaves the stored form alone instead of
  // encrypting it again. That is why the next save, made while locked, needs no key.
  EXPECT_EQ(stored_password(), first);
  lock();
  ASSERT_TRUE(update(defaults_with({{"display_name", "verrouillé"}})).ok);
  EXPECT_EQ(stored_password(), first);
  const std::string before = read_file(settings_file());
  // A new password has to be encrypted, which takes the master key, so a locked vault refuses the
  // whole save.
  auto refused = update(defaults_with({{"smtp_password", "autre"}}));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, sf::kLockedPasswordText);
  EXPECT_EQ(read_file(settings_file()), before);
  auto locked_read = sf::read_invoice_settings_decrypted(app_, std::nullopt);
  ASSERT_TRUE(locked_read);
  // Without the key an encrypted password reads as empty and the read still succeeds, so the other
  // settings stay available while locked.
  EXPECT_EQ(locked_read.value().smtp_password, "");
  unlock();

  // Text that looks like a stored form is still a typed password: encrypted, not stored as is.
  ASSERT_TRUE(update(defaults_with({{"smtp_password", "enc1:AAAA"}})).ok);
  // The enc1: prefix marks a stored form only when it is read from the file. Storing the typed
  // text unchanged would make a later read try to decrypt it.
  EXPECT_NE(stored_password(), "enc1:AAAA");
  auto again = sf::read_invoice_settings_decrypted(app_, crypto::SecureBuffer(db_->master_key().bytes()));
  EXPECT_EQ(again.value().smtp_password, "enc1:AAAA");
  ASSERT_TRUE(update(defaults_with({{"smtp_password", "enc1:AAAA"}})).ok);
  EXPECT_NE(stored_password(), first);
}

TEST_F(InvoiceSettingsTest, PlainStoredPasswordIsReencryptedAtTheFirstKeyedRead) {
  write_file(settings_file(), R"({"smtp_password": "en clair"})");
  lock();
  auto locked = sf::read_invoice_settings_decrypted(app_, std::nullopt);
  // A password without the enc1: prefix is returned as it stands even with no key, and the file is
  // left untouched because nothing can be encrypted yet.
  EXPECT_EQ(locked.value().smtp_password, "en clair");
  EXPECT_EQ(stored_password(), "en clair");
  unlock();
  // An ordinary read is enough to rewrite the file once the vault is unlocked. The reply still
  // hides the password, and the keyed read below shows that its text survived the change.
  auto r = call("get_invoice_settings");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["smtp_password"], "");
  EXPECT_TRUE(stored_password().starts_with("enc1:"));
  auto clear = sf::read_invoice_settings_decrypted(app_, crypto::SecureBuffer(db_->master_key().bytes()));
  EXPECT_EQ(clear.value().smtp_password, "en clair");
}

TEST_F(InvoiceSettingsTest, FolderPickerAnswersOnce) {
  // The fixture's answer has three forms: a path, an empty optional string for a cancelled choice,
  // which succeeds with null, and a bare nullopt for a dialog that gives no answer, which is an
  // error.
  app_.set_folder_answer(std::optional<std::string>("/srv/factures"));
  auto chosen = call("pick_output_folder");
  ASSERT_TRUE(chosen.ok);
  EXPECT_EQ(chosen.value, "/srv/factures");
  EXPECT_EQ(app_.picker_starts().back(), home().string());
  app_.set_folder_answer(std::optional<std::string>());
  auto cancelled = call("pick_output_folder");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());
  app_.set_folder_answer(std::nullopt);
  auto closed = call("pick_output_folder");
  EXPECT_FALSE(closed.ok);
  EXPECT_EQ(closed.value, "dialog cancelled");
  // With no home directory the picker starts at the root. The call's result is dropped because
  // only the starting folder matters here.
  app_.set_home_dir(std::nullopt);
  (void)call("pick_output_folder");
  EXPECT_EQ(app_.picker_starts().back(), "/");
}

}  // namespace
