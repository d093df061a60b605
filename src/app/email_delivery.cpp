#include "app/email_delivery.h"

#include <thread>

#include "app/invoice_runs.h"
#include "app/invoice_settings_access.h"

namespace tolvarek_desktop {

namespace email = services::email;

email::EmailEnvironment email_environment(runtime::AppHandle& app, AppState& state) {
  email::EmailEnvironment env;
  env.home_dir = [&app] { return app.home_dir(); };
  env.read_settings = [&app, &state] { return get_invoice_settings_internal(app, state); };
  return env;
}

email::EmailJobDeps email_job_deps(runtime::AppHandle& app, AppState& state) {
  email::EmailJobDeps deps;
  deps.database = [&state] { return require_unlocked_database(state); };
  deps.generate_invoices = [&app, &state](const std::vector<std::int64_t>& ids) {
    // Sessions left without an invoice fail later, at their send.
    (void)run_generate_invoices(app, state, ids, true);
  };
  deps.send = [&app,
               &state](const email::InvoiceEmailRequest& request) -> services::Checked<email::SendInvoiceEmailResult> {
    auto db = require_unlocked_database(state);
    if (!db) return db.error();
    return email::send_invoice_email_with_attachments(db.value(), email_environment(app, state), request);
  };
  deps.sleep = [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); };
  deps.draw_pause = email::draw_email_pause;
  return deps;
}

services::Checked<std::string> enqueue_send_invoice_email(runtime::AppHandle& app, AppState& state,
                                                          const email::EmailJobRequest& request) {
  return email::enqueue_send_invoice_email(email::email_send_jobs(), email_job_deps(app, state), request,
                                           [](std::function<void()> job) { std::thread(std::move(job)).detach(); });
}

}  // namespace tolvarek_desktop
