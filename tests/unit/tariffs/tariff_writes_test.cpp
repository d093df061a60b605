/*
 * Checks creating, updating and deleting tariffs: which input is refused and in what order, what
 * reaches the tariff and price history tables, and what is logged. A refusal is tested by dumping
 * both tables before the command and comparing them after it, so a partial write is seen as well
 * as a wrong answer. Two tests add an SQL trigger that fails in the middle of a write, to show
 * that the whole transaction is undone. Others call the service with a fixed time, watch the log
 * from a second connection, or create from several threads at once.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/pipeline.h"
#include "services/request_log.h"
#include "services/tariffs/tariff_writes.h"
#include "support/log_capture.h"
#include "tariffs/tariff_fixture.h"

namespace {

using namespace tolvarek_desktop;
using tolvarek_test::LogCapture;
using tolvarek_test::SessionRow;
using tolvarek_test::TariffFixture;

// Builds the JSON object of a refused input, keyed by the kind of error, for a direct comparison
// with a reply.
nlohmann::json validation(const std::string& message) { return {{"ValidationError", message}}; }

class TariffWrites : public TariffFixture {
 protected:
  // Reads the tariff back through the list command, so the test sees what a caller would see. An
  // id that is not listed gives JSON null, which the delete test relies on.
  nlohmann::json item(std::int64_t id) {
    for (const auto& t : call("list_tariffs").value)
      if (t.at("id") == id) return t;
    return nullptr;
  }
  std::int64_t history_rows(std::int64_t id) {
    return scalar("SELECT COUNT(*) FROM tariff_price_history WHERE tariff_id = " + std::to_string(id));
  }
};

// Appends one code point to "Séance " as UTF-8. It writes three bytes below 0x10000 and four from
// there on, so it must not be given a code point below 0x800; the lowest used here is 0x25FF. For
// example 0x2600 becomes E2 98 80.
std::string emojis_range_label(char32_t c) {
  std::string s = "Séance ";
  if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  } else {
    // The four-byte form: 0x1F300 becomes F0 9F 8C 80.
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  // The last six bits are written the same way for both lengths.
  s += static_cast<char>(0x80 | (c & 0x3F));
  return s;
}

}  // namespace

TEST_F(TariffWrites, CreateStampsOneTimeTextOnRowLegacyIdAndHistory) {
  const auto created = create({{"label", "  Séance  "}, {"invoice_label", "  "}, {"amount", 45.678}});
  EXPECT_EQ(created.at("label"), "Séance");
  EXPECT_TRUE(created.at("invoice_label").is_null());
  EXPECT_EQ(created.at("amount"), 45.68);
  // The input still carried amount_minor 6000. The stored 4568 shows that the minor amount comes
  // from amount and not from what was sent.
  EXPECT_EQ(created.at("amount_minor"), 4568);
  EXPECT_EQ(created.at("is_used"), false);
  const std::string created_at = created.at("created_at");
  EXPECT_EQ(created.at("legacy_id"), "tariff-" + created_at);
  auto history = call("list_tariff_price_history", {{"tariffId", created.at("id")}});
  ASSERT_TRUE(history.ok);
  ASSERT_EQ(history.value.size(), 1u);
  // One time is taken for the whole creation, so the history row and the tariff carry the same
  // text to the last digit.
  EXPECT_EQ(history.value[0].at("changed_at"), created_at);
  EXPECT_EQ(history.value[0].at("amount"), 45.68);
  // Reads the stored integer directly, to check the column and not a value computed for the reply.
  EXPECT_EQ(scalar("SELECT amount_minor FROM tariff_price_history WHERE tariff_id = " +
                   std::to_string(created.at("id").get<std::int64_t>())),
            4568);
}

// Two creations within one time text: the second legacy_id gets a random suffix.
TEST_F(TariffWrites, SameInstantCreationsGetDistinctLegacyIds) {
  // The service is called directly because the command offers no way here to fix the time.
  const services::RequestLog log("tariff", "create_tariff");
  tolvarek_types::CreateTariffInput input{"Séance", std::nullopt, 60, 6000, "EUR", true, false, false};
  const std::string instant = "2026-03-01T09:00:00+00:00";
  auto first = services::tariffs::create_tariff(*db_, input, log, instant);
  // The label has to change, or the second creation would be refused as a duplicate before its
  // legacy_id mattered.
  input.label = "Bilan";
  auto second = services::tariffs::create_tariff(*db_, input, log, instant);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(first.value().legacy_id, "tariff-" + instant);
  // rfind with position 0 tests for a prefix: the result is 0 only when the text starts with it.
  EXPECT_EQ(second.value().legacy_id.rfind("tariff-" + instant + "-", 0), 0u) << second.value().legacy_id;
  // Nine more characters: the dash and a suffix of eight.
  EXPECT_EQ(second.value().legacy_id.size(), first.value().legacy_id.size() + 9);
  // The suffix belongs to the legacy_id alone; the creation time stays as given.
  EXPECT_EQ(second.value().created_at, instant);
}

// "create_tariff succeeded" is written once the row and its history are committed, and never
// for a creation that failed at its history row.
TEST_F(TariffWrites, CreateSuccessIsLoggedAfterTheCommit) {
  // Counts the history rows at the moment the success event arrives. If the event were written
  // inside the transaction, this count would miss the new row.
  struct CommitProbe final : logging::Layer {
    explicit CommitProbe(db::Database vault) : db(std::move(vault)) {}
    void on_event(const logging::Event& e) override {
      if (e.message != "create_tariff succeeded") return;
      // Guards seen in case events arrive from more than one thread.
      std::lock_guard lock(mutex);
      // Another connection sees committed rows only.
      auto c = db.connection();
      auto st = c->prepare("SELECT COUNT(*) FROM tariff_price_history");
      st.step();
      seen.push_back(st.column_int64(0));
    }
    db::Database db;
    std::mutex mutex;
    std::vector<std::int64_t> seen;
  };
  auto probe = std::make_shared<CommitProbe>(*db_);
  logging::PipelineOptions options;
  options.console = nullptr;
  options.extra_layers.push_back(probe);
  logging::install_pipeline(std::move(options));
  const std::int64_t before = scalar("SELECT COUNT(*) FROM tariff_price_history");
  create();
  // Takes the probe out of the logging before seen is read without its lock.
  logging::uninstall_pipeline_for_tests();
  // One element means the event came once, and before + 1 means the history row was already
  // visible to another connection.
  ASSERT_EQ(probe->seen, std::vector<std::int64_t>{before + 1});

  LogCapture logs("info");
  // Makes the insert into the history table fail. The tariff row written by the same creation must
  // then disappear too.
  exec(
      "CREATE TRIGGER refuse_history BEFORE INSERT ON tariff_price_history "
      "BEGIN SELECT RAISE(ABORT, 'history refused'); END");
  // Taken after the trigger is in place, so any difference found below comes from the refused
  // creation.
  const std::string state = tariff_state();
  auto r = call("create_tariff", {{"input", tariff_input({{"label", "Bilan"}})}});
  EXPECT_EQ(r.value, (nlohmann::json{{"Database", "history refused"}}));
  EXPECT_EQ(tariff_state(), state);
  EXPECT_TRUE(logs.with_message("create_tariff succeeded").empty());
  const auto failed = logs.with_message("create_tariff failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].target, "tariff");
  EXPECT_EQ(failed[0].field("error"), "Database error: history refused");
  const auto started = logs.with_message("create_tariff started");
  ASSERT_EQ(started.size(), 1u);
  // Compares the complete set of fields, so adding or removing one in the started event fails
  // here. The shared request_id ties the start of a command to its failure.
  EXPECT_EQ(started[0].fields_object(), (nlohmann::json{{"request_id", failed[0].field("request_id")},
                                                        {"label", "Bilan"},
                                                        {"amount", 60.0},
                                                        {"is_active", true},
                                                        {"is_cancellation", false},
                                                        {"is_default", false}}));
}

// Refusals of creation and update, in their order: the first failing check answers and nothing
// is written.
TEST_F(TariffWrites, BadInputFirstFailureWinsAndWritesNothing) {
  // Target of the updates below and, at 60 EUR, the twin that the last row of the table collides
  // with.
  const auto existing = create({{"label", "Existant"}});
  const std::string hundred(100, 'x');
  std::string hundred_accents;
  // Each accent takes two bytes, so this is 200 bytes long and passes only if the limit counts
  // characters.
  for (int i = 0; i < 100; ++i) hundred_accents += "é";
  const std::string sixty(60, 'w');
  const std::string eur_range = "valeur invalide pour amount : doit être entre 0 et 1000 EUR, reçu ";
  struct Row {
    nlohmann::json patch;
    nlohmann::json expected;  // the error, or null when accepted
  };
  // Each patch is laid over a valid input. The single faults come first; the later rows combine
  // two or more to fix the order: label, invoice label, currency, amount, then the duplicate
  // check.
  const std::vector<Row> table = {
      {{{"label", ""}}, validation("label is required")},
      {{{"label", " \t "}}, validation("label is required")},
      {{{"label", hundred}}, nullptr},
      {{{"label", hundred_accents}}, nullptr},
      {{{"label", hundred + "x"}}, validation("label must be at most 100 characters")},
      {{{"label", hundred_accents + "é"}}, validation("label must be at most 100 characters")},
      {{{"label", "  " + hundred + "  "}}, nullptr},
      {{{"label", "Séance ☀"}}, validation("label must not contain emojis")},
      {{{"invoice_label", sixty}}, nullptr},
      {{{"invoice_label", sixty + "w"}}, validation("invoice_label must be at most 60 characters")},
      {{{"amount", 1000}}, nullptr},
      {{{"amount", 1000.01}}, validation(eur_range + "100001")},
      {{{"amount", 5000000}, {"currency", "MGA"}}, nullptr},
      {{{"amount", 5000001}, {"currency", "MGA"}},
       validation("valeur invalide pour amount : doit être entre 0 et 5000000 MGA, reçu 5000001")},
      {{{"amount", -1}}, validation(eur_range + "-100")},
      {{{"amount", 1e300}}, validation(eur_range + "9223372036854775807")},
      {{{"currency", "eur"}}, validation("[currency] unknown currency code")},
      {{{"currency", " EUR"}}, validation("[currency] unknown currency code")},
      // First failure wins.
      {{{"label", ""}, {"invoice_label", sixty + "w"}, {"currency", "eur"}}, validation("label is required")},
      {{{"label", "Séance 🚀"}, {"invoice_label", sixty + "w"}}, validation("label must not contain emojis")},
      {{{"invoice_label", sixty + "w"}, {"currency", "eur"}},
       validation("invoice_label must be at most 60 characters")},
      {{{"currency", "XYZ"}, {"amount", 1e300}}, validation("[currency] unknown currency code")},
      {{{"label", "Existant"}, {"amount", 1000.01}}, validation(eur_range + "100001")},
      {{{"label", "Existant"}}, validation("[label_amount] a tariff with the same label and amount already exists")},
  };
  int accepted = 0;
  for (const auto& row : table) {
    SCOPED_TRACE(row.patch.dump());
    // Accepted labels must differ from the ones before: give each its own amount.
    nlohmann::json patch = row.patch;
    // Several rows share a label once it is trimmed, such as the hundred letters with and without
    // blanks. Amounts of 100, 101, 102 and so on keep them from being refused as duplicates.
    if (row.expected.is_null() && !patch.contains("amount")) patch["amount"] = 100 + accepted;
    const std::string state = tariff_state();
    auto created = call("create_tariff", {{"input", tariff_input(patch)}});
    if (row.expected.is_null()) {
      EXPECT_TRUE(created.ok) << created.value.dump();
      ++accepted;
    } else {
      EXPECT_EQ(created.value, row.expected);
      // The same dump serves the update below, because a refused creation has left it valid.
      EXPECT_EQ(tariff_state(), state);
    }
    // These rows carry the label of the tariff that would be updated, and an update does not count
    // the tariff as a duplicate of itself.
    if (row.patch.contains("label") && row.patch.at("label") == "Existant") continue;
    // The same checks guard an update, in the same order.
    auto updated = call("update_tariff", {{"input", update_input(existing, row.patch)}});
    if (row.expected.is_null()) {
      EXPECT_TRUE(updated.ok) << updated.value.dump();
      // Puts the tariff back to its first values for the following rows. Without this the 5000000
      // MGA update would stay, and the last row would find no "Existant" at 60 EUR to collide
      // with.
      call("update_tariff", {{"input", update_input(existing)}});
    } else {
      EXPECT_EQ(updated.value, row.expected);
      EXPECT_EQ(tariff_state(), state);
    }
  }
}

// Every emoji range, at both ends, and the characters just outside them.
TEST_F(TariffWrites, LabelEmojiRangesAtTheirEdges) {
  // The values go in pairs, the first and last character of each refused range, for example 0x2600
  // and 0x27BF.
  const std::vector<char32_t> refused = {0x2600,  0x27BF,  0xFE00,  0xFE0F,  0x1F1E0, 0x1F1FF,
                                         0x1F300, 0x1F64F, 0x1F680, 0x1F6FF, 0x1F700, 0x1FAFF};
  // Neighbours just outside those ranges. No value stands between 0x1F6FF and 0x1F700, because the
  // two ranges touch.
  const std::vector<char32_t> accepted = {0x25FF,  0x27C0,  0xFDFF,  0xFE10,  0x1F1DF,
                                          0x1F200, 0x1F2FF, 0x1F650, 0x1F67F, 0x1FB00};
  for (char32_t c : refused) {
    auto r = call("create_tariff", {{"input", tariff_input({{"label", emojis_range_label(c)}})}});
    EXPECT_EQ(r.value, validation("label must not contain emojis")) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : accepted) {
    // Each label ends in a different character, so the same amount does not make them duplicates.
    auto r = call("create_tariff", {{"input", tariff_input({{"label", emojis_range_label(c)}})}});
    EXPECT_TRUE(r.ok) << std::hex << static_cast<unsigned>(c) << " " << r.value.dump();
  }
}

TEST_F(TariffWrites, MissingOrMistypedInputIsRefusedByTheArgumentReader) {
  nlohmann::json input = tariff_input();
  input.erase("amount");
  const std::string state = tariff_state();
  auto r = call("create_tariff", {{"input", input}});
  // A refusal by the argument reader is a plain string and not an object keyed by the error kind,
  // since the service has not been reached.
  EXPECT_EQ(r.value, "invalid args `input` for command `create_tariff`: missing field `amount`");
  // With an id added, the creation input has the fields of an update input, and the amount is then
  // its single missing field.
  input = tariff_input({{"id", 1}});
  input.erase("amount");
  EXPECT_EQ(call("update_tariff", {{"input", input}}).value,
            "invalid args `input` for command `update_tariff`: missing field `amount`");
  // An argument missing at the top level is worded differently from a field missing inside input.
  EXPECT_EQ(call("apply_tariff_amount_to_sessions", {{"tariffId", 1}}).value,
            "invalid args `amount` for command `apply_tariff_amount_to_sessions`: command "
            "apply_tariff_amount_to_sessions missing required key amount");
  EXPECT_EQ(tariff_state(), state);
}

TEST_F(TariffWrites, DuplicatesCompareLabelAmountAndCurrencyExactly) {
  // The tariff is inactive and still counts when duplicates are looked for.
  create({{"label", "Séance"}, {"amount", 60}, {"is_active", false}});
  const auto dup = validation("[label_amount] a tariff with the same label and amount already exists");
  // 60.004 rounds to 6000 cents, the amount already stored, so the comparison must be made after
  // rounding.
  EXPECT_EQ(call("create_tariff", {{"input", tariff_input({{"amount", 60.004}})}}).value, dup);
  // The cancellation flag is not part of the comparison, so a different kind is no way around it.
  EXPECT_EQ(call("create_tariff", {{"input", tariff_input({{"is_cancellation", true}})}}).value, dup);
  // Another currency, another letter case or one cent more is each enough to make a different
  // tariff.
  EXPECT_TRUE(call("create_tariff", {{"input", tariff_input({{"currency", "CHF"}})}}).ok);
  EXPECT_TRUE(call("create_tariff", {{"input", tariff_input({{"label", "séance"}})}}).ok);
  EXPECT_TRUE(call("create_tariff", {{"input", tariff_input({{"amount", 60.01}})}}).ok);
}

TEST_F(TariffWrites, OneDefaultPerKind) {
  const std::int64_t built_in = built_in_id();
  auto built_in_item = call("list_tariffs").value[0];
  // Makes the built-in tariff the default of the cancellation kind, so that the steps below can
  // show it is left alone.
  ASSERT_TRUE(call("update_tariff", {{"input", update_input(built_in_item, {{"is_default", true}})}}).ok);
  const auto first = create({{"label", "Première"}, {"is_default", true}});
  LogCapture logs("info");
  const auto second = create({{"label", "Seconde"}, {"is_default", true}});
  // Creating the second default cleared the first, as both are consultation tariffs.
  EXPECT_EQ(item(first.at("id")).at("is_default"), false);
  EXPECT_EQ(item(second.at("id")).at("is_default"), true);
  EXPECT_EQ(item(built_in).at("is_default"), true);
  // Capture began after the first default was created, so this one event belongs to the second.
  EXPECT_EQ(logs.with_message("create_tariff: clearing previous default tariff").size(), 1u);
  // An update making a consultation tariff the default clears the other one, not the built-in.
  ASSERT_TRUE(call("update_tariff", {{"input", update_input(item(first.at("id")), {{"is_default", true}})}}).ok);
  EXPECT_EQ(item(first.at("id")).at("is_default"), true);
  EXPECT_EQ(item(second.at("id")).at("is_default"), false);
  EXPECT_EQ(item(built_in).at("is_default"), true);
  const auto cleared = logs.with_message("update_tariff: clearing previous default tariff");
  ASSERT_EQ(cleared.size(), 1u);
  // The event names the tariff that becomes the default, not the one that loses it.
  EXPECT_EQ(cleared[0].field("tariff_id"), first.at("id"));
}

TEST_F(TariffWrites, UpdateWritesHistoryOnlyForAPriceChange) {
  const auto t = create({{"label", "Séance"}, {"amount", 60}});
  const std::int64_t id = t.at("id");
  ASSERT_TRUE(
      call("update_tariff", {{"input", update_input(t, {{"amount", 60}, {"invoice_label", "Consultation"}})}}).ok);
  // The amount was sent again unchanged, so the one row is still that of the creation.
  EXPECT_EQ(history_rows(id), 1);
  // A new currency at the same amount does not count as a price change for the history.
  ASSERT_TRUE(call("update_tariff", {{"input", update_input(t, {{"currency", "CHF"}})}}).ok);
  EXPECT_EQ(history_rows(id), 1);
  // Not a duplicate of itself.
  auto r = call("update_tariff", {{"input", update_input(t, {{"amount", 65}, {"label", " Séance "}})}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value.at("amount"), 65.0);
  EXPECT_EQ(r.value.at("amount_minor"), 6500);
  EXPECT_EQ(r.value.at("label"), "Séance");
  // The input was built from the item as first created, so this update also put the currency back
  // from CHF to EUR.
  EXPECT_EQ(r.value.at("currency"), "EUR");
  EXPECT_EQ(history_rows(id), 2);
  auto history = call("list_tariff_price_history", {{"tariffId", id}}).value;
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].at("amount"), 65.0);
  // Ordering by id picks the row written last, even when two rows carry the same time.
  EXPECT_EQ(scalar("SELECT amount_minor FROM tariff_price_history WHERE tariff_id = " + std::to_string(id) +
                   " ORDER BY id DESC LIMIT 1"),
            6500);
  // The texts share one form and offset, so they can be compared as strings. Equal times are
  // allowed because two writes may fall in the same instant.
  EXPECT_GE(history[0].at("changed_at").get<std::string>(), history[1].at("changed_at").get<std::string>());
}

TEST_F(TariffWrites, UsedTariffKeepsItsLabelAndKind) {
  const auto t = create({{"label", "Séance"}, {"amount", 60}});
  add_session(t.at("id"));
  const std::string state = tariff_state();
  const auto label_refused =
      validation("[label] cannot modify the label of a tariff that has already been used in a session");
  // A change of letter case alone is a change of label.
  EXPECT_EQ(call("update_tariff", {{"input", update_input(t, {{"label", "séance"}})}}).value, label_refused);
  // Both the label and the kind differ here, and the label is answered first.
  EXPECT_EQ(call("update_tariff", {{"input", update_input(t, {{"label", "Bilan"}, {"is_cancellation", true}})}}).value,
            label_refused);
  EXPECT_EQ(call("update_tariff", {{"input", update_input(t, {{"is_cancellation", true}})}}).value,
            validation("[is_cancellation] cannot change the cancellation status of a tariff that has already been "
                       "used in a session"));
  EXPECT_EQ(tariff_state(), state);
  // The label is trimmed before it is compared, so the extra blanks do not count as a change. The
  // other fields sent here stay editable on a used tariff.
  auto r = call("update_tariff", {{"input", update_input(t, {{"label", "  Séance "},
                                                             {"amount", 70},
                                                             {"invoice_label", "Consultation"},
                                                             {"is_active", false},
                                                             {"is_default", true}})}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value.at("is_used"), true);
  EXPECT_EQ(r.value.at("amount"), 70.0);
  EXPECT_EQ(r.value.at("is_active"), false);
  EXPECT_EQ(r.value.at("is_default"), true);
  EXPECT_EQ(r.value.at("invoice_label"), "Consultation");
  // One row from the creation and one from the change from 60 to 70.
  EXPECT_EQ(history_rows(t.at("id")), 2);
}

// The blocking checks come in this order: the id, the duplicate, then the used-tariff rules.
TEST_F(TariffWrites, UpdateRefusalsAfterTheArgumentChecksInOrder) {
  create({{"label", "Bilan"}, {"amount", 80}});
  const auto t = create({{"label", "Séance"}, {"amount", 60}});
  add_session(t.at("id"));
  const std::string state = tariff_state();
  // The label and amount would also collide with "Bilan", but the unknown id is answered first.
  EXPECT_EQ(
      call("update_tariff", {{"input", update_input(t, {{"id", 999}, {"label", "Bilan"}, {"amount", 80}})}}).value,
      (nlohmann::json{{"NotFound", "tariff not found: 999"}}));
  // Breaks three rules at once: the duplicate, the label and the kind. The duplicate is reported.
  EXPECT_EQ(call("update_tariff",
                 {{"input", update_input(t, {{"label", "Bilan"}, {"amount", 80}, {"is_cancellation", true}})}})
                .value,
            validation("[label_amount] a tariff with the same label and amount already exists"));
  // "Bilan" at 60 is no duplicate of "Bilan" at 80, so the used-tariff rule on the label comes
  // next.
  EXPECT_EQ(call("update_tariff", {{"input", update_input(t, {{"label", "Bilan"}, {"is_cancellation", true}})}}).value,
            validation("[label] cannot modify the label of a tariff that has already been used in a session"));
  EXPECT_EQ(tariff_state(), state);
  // The built-in tariff is compared with the amount 0 whatever was sent.
  create({{"label", "Gratuit"}, {"amount", 0}, {"is_cancellation", true}});
  const auto built_in = call("list_tariffs").value[0];
  // The amount sent is 50, yet the update collides with "Gratuit" at 0, because 0 is what would be
  // stored.
  EXPECT_EQ(call("update_tariff", {{"input", update_input(built_in, {{"label", "Gratuit"}, {"amount", 50}})}}).value,
            validation("[label_amount] a tariff with the same label and amount already exists"));
}

// Concurrent creations each take the write lock before their checks: all succeed and one
// default remains.
TEST_F(TariffWrites, ConcurrentDefaultCreationsLeaveOneDefault) {
  constexpr int kWriters = 8;
  std::vector<std::thread> writers;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // moves.
  std::vector<nlohmann::json> replies(kWriters);
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value, because the loop changes it while the threads run.
    writers.emplace_back([this, i, &replies] {
      const auto input = tariff_input({{"label", "Séance " + std::to_string(i)}, {"is_default", true}});
      auto r = dispatcher_.run("create_tariff", {{"input", input}});
      // Success is stored as null and a failure as its error. The checks are made on the main
      // thread after all writers have been joined.
      replies[i] = r.ok ? nlohmann::json(nullptr) : nlohmann::json(r.value);
    });
  }
  for (auto& w : writers) w.join();
  for (const auto& r : replies) EXPECT_TRUE(r.is_null()) << r.dump();
  // Which writer keeps the default depends on timing, so the test checks the number and not the
  // label.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tariff WHERE is_default = 1 AND is_cancellation = 0"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM tariff WHERE label LIKE 'Séance %'"), kWriters);
}

TEST_F(TariffWrites, BuiltInTariffStaysAnActiveFreeCancellationTariff) {
  const auto built_in = call("list_tariffs").value[0];
  // The schema seeds one history row for it; updates add none.
  const std::int64_t seeded_history = history_rows(built_in.at("id"));
  // Tries to change each property at once. The labels and the currency are taken over, while the
  // amount, the active flag and the cancellation kind keep their values and no error is given.
  auto r = call("update_tariff", {{"input", update_input(built_in, {{"label", "Annulation"},
                                                                    {"invoice_label", "Séance annulée"},
                                                                    {"amount", 80},
                                                                    {"currency", "CHF"},
                                                                    {"is_active", false},
                                                                    {"is_cancellation", false}})}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value.at("label"), "Annulation");
  EXPECT_EQ(r.value.at("invoice_label"), "Séance annulée");
  EXPECT_EQ(r.value.at("amount"), 0.0);
  EXPECT_EQ(r.value.at("amount_minor"), 0);
  EXPECT_EQ(r.value.at("currency"), "CHF");
  EXPECT_EQ(r.value.at("is_active"), true);
  EXPECT_EQ(r.value.at("is_cancellation"), true);
  // The 80 that was sent never became a price, so no history row may appear.
  EXPECT_EQ(history_rows(built_in.at("id")), seeded_history);
  // Its amount is checked, then ignored.
  EXPECT_EQ(call("update_tariff", {{"input", update_input(built_in, {{"amount", 1000.01}})}}).value,
            validation("valeur invalide pour amount : doit être entre 0 et 1000 EUR, reçu 100001"));
  // The rule for used tariffs holds for the built-in one too, and a cancelled session is enough to
  // trigger it.
  add_session(built_in.at("id"), {.status = "cancelled"});
  EXPECT_EQ(call("update_tariff", {{"input", update_input(built_in, {{"label", "Autre"}})}}).value,
            validation("[label] cannot modify the label of a tariff that has already been used in a session"));
}

// The built-in tariff's update runs in one transaction like the others: a failure after the
// previous cancellation default was cleared leaves that default in place.
TEST_F(TariffWrites, BuiltInUpdateFailureKeepsThePreviousDefault) {
  // Holds the default of the cancellation kind, which the update of the built-in tariff has to
  // clear first.
  const auto other =
      create({{"label", "Annulation tardive"}, {"amount", 30}, {"is_cancellation", true}, {"is_default", true}});
  // Fires for the built-in row alone, so clearing the other tariff's default goes through before
  // the failure.
  exec(
      "CREATE TRIGGER refuse_built_in BEFORE UPDATE OF label ON tariff "
      "WHEN NEW.legacy_id = 'default-cancellation-tariff' BEGIN SELECT RAISE(ABORT, 'built-in refused'); END");
  const std::string state = tariff_state();
  const auto built_in = call("list_tariffs").value[0];
  auto r = call("update_tariff", {{"input", update_input(built_in, {{"is_default", true}})}});
  EXPECT_EQ(r.value, (nlohmann::json{{"Database", "built-in refused"}}));
  // Unchanged tables show that the clearing was rolled back together with the failed update.
  EXPECT_EQ(tariff_state(), state);
  EXPECT_EQ(item(other.at("id")).at("is_default"), true);
}

TEST_F(TariffWrites, UnknownIdIsNotFoundAndLoggedAsTheWorkFailure) {
  LogCapture logs("info");
  // A valid input in all but its id, so it passes the argument checks and fails in the work
  // itself.
  const auto ghost = update_input(create(), {{"id", 999}});
  auto r = call("update_tariff", {{"input", ghost}});
  EXPECT_EQ(r.value, (nlohmann::json{{"NotFound", "tariff not found: 999"}}));
  auto failed = logs.with_message("update_tariff failed");
  ASSERT_EQ(failed.size(), 1u);
  // The log spells out the kind of error in words, while the reply uses it as a key.
  EXPECT_EQ(failed[0].field("error"), "Not found: tariff not found: 999");
  // A refused argument is answered without the failed event.
  call("update_tariff", {{"input", update_input(create({{"label", "Bilan"}}), {{"label", ""}})}});
  // The count is still one, so the empty label above added no failed event.
  EXPECT_EQ(logs.with_message("update_tariff failed").size(), 1u);
  EXPECT_TRUE(logs.with_message("update_tariff succeeded").empty());
}

TEST_F(TariffWrites, DeleteRemovesAnUnusedTariffWithItsHistoryOnly) {
  const auto unused = create({{"label", "Libre"}});
  const auto used = create({{"label", "Pris"}});
  // A cancelled session still counts as use and blocks the deletion.
  add_session(used.at("id"), {.status = "cancelled"});
  // Adds a second history row, so the deletion has more than the creation row to remove.
  ASSERT_TRUE(call("update_tariff", {{"input", update_input(unused, {{"amount", 70}})}}).ok);
  ASSERT_EQ(history_rows(unused.at("id")), 2);
  const std::string before = tariff_state();
  struct Row {
    std::int64_t id;
    nlohmann::json expected;
  };
  // Three different grounds for refusal: the built-in tariff, a used one, and an unknown id.
  const std::vector<Row> refused = {
      {built_in_id(), validation("[id] cannot delete default cancellation tariff")},
      {used.at("id"), validation("[id] cannot delete a tariff that has already been used in a session")},
      {999, {{"NotFound", "tariff not found: 999"}}},
  };
  for (const auto& row : refused) {
    EXPECT_EQ(call("delete_tariff", {{"id", row.id}}).value, row.expected) << row.id;
    // The dump was taken before the loop, so it also shows that no earlier refusal wrote anything.
    EXPECT_EQ(tariff_state(), before);
  }
  LogCapture logs("info");
  auto r = call("delete_tariff", {{"id", unused.at("id")}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_TRUE(r.value.is_null());
  EXPECT_TRUE(item(unused.at("id")).is_null());
  EXPECT_EQ(history_rows(unused.at("id")), 0);
  // The history of the other tariff must survive, so the deletion has to be limited to one tariff
  // id.
  EXPECT_EQ(history_rows(used.at("id")), 1);
  EXPECT_EQ(logs.with_message("delete_tariff succeeded").size(), 1u);
}

TEST_F(TariffWrites, LockedVaultAnswersFirst) {
  const auto t = create();
  state_->lock();
  const nlohmann::json unauthorized = {{"Unauthorized", "[require_unlocked_database] unauthorized"}};
  // The fixture reads through its own database handle, which still works after the state is
  // locked. That is how the tables can be compared here.
  const std::string state = tariff_state();
  struct Row {
    const char* name;
    nlohmann::json args;
  };
  // Some of these inputs would be refused in an unlocked vault as well: an empty label, an unknown
  // currency, an amount of 1e300. Answering Unauthorized for them shows that the lock is checked
  // before the input.
  const std::vector<Row> table = {
      {"list_tariffs", nlohmann::json::object()},
      {"create_tariff", {{"input", tariff_input({{"label", ""}, {"currency", "eur"}})}}},
      {"update_tariff", {{"input", update_input(t, {{"label", ""}})}}},
      {"delete_tariff", {{"id", t.at("id")}}},
      {"list_tariff_price_history", {{"tariffId", t.at("id")}}},
      {"count_unpaid_unbilled_sessions", {{"tariffId", t.at("id")}}},
      {"apply_tariff_amount_to_sessions", {{"tariffId", t.at("id")}, {"amount", 1e300}}},
      {"get_payment_methods", nlohmann::json::object()},
      {"set_payment_methods", {{"methods", nlohmann::json::array({"Espèces"})}}},
  };
  for (const auto& row : table) EXPECT_EQ(call(row.name, row.args).value, unauthorized) << row.name;
  EXPECT_EQ(tariff_state(), state);
}
