#include "app/email_delivery.h"

#include "app/invoice_runs.h"
#include "app/invoice_settings_access.h"
#include "app/vault_session.h"
#include "crypto/secure_buffer.h"

namespace tolvarek_desktop::app {

namespace email = services::email;

email::EmailEnvironment email_environment(runtime::AppHandle& app, AppState& state) {
  email::EmailEnvironment env;
  env.home_dir = [&app] { return app.home_dir(); };
  env.read_settings = [&app, &state] { return read_invoice_settings_with_password(app, state); };
  return env;
}

email::EmailJobDeps email_job_deps(runtime::AppHandle& app, AppState& state) {
  email::EmailJobDeps deps;
  deps.database = [&state] { return require_unlocked_database(state); };
  deps.generate_invoices = [&app, &state](const std::vector<std::int64_t>& ids) {
    // Sessions left without an invoice fail later, at their send.
    (void)run_generate_invoices(app, state, ids, true);
  };
  deps.prepare = [&app,
                  &state](const email::InvoiceEmailRequest& request) -> services::Checked<email::PreparedInvoiceEmail> {
    auto db = require_unlocked_database(state);
    if (!db) return db.error();
    return email::prepare_invoice_email(db.value(), email_environment(app, state), request);
  };
  deps.deliver = [&app, &state](const email::PreparedInvoiceEmail& mail, const std::function<void()>& while_committing)
      -> services::Checked<email::SendInvoiceEmailResult> {
    auto db = require_unlocked_database(state);
    if (!db) return db.error();
    return email::deliver_invoice_email(db.value(), email_environment(app, state), mail, while_committing);
  };
  deps.sleep = [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); };
  deps.draw_pause = email::draw_email_pause;
  return deps;
}

services::Checked<std::string> enqueue_send_invoice_email(runtime::AppHandle& app, AppState& state,
                                                          const email::EmailJobRequest& request) {
  // The job holds the vault from its start to its end, so a lock or a restore waits for it; it
  // stops before its next e-mail (its pauses wake up) once one of them is waiting.
  auto leased = lease_unlocked_vault(state);
  if (!leased) return leased.error();
  auto lease = std::make_shared<VaultLease>(std::move(leased.value()));
  email::EmailJobDeps deps = email_job_deps(app, state);
  deps.database = [lease]() -> services::Checked<db::Database> { return lease->db; };
  deps.prepare = [&app, &state,
                  lease](const email::InvoiceEmailRequest& mail) -> services::Checked<email::PreparedInvoiceEmail> {
    return email::prepare_invoice_email(lease->db, email_environment(app, state), mail);
  };
  deps.deliver =
      [&app, &state, lease](
          const email::PreparedInvoiceEmail& mail,
          const std::function<void()>& while_committing) -> services::Checked<email::SendInvoiceEmailResult> {
    return email::deliver_invoice_email(lease->db, email_environment(app, state), mail, while_committing);
  };
  deps.sleep = [lease](std::chrono::seconds pause) { (void)lease->lease.wait_for_stop(pause); };
  deps.stop_requested = [lease] { return lease->lease.stop_requested(); };
  // A job is a worker of the open vault's session: the lock and the restore await its thread.
  auto jobs = app::session_email_jobs(state);
  if (!jobs) return services::ServiceError::unauthorized_op("require_unlocked_database");
  const auto registry = jobs->registry();
  return email::enqueue_send_invoice_email(*registry, deps, request, [&jobs, registry](std::function<void()> job) {
    jobs->spawn([registry, job = std::move(job)] { job(); });
  });
}

services::Checked<tolvarek_types::SmtpTestConnectionResult> test_smtp_connection(
    runtime::AppHandle& app, AppState& state, std::optional<tolvarek_types::InvoiceSettings> typed) {
  auto settings = read_invoice_settings_with_password(app, state);
  if (!settings) {
    if (typed) crypto::secure_wipe(typed->smtp_password);
    return services::ServiceError::internal_op("get_invoice_settings", settings.error());
  }
  if (typed) email::apply_typed_smtp_account(settings.value(), *typed);
  if (auto configured = email::check_smtp_configured(settings.value()); !configured) return configured.error();
  auto mailer = email::build_smtp_mailer(settings.value());
  if (!mailer) return mailer.error();
  const auto outcome = mailer.value().test_session();
  if (!outcome.ok) return services::ServiceError::internal_op("smtp_test_connection", outcome.error);
  return tolvarek_types::SmtpTestConnectionResult{"ok", "smtp connection tested via direct transport"};
}

}  // namespace tolvarek_desktop::app
