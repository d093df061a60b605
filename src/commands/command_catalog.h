#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace tolvarek_desktop::commands {

enum class RunMode { Sync, Async };
// How a command fails: a CommandError object, a plain JSON string, or never.
enum class FailureForm { Object, Text, None };
// The subsystem a command belongs to: its handler lives in that subsystem's command module and
// calls that subsystem's entry (statistics and payment methods sit with the tariffs).
enum class Owner {
  App,
  Vault,
  Patients,
  Sessions,
  Tariffs,
  InvoiceSettings,
  Invoices,
  Email,
  Account,
  Portal,
  Backup,
  Calendar,
  Imports,
  Search,
};

struct CommandSpec {
  std::string_view name;
  std::vector<std::string_view> args;  // JSON keys, in reading order
  RunMode runs;
  FailureForm failure;
  Owner owner;
  // The level of the dispatcher's line for a call of it: information for what the practitioner
  // does, debug for the reads the page repeats.
  logging::Level level = logging::Level::Debug;
  // A command of this application's own beyond the interface's fixed list.
  bool ours = false;
};

// All 156 command names of the application, registered or not.
std::span<const CommandSpec> command_catalog();
const CommandSpec* find_command_spec(std::string_view name);

}  // namespace tolvarek_desktop::commands
