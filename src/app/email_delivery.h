#pragma once

#include "app/app_state.h"
#include "runtime/app_handle.h"
#include "services/email/entry.h"

namespace tolvarek_desktop {

// What the e-mail use cases reach through the application: the home folder, the invoice settings
// with the SMTP password in clear form.
services::email::EmailEnvironment email_environment(runtime::AppHandle& app, AppState& state);

// A job's links to the application: the vault guard, invoice generation in "final" mode, the
// guarded send, real pauses. The handle and the state outlive every job (they live as long as the
// process).
services::email::EmailJobDeps email_job_deps(runtime::AppHandle& app, AppState& state);

// Registers the job in the open vault session's registry and runs it on a thread of that session.
services::Checked<std::string> enqueue_send_invoice_email(runtime::AppHandle& app, AppState& state,
                                                          const services::email::EmailJobRequest& request);

}  // namespace tolvarek_desktop
