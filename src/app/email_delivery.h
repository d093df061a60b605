#pragma once

#include <optional>

#include "app/app_state.h"
#include "runtime/app_handle.h"
#include "services/email/entry.h"
#include "types/email.h"
#include "types/invoice.h"

namespace tolvarek_desktop::app {

// What the e-mail use cases reach through the application: the home folder, the invoice settings
// with the SMTP password in clear form.
services::email::EmailEnvironment email_environment(runtime::AppHandle& app, AppState& state);

// The same for a holder of the vault: the settings are read with the key of `vault`'s pool (a
// lease's), so a lock waiting for the holder does not take the SMTP password from under it.
services::email::EmailEnvironment email_environment(runtime::AppHandle& app, services::email::DatabaseSource vault);

// A job's links to the application, all on one lease of the open vault taken here and held as long
// as the links (or a copy) live: the vault, invoice generation in "final" mode, the send, pauses
// that a waiting lock cuts short. The handle and the state outlive every job (they live as long as
// the process).
services::email::EmailJobDeps email_job_deps(runtime::AppHandle& app, AppState& state);

// Registers the job in the open vault session's registry and runs it on a thread of that session.
services::Checked<std::string> enqueue_send_invoice_email(runtime::AppHandle& app, AppState& state,
                                                          const services::email::EmailJobRequest& request);

// Opens an SMTP session with the saved account, or with `typed` (the form's account, saved or not)
// laid over it, and closes it: {"status": "ok", ...}, or why the account cannot be reached. The
// typed password is wiped either way.
services::Checked<tolvarek_types::SmtpTestConnectionResult> test_smtp_connection(
    runtime::AppHandle& app, AppState& state, std::optional<tolvarek_types::InvoiceSettings> typed);

}  // namespace tolvarek_desktop::app

// The commands, the benchmarks and the tests name these as `tolvarek_desktop::…`: kept visible there.
namespace tolvarek_desktop {
using app::email_environment;
using app::email_job_deps;
using app::enqueue_send_invoice_email;
using app::test_smtp_connection;
}  // namespace tolvarek_desktop
