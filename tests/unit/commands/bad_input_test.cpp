// Hostile values sent through the dispatcher, one table per family of commands that store text:
// each row names the command, the value, the refusal the page receives, and the test checks that
// nothing was written (the rows, the settings file).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "patients/patient_fixture.h"
#include "services/service_error.h"
#include "sessions/session_fixture.h"
#include "support/fake_app_handle.h"
#include "support/full_disk.h"
#include "types/invoice.h"

using namespace tolvarek_desktop;
using nlohmann::json;

namespace {

// Appending the byte as a char lets it be NUL. A literal such as "Jea\0n" converted to std::string
// would stop at the NUL and give "Jea", so the test would send a harmless name.
std::string with_byte(std::string_view before, char byte, std::string_view after) {
  std::string out(before);
  out += byte;
  out += after;
  return out;
}

// Control characters other than tab and line ends: C0 (NUL, BEL, ESC, a lone vertical tab), DEL
// and C1 (U+0085, U+009B as their UTF-8 bytes).
const std::vector<std::pair<std::string, std::string>>& control_texts() {
  // Pairs of a label for the failure messages and the text to send. The last literal is cut in two
  // because a hex escape takes as many hex digits as follow it: "\x9b2J" would be read as the
  // escape \x9b2 and then J.
  static const std::vector<std::pair<std::string, std::string>> texts = {
      {"NUL", with_byte("Jea", '\0', "n")},
      {"BEL", with_byte("Jean", '\a', "")},
      {"ESC", with_byte("", '\x1b', "[31m")},
      {"VT", with_byte("Je", '\v', "an")},
      {"DEL", with_byte("Jean", '\x7f', "")},
      {"NEL", "Jean\xc2\x85"},
      {"CSI",
       "\xc2\x9b"
       "2J"},
  };
  return texts;
}

// This is the bare sentence; the tests wrap it as the command family does. Patients, notes and
// tariffs put it under a "ValidationError" key, while the invoice settings answer one text that
// starts with "Validation error: ".
std::string refusal(const std::string& field) {
  return "valeur invalide pour " + field + " : caractère de contrôle non autorisé";
}

// Runs the commands through a second dispatcher, more_, which works on the same state_ as the
// inherited session fixture. Rows added with the fixture's helpers are therefore visible to the
// commands, and the fixture's db_ sees what they store.
class BadInput : public tolvarek_test::SessionFixture {
 protected:
  // The lambda reads state_ when the dispatcher asks for it, not at construction. The config
  // folder is made here so that the settings file has a place to be written.
  BadInput()
      : config_app_((dir_.path() / "data").string(), (dir_.path() / "config").string()),
        more_(
            more_registry(), [this] { return state_; }, config_app_) {
    std::filesystem::create_directories(dir_.path() / "config");
  }

  // The command that creates a session is not in these families, so the full disk test has to send
  // it through the inherited dispatcher_ instead.
  static commands::CommandRegistry more_registry() {
    commands::CommandRegistry r;
    commands::register_patient_commands(r);
    commands::register_session_note_commands(r);
    commands::register_tariff_commands(r);
    commands::register_invoice_settings_commands(r);
    commands::register_app_settings_commands(r);
    return r;
  }

  commands::CommandReply call(const std::string& name, const json& args) { return more_.run(name, args); }

  // Every row of the tables the families write, as text: what "nothing written" compares.
  std::string stored() {
    std::ostringstream out;
    // The number beside a query must equal the count of columns it selects, since the loop below
    // reads that many. Including updated_at means that a refused write which merely touched a
    // row's timestamp shows up too. Sessions are only counted: a new row is seen, a change inside
    // an existing one is not.
    const std::pair<const char*, int> tables[] = {
        {"SELECT id, first_name, last_name, address_city, notes, updated_at FROM patient ORDER BY id", 6},
        {"SELECT id, session_id, content_raw, updated_at FROM session_note ORDER BY id", 4},
        {"SELECT count(*) FROM session", 1},
        {"SELECT id, label, invoice_label FROM tariff ORDER BY id", 3},
        {"SELECT key, value FROM app_settings ORDER BY key", 2}};
    for (const auto& [sql, columns] : tables) {
      // Connection and statement live for one query. Declared in this order, the statement is
      // destroyed before the connection handle it was prepared on.
      auto c = db_->connection();
      auto st = c->prepare(sql);
      while (st.step()) {
        // NULL gets a mark of its own so that a column going from NULL to empty text counts as a
        // change.
        for (int i = 0; i < columns; ++i) out << (st.column_is_null(i) ? "<null>" : st.column_text(i)) << '|';
        out << '\n';
      }
    }
    return out.str();
  }
  // A file that does not exist reads as an empty string, so a test that wants to prove the file
  // unchanged must first save settings once. Binary mode keeps the comparison byte for byte.
  std::string settings_file() {
    std::ifstream in(dir_.path() / "config" / "invoice_setting.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The patch replaces whole values key by key and does not merge nested objects. A key absent
  // from the valid input is added.
  static json patient_input(const json& patch = json::object()) {
    json input = tolvarek_test::PatientFixture::valid_input();
    for (auto it = patch.begin(); it != patch.end(); ++it) input[it.key()] = it.value();
    return input;
  }
  // The two amounts describe the same price and must be patched together: 60 euros is 6000 in
  // minor units.
  static json tariff_input(const json& patch = json::object()) {
    json input = {{"label", "Séance"},        {"invoice_label", nullptr}, {"amount", 60},
                  {"amount_minor", 6000},     {"currency", "EUR"},        {"is_active", true},
                  {"is_cancellation", false}, {"is_default", false}};
    for (auto it = patch.begin(); it != patch.end(); ++it) input[it.key()] = it.value();
    return input;
  }
  // Starts from a default InvoiceSettings, so a patch of one key still sends a complete object.
  // The other keys carry the defaults, not what an earlier call in the test saved.
  json settings_input(const json& patch = json::object()) {
    json s = json(tolvarek_types::to_json(tolvarek_types::InvoiceSettings{}));
    for (auto it = patch.begin(); it != patch.end(); ++it) s[it.key()] = it.value();
    return s;
  }

  // Declared before more_, which is constructed with it. Members are destroyed in reverse order,
  // so the dispatcher goes first and the handle is still there while it does.
  tolvarek_test::RecordingAppHandle config_app_;
  commands::Dispatcher more_;
};

// Seven fields, seven texts and two commands make 98 refused calls, all compared against one
// snapshot. The accepted creation at the start shows that the base input is valid, so the refusals
// come from the patched field alone.
TEST_F(BadInput, PatientTextsRefuseControlCharactersAndWriteNothing) {
  auto created = call("create_patient", {{"input", patient_input({{"notes", "ligne 1\nligne 2\r\n\tretrait"}})}});
  ASSERT_TRUE(created.ok) << created.value.dump();
  const std::int64_t id = created.value.at("id").get<std::int64_t>();
  // Taken after the accepted creation, so it holds that patient's row and would reveal an update
  // that got through as well as a new row.
  const std::string before = stored();
  // Every text field is checked, the first and the last of the record included.
  for (const char* field : {"first_name", "last_name", "preferred_first_name", "address_city", "address_complement",
                            "notes", "expected_currency"}) {
    for (const auto& [name, text] : control_texts()) {
      for (const char* command : {"create_patient", "update_patient"}) {
        json input = patient_input({{field, text}});
        // The update names the patient created above, so a row that could be overwritten exists.
        if (std::string_view(command) == "update_patient") input["id"] = id;
        auto r = call(command, {{"input", input}});
        EXPECT_FALSE(r.ok) << command << " " << field << " " << name;
        // The whole answer is compared, so an extra key or a message naming another field fails as
        // well.
        EXPECT_EQ(json(r.value), json({{"ValidationError", refusal(field)}})) << command << " " << field << " " << name;
      }
    }
  }
  EXPECT_EQ(stored(), before);
  // Tabs and line ends stay: the notes are kept as typed.
  auto got = call("get_patient", {{"id", id}});
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value.at("notes"), "ligne 1\nligne 2\r\n\tretrait");
}

TEST_F(BadInput, NotesRefuseControlCharactersButKeepLineEndsAndTabs) {
  // The note commands need a session, and the session needs a patient; both are added straight
  // through the fixture's helpers.
  const std::int64_t session = add_session(add_patient(), Row{});
  // A first note is stored so that the refused calls have existing content to damage. Without it
  // the snapshot could show an insertion but not an overwrite.
  ASSERT_TRUE(call("update_session_note", {{"input", {{"session_id", session}, {"content_raw", "<p>avant</p>"}}}}).ok);
  const std::string before = stored();
  for (const auto& [name, text] : control_texts()) {
    // The control character sits between ordinary tags, so the check has to look inside the markup
    // and not just at the ends of the value.
    auto r =
        call("update_session_note", {{"input", {{"session_id", session}, {"content_raw", "<p>" + text + "</p>"}}}});
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(json(r.value), json({{"ValidationError", refusal("content_raw")}})) << name;
  }
  EXPECT_EQ(stored(), before);
  auto kept = call("update_session_note", {{"input", {{"session_id", session}, {"content_raw", "a\n\tb\nc"}}}});
  ASSERT_TRUE(kept.ok) << kept.value.dump();
  // Reads the column itself instead of asking a command, so the check is on what was stored. In
  // the loop above, the name text means the row's value; here it is the fixture's query helper.
  EXPECT_EQ(text("SELECT content_raw FROM session_note WHERE session_id = " + std::to_string(session)), "a\n\tb\nc");
}

// Covers both the plain label and invoice_label, which is null in the base input. A refused
// creation would show as an extra tariff row in the snapshot.
TEST_F(BadInput, TariffLabelsRefuseControlCharacters) {
  const std::string before = stored();
  for (const char* field : {"label", "invoice_label"}) {
    for (const auto& [name, text] : control_texts()) {
      auto r = call("create_tariff", {{"input", tariff_input({{field, text}})}});
      EXPECT_FALSE(r.ok) << field << " " << name;
      EXPECT_EQ(json(r.value), json({{"ValidationError", refusal(field)}})) << field << " " << name;
    }
  }
  EXPECT_EQ(stored(), before);
}

TEST_F(BadInput, InvoiceSettingsAndIdentityRefuseControlCharacters) {
  // Puts a settings file in place before the refused calls, so that the comparison further down
  // has real content to work on.
  ASSERT_TRUE(call("update_invoice_settings", {{"settings", settings_input({{"display_name", "Dr A"}})}}).ok);
  const std::string file = settings_file();
  const std::string before = stored();
  for (const char* field : {"invoice_prefix", "display_name", "email_body_template_single", "smtp_password"}) {
    for (const auto& [name, text] : control_texts()) {
      auto r = call("update_invoice_settings", {{"settings", settings_input({{field, text}})}});
      EXPECT_FALSE(r.ok) << field << " " << name;
      // This family answers with a plain text and not with an object, hence the prefix inside the
      // string.
      EXPECT_EQ(json(r.value), "Validation error: " + refusal(field)) << field << " " << name;
    }
  }
  // The optional paths are text fields too.
  auto path = call("update_invoice_settings", {{"settings", settings_input({{"output_dir", "/tmp/a\x1b"}})}});
  EXPECT_EQ(json(path.value), "Validation error: " + refusal("output_dir"));
  // Has to be compared before the accepted save just below, which sends a different e-mail body
  // and may rewrite the file.
  EXPECT_EQ(settings_file(), file);
  // The e-mail bodies keep their line ends (the defaults hold some).
  EXPECT_TRUE(
      call("update_invoice_settings", {{"settings", settings_input({{"email_body_template_single", "a\n\tb"}})}}).ok);

  // One address line at a time is spoiled while the rest of the identity stays as built, so the
  // field named in brackets must be the one patched. With "city", for example, the answer starts
  // with "[city]".
  for (const char* field : {"address_line1", "address_line2", "city"}) {
    json identity = {
        {"siren", nullptr},
        {"rpps", nullptr},
        {"cabinet",
         {{"address_line1", "1 rue"}, {"address_line2", nullptr}, {"postcode", "75002"}, {"city", "Paris"}}}};
    // The NUL stands in the middle of the address. Code that treated the value as a C string would
    // see a clean "12 rue" and accept it.
    identity["cabinet"][field] = with_byte("12 rue", '\0', " Haute");
    auto r = call("save_practitioner_identity", {{"identity", identity}});
    EXPECT_FALSE(r.ok) << field;
    EXPECT_EQ(json(r.value),
              json({{"ValidationError",
                     "[" + std::string(field) + "] Ce champ contient un caractère de contrôle non autorisé."}}))
        << field;
  }
  // The snapshot dates from before the loops, so this covers the refused settings and the refused
  // identities together.
  EXPECT_EQ(stored(), before);
}

// A value of the wrong type is quoted back by its first 80 characters only, however long it is:
// an answer never carries the whole of what was sent.
TEST_F(BadInput, ErrorsQuoteOnlyTheStartOfALongValue) {
  // 8u << 20 is 8,388,608 characters. An answer that carried the value whole would be megabytes
  // long, where the expected one holds 80 of them and an ellipsis.
  const std::string huge(8u << 20, 'x');
  const std::string start(80, 'x');
  // Each row puts the long text where a number or a boolean is expected, so the refusal comes from
  // reading the arguments and names the type that was wanted.
  const struct {
    const char* command;
    json args;
    std::string expected;
  } cases[] = {
      {"create_patient",
       {{"input", patient_input({{"mutuelle_sessions", huge}})}},
       "invalid args `input` for command `create_patient`: invalid type: string \"" + start + "…\", expected i64"},
      {"update_session_note",
       {{"input", {{"session_id", huge}, {"content_raw", ""}}}},
       "invalid args `input` for command `update_session_note`: invalid type: string \"" + start + "…\", expected i64"},
      {"create_tariff",
       {{"input", tariff_input({{"is_active", huge}})}},
       "invalid args `input` for command `create_tariff`: invalid type: string \"" + start + "…\", expected a boolean"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command;
    const json value(r.value);
    // The families wrap their errors differently: for an object the text is the value of its first
    // member, otherwise the answer is the text itself.
    const std::string message = value.is_object() ? value.begin().value().get<std::string>() : value.get<std::string>();
    EXPECT_EQ(message, c.expected) << c.command;
  }
  // The civility is quoted in its refusal: its start only.
  auto civility = call("create_patient", {{"input", patient_input({{"civility", huge}})}});
  // Here the type is right and the value is not an allowed one, so the refusal is a
  // ValidationError with its own wording, cut at the same length.
  EXPECT_EQ(json(civility.value),
            json({{"ValidationError", "valeur invalide pour civility : valeur non autorisée : " + start + "…"}}));
  // These last two texts are built by direct calls, without a dispatcher or a stored backup.
  EXPECT_EQ(commands::Dispatcher::not_found_text(huge), "Command " + start + "… not found");
  // An identifier sent as text (a backup's) that names nothing.
  EXPECT_EQ(services::ServiceError::not_found_resource("backup", huge).message(), "backup not found: " + start + "…");
}

// Every write that meets a full disk answers "Espace disque insuffisant : …" naming what was not
// saved, and the vault and the settings file stay as they were; once there is room again the
// same writes go through. The full disk is a limit on file sizes: the vault's log is written
// ahead at opening, so a full file system would still take these small commits.
TEST_F(BadInput, AFullDiskRefusesEachWriteInFrenchAndKeepsWhatWasStored) {
  const std::int64_t patient = add_patient();
  const std::int64_t session = add_session(patient, Row{});
  ASSERT_TRUE(call("update_session_note", {{"input", {{"session_id", session}, {"content_raw", "<p>avant</p>"}}}}).ok);
  ASSERT_TRUE(call("update_invoice_settings", {{"settings", settings_input({{"display_name", "Dr A"}})}}).ok);
  const std::string before = stored();
  const std::string file = settings_file();
  // The same 30,007 characters serve twice: as a write that must be refused whole, and at the end
  // as the value that must be stored whole.
  const std::string long_note = "<p>" + std::string(30000, 'n') + "</p>";
  const json booking = {{"patient_id", patient},      {"date_start", "2024-03-14T09:05"},
                        {"duration_min", 45},         {"modality", "in_person"},
                        {"motive", "follow_up"},      {"status", "completed"},
                        {"payment_status", "unpaid"}, {"tariff_id", nullptr},
                        {"payment_method", nullptr}};
  // Five of the refusals sit under an "Io" key; the invoice settings, which are kept in a file,
  // answer with the bare text. The rows are run twice in this order, first without room and then
  // with it.
  const struct {
    const char* command;
    json args;
    json refusal;
  } writes[] = {
      {"update_session_note",
       {{"input", {{"session_id", session}, {"content_raw", long_note}}}},
       {{"Io", "Espace disque insuffisant : note non enregistrée"}}},
      {"create_session", {{"input", booking}}, {{"Io", "Espace disque insuffisant : séance non enregistrée"}}},
      {"create_patient",
       {{"input", patient_input({{"first_name", "Ana"}})}},
       {{"Io", "Espace disque insuffisant : fiche patient non enregistrée"}}},
      {"create_tariff",
       {{"input", tariff_input({{"label", "Bilan"}})}},
       {{"Io", "Espace disque insuffisant : tarif non enregistré"}}},
      {"set_app_setting",
       {{"key", "agenda_display_prefs"}, {"value", R"({"view":"week"})"}},
       {{"Io", "Espace disque insuffisant : réglages non enregistrés"}}},
      {"update_invoice_settings",
       {{"settings", settings_input({{"display_name", "Dr B"}})}},
       "Espace disque insuffisant : réglages non enregistrés"},
  };
  // create_session is not registered in more_, so it goes to the inherited dispatcher. Both work
  // on the same state.
  auto run = [&](const char* command, const json& args) {
    return std::string_view(command) == "create_session" ? dispatcher_.run(command, args) : call(command, args);
  };
  {
    // The limit lasts for this block. The snapshot comparisons and the second round of writes rely
    // on it being gone after the closing brace.
    tolvarek_test::FileSizeLimit full(1);
    // Stops the test at once if the limit did not take hold, since the writes would then succeed
    // and the failures below would mislead.
    ASSERT_TRUE(full.active());
    for (const auto& w : writes) {
      auto r = run(w.command, w.args);
      EXPECT_FALSE(r.ok) << w.command;
      EXPECT_EQ(json(r.value), w.refusal) << w.command;
    }
  }
  EXPECT_EQ(stored(), before);
  EXPECT_EQ(settings_file(), file);
  // A temporary file left beside the settings would show that the failed save did not clean up
  // after itself.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "config" / "invoice_setting.json.tmp"));
  // With room again, the same writes are taken: the vault was left sound.
  for (const auto& w : writes) {
    auto r = run(w.command, w.args);
    EXPECT_TRUE(r.ok) << w.command << ": " << json(r.value).dump();
  }
  // The note was first refused and then retried, so the stored text must be the long one in full,
  // neither cut short nor still "<p>avant</p>".
  EXPECT_EQ(text("SELECT content_raw FROM session_note WHERE session_id = " + std::to_string(session)), long_note);
}

}  // namespace
