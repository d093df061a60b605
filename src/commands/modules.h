#pragma once

namespace tolvarek_desktop::commands {

class CommandRegistry;

// One registration function per command module.
void register_app_settings_commands(CommandRegistry& registry);    // get_app_setting, set_app_setting
void register_onboarding_commands(CommandRegistry& registry);      // get/mark/reset onboarding
void register_diagnostics_commands(CommandRegistry& registry);     // create/export diagnostics bundle
void register_support_commands(CommandRegistry& registry);         // open_support_page, open_support_email
void register_locale_commands(CommandRegistry& registry);          // set_app_locale
void register_telemetry_commands(CommandRegistry& registry);       // set_telemetry_consent
void register_startup_commands(CommandRegistry& registry);         // vault state, set-up, unlock, lock, reset
void register_security_commands(CommandRegistry& registry);        // password change, recovery code
void register_biometric_commands(CommandRegistry& registry);       // biometric unlock (unsupported here)
void register_patient_commands(CommandRegistry& registry);         // patient file, lists, timeline, billing summary
void register_search_commands(CommandRegistry& registry);          // search_patients, search_global
void register_sidecar_commands(CommandRegistry& registry);         // the six sidecar_* commands
void register_session_commands(CommandRegistry& registry);         // sessions: book, edit, list, delete, billing, bulk
void register_calendar_sync_commands(CommandRegistry& registry);   // external events, sync worker, conflicts
void register_tariff_commands(CommandRegistry& registry);          // catalogue, writes, history, re-pricing
void register_payment_method_commands(CommandRegistry& registry);  // get/set payment methods
void register_stats_commands(CommandRegistry& registry);           // dashboard, activity and financial statistics
void register_session_note_commands(CommandRegistry& registry);    // update_session_note
void register_concept_commands(CommandRegistry& registry);         // clinical concepts and their mentions
// calendar
void register_calendar_export_commands(CommandRegistry& registry);  // private feed status, switch, push
void register_account_commands(CommandRegistry& registry);          // online account: sign-in, profile, portal windows
void register_portal_commands(CommandRegistry& registry);  // patient portal: activation, appointments, sign-in link

// CSV imports
void register_import_commands(CommandRegistry& registry);  // Doctolib and bank-transaction scans and imports
void register_backup_commands(CommandRegistry& registry);  // backups: create, restore, schedule, registry

// invoices
void register_invoice_settings_commands(CommandRegistry& registry);   // settings, folder picker, identity
void register_invoice_numbering_commands(CommandRegistry& registry);  // numbering scheme, duplicates
void register_invoice_commands(CommandRegistry& registry);            // render data, PDFs, opening, fonts, clean-up

// invoice e-mail
void register_email_commands(CommandRegistry& registry);  // send plan, preview, jobs, immediate send, SMTP test
}  // namespace tolvarek_desktop::commands
