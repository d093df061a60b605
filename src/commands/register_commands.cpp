/*
 * Builds the table of commands by passing one registry through the registration function of each
 * command module. Every function adds its own names and handlers to the same object, which is then
 * returned by value to the caller. Nothing is dispatched here, and no handler runs while the table
 * is filled.
 */
#include "commands/dispatcher.h"
#include "commands/modules.h"

namespace tolvarek_desktop::commands {

// A new command module needs its register call here; without it, its handlers compile but are
// absent from this registry.
CommandRegistry build_command_registry() {
  CommandRegistry registry;
  register_app_settings_commands(registry);
  register_onboarding_commands(registry);
  register_diagnostics_commands(registry);
  register_support_commands(registry);
  register_locale_commands(registry);
  register_telemetry_commands(registry);
  register_startup_commands(registry);
  register_security_commands(registry);
  register_biometric_commands(registry);
  register_patient_commands(registry);
  register_search_commands(registry);
  register_sidecar_commands(registry);
  register_session_commands(registry);
  register_calendar_sync_commands(registry);
  register_calendar_export_commands(registry);
  register_tariff_commands(registry);
  register_payment_method_commands(registry);
  register_stats_commands(registry);
  register_session_note_commands(registry);
  register_concept_commands(registry);
  // CSV imports
  register_import_commands(registry);
  register_backup_commands(registry);
  // invoices
  register_invoice_settings_commands(registry);
  register_invoice_numbering_commands(registry);
  register_invoice_commands(registry);
  register_account_commands(registry);
  register_portal_commands(registry);
  // invoice e-mail
  register_email_commands(registry);
  return registry;
}

}  // namespace tolvarek_desktop::commands
