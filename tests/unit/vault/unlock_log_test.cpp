// What the unlock writes to the log: the events in their order, and never the password.
#include <gtest/gtest.h>

#include "services/search/sentence_model/model_provider.h"
#include "support/log_capture.h"
#include "vault_fixture.h"

using nlohmann::json;

namespace {

using UnlockLog = vault_test::VaultCommands;

// Puts each record's message and its fields, as key=value with the value dumped as JSON, into one
// string, so a single search covers field values as well as messages.
std::string all_text(const std::vector<tolvarek_test::LogCapture::Record>& records) {
  std::string out;
  for (const auto& r : records) {
    out += r.message + "\n";
    for (const auto& [k, v] : r.fields) out += k + "=" + v.dump() + "\n";
  }
  return out;
}

TEST_F(UnlockLog, EventsFollowTheFlowAndNoSecretIsLogged) {
  tolvarek_test::LogCapture logs("trace");
  create_vault("Pw-sekret-42");
  fails("unlock_database", {{"password", "Wrong-sekret-43"}}, "invalid master password");
  auto rejected = logs.with_message("unlock rejected");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].field("reason"), json("invalid_master_password"));
  // A wrong password is logged as a rejection with its reason, not as a failed command.
  EXPECT_TRUE(logs.with_message("unlock_database failed").empty());

  // Drops the records of the set-up and the refused attempt, so the order compared below begins
  // with the successful unlock and started[0] belongs to it.
  logs.clear();
  ok("unlock_database", {{"password", "Pw-sekret-42"}});
  std::vector<std::string> order;
  for (const auto& r : logs.records()) {
    // Other targets log during an unlock too; the exact comparison holds only for this one.
    if (r.target == "unlock") order.push_back(r.message);
  }
  // A build with a model source starts the embedding worker; one without says so and starts none.
  std::vector<std::string> embedding{"no model source in this build, embedding worker not started"};
  if (tolvarek_desktop::services::ai::model_source_configured())
    embedding = {"embedding worker started, RebuildAll enqueued", "embedding worker stored in app state"};
  std::vector<std::string> want{"unlock_database started", "unlock_database attempt started",
                                "unlock_database succeeded"};
  // The embedding events, one or two by build, come after the vault opens and before the search
  // worker starts.
  want.insert(want.end(), embedding.begin(), embedding.end());
  want.insert(want.end(), {"starting search index worker", "enqueuing search RebuildAll event",
                           "search index worker started, RebuildAll enqueued",
                           "search index worker stored in app state", "unlock_database succeeded",
                           "backup worker started", "crypto transport initialized", "calendar sync worker started"});
  EXPECT_EQ(order, want);
  auto started = logs.with_message("unlock_database started");
  auto succeeded = logs.with_message("unlock_database succeeded");
  // The message occurs twice in the expected order, third and again after the search worker is
  // stored; the second must share the request id of the start.
  ASSERT_EQ(succeeded.size(), 2u);
  EXPECT_EQ(succeeded[1].field("request_id"), started[0].field("request_id"));
  EXPECT_EQ(started[0].field("request_id").get<std::string>().size(), 36u);

  std::string text = all_text(logs.records());
  // Searching for the middle of the password also catches a partly logged one.
  EXPECT_EQ(text.find("sekret"), std::string::npos) << text;
}

}  // namespace
