/*
 * Pins down the table of commands and the registry of handlers built against it. The first tests
 * walk the table and compare names, argument keys, failure forms, owners and run modes with fixed
 * expectations, so a changed entry has to be changed here too. The later ones check the link
 * between the two: a handler can be registered only under a name the table holds and marks as
 * asynchronous. Lookup works on the exact name in both places.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/command_catalog.h"
#include "commands/dispatcher.h"

using namespace tolvarek_desktop::commands;

// The uniqueness and lookup checks run before the skip, so they cover the application's own
// additions as well. The counts that follow concern the fixed list alone.
TEST(CommandCatalog, HasEveryCommandOnceWithItsFailureForm) {
  auto catalog = command_catalog();
  std::set<std::string_view> names;
  std::map<FailureForm, int> forms;
  std::map<Owner, int> owners;
  std::size_t fixed = 0;
  for (const auto& spec : catalog) {
    EXPECT_TRUE(names.insert(spec.name).second) << "duplicate " << spec.name;
    // Compares addresses, not contents: the lookup must return the very entry of the table that is
    // being walked.
    EXPECT_EQ(find_command_spec(spec.name), &spec);
    if (spec.ours) continue;  // the application's own additions are not part of the fixed list
    ++fixed;
    // The cast matters because std::islower is undefined for a negative value, which a plain char
    // can hold.
    for (char c : spec.name) EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || c == '_') << spec.name;
    for (auto key : spec.args) {
      EXPECT_FALSE(key.empty()) << spec.name;
      EXPECT_EQ(key.find('_'), std::string_view::npos) << spec.name << ": keys are camelCase";
    }
    ++forms[spec.failure];
    ++owners[spec.owner];
  }
  // The three failure forms add up to this total, 92 + 64 + 2 = 158, and so do the owners' counts
  // below. Adding or moving a fixed command means changing all the figures it touches.
  ASSERT_EQ(fixed, 158u);
  EXPECT_EQ(forms[FailureForm::Object], 92);
  EXPECT_EQ(forms[FailureForm::Text], 64);
  EXPECT_EQ(forms[FailureForm::None], 2);
  const std::map<Owner, int> expected_owners = {
      {Owner::App, 13},     {Owner::Vault, 16},          {Owner::Patients, 10}, {Owner::Sessions, 20},
      {Owner::Tariffs, 20}, {Owner::InvoiceSettings, 6}, {Owner::Invoices, 10}, {Owner::Email, 9},
      {Owner::Account, 8},  {Owner::Portal, 7},          {Owner::Backup, 17},   {Owner::Calendar, 9},
      {Owner::Imports, 5},  {Owner::Search, 8}};
  // Comparing whole maps also catches an owner that has commands but is not listed above.
  EXPECT_EQ(owners, expected_owners);
}

TEST(CommandCatalog, OnlyTheTwoFixedAnswersRunSynchronously) {
  std::vector<std::string_view> sync;
  for (const auto& spec : command_catalog()) {
    if (spec.runs == RunMode::Sync) sync.push_back(spec.name);
    // Checked in both directions: a synchronous command has no failure form, and a command without
    // a failure form is synchronous.
    EXPECT_EQ(spec.runs == RunMode::Sync, spec.failure == FailureForm::None) << spec.name;
  }
  // The vector keeps the order of the table, so swapping the two entries would fail too.
  EXPECT_EQ(sync, (std::vector<std::string_view>{"auto_update_enabled", "get_ai_mode"}));
}

TEST(CommandCatalog, ReadingOrderOfKeys) {
  struct Row {
    std::string_view name;
    std::vector<std::string_view> args;
    FailureForm failure;
  };
  // A sample covering all three failure forms, from no argument to six. The keys are compared as
  // vectors, so their order counts as much as their spelling.
  const std::vector<Row> table = {
      {"change_master_password", {"currentPassword", "newPassword"}, FailureForm::Text},
      {"get_revenue_buckets",
       {"dateFrom", "dateTo", "granularity", "comparisonFrom", "comparisonTo"},
       FailureForm::Object},
      {"save_invoice_pdf",
       {"sessionId", "pdfBytes", "invoiceNumber", "outputDir", "baseFilename", "mode"},
       FailureForm::Object},
      {"preview_email_send_for_patient",
       {"sessionIds", "patientId", "includePriorUnsent", "autoGenerateMissing", "sendMode"},
       FailureForm::Object},
      {"upload_portal_invoice",
       {"patientId", "pdfPath", "invoiceRef", "amountMinor", "currency", "sessionDate"},
       FailureForm::Object},
      {"get_concept_mentions", {"patientId", "conceptId", "limit"}, FailureForm::Text},
      {"set_backup_config", {"autoEnabled", "intervalHours", "cloudAutoEnabled"}, FailureForm::Object},
      {"sidecar_request_streaming", {"name", "request", "timeoutMs"}, FailureForm::Text},
      {"get_patient", {"id"}, FailureForm::Object},
      {"set_app_setting", {"key", "value"}, FailureForm::Object},
      {"lock_database", {}, FailureForm::Text},
      {"get_ai_mode", {}, FailureForm::None},
  };
  for (const auto& row : table) {
    const CommandSpec* spec = find_command_spec(row.name);
    ASSERT_NE(spec, nullptr) << row.name;
    EXPECT_EQ(spec->args, row.args) << row.name;
    EXPECT_EQ(spec->failure, row.failure) << row.name;
  }
  // Lookup is exact.
  for (const char* name : {"Get_patient", "get_patient ", "seed_database", "dev_truncate_database", ""}) {
    EXPECT_EQ(find_command_spec(name), nullptr) << name;
  }
}

// Goes from the registry to the table, not the other way: a table command without a handler does
// not fail here.
TEST(CommandCatalog, RegisteredHandlersAreTableCommandsAnsweredAsync) {
  CommandRegistry registry = build_command_registry();
  for (const auto& name : registry.names()) {
    const CommandSpec* spec = find_command_spec(name);
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_EQ(spec->runs, RunMode::Async) << name << " is answered by the dispatcher itself";
  }
}

// The first two names are not in the table. The next two are, but they run synchronously and are
// refused as well. A refused add must leave nothing behind, hence the size of zero.
TEST(CommandCatalog, RegistryRefusesNamesOutsideTheTable) {
  CommandRegistry registry;
  auto handler = [](CommandContext&) { return CommandReply::success(nullptr); };
  EXPECT_THROW(registry.add("seed_database", handler), std::invalid_argument);
  EXPECT_THROW(registry.add("Get_patient", handler), std::invalid_argument);
  EXPECT_THROW(registry.add("get_ai_mode", handler), std::invalid_argument);
  EXPECT_THROW(registry.add("auto_update_enabled", handler), std::invalid_argument);
  EXPECT_EQ(registry.size(), 0u);
  // Adding the same name again is accepted and leaves a single entry.
  registry.add("get_patient", handler);
  registry.add("get_patient", handler);
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_NE(registry.find("get_patient"), nullptr);
  EXPECT_EQ(registry.find("get_patient "), nullptr);
}
