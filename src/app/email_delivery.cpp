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

email::EmailEnvironment email_environment(runtime::AppHandle& app, email::DatabaseSource vault) {
  email::EmailEnvironment env;
  env.home_dir = [&app] { return app.home_dir(); };
  env.read_settings = [&app, vault = std::move(vault)]() -> services::TextResult<tolvarek_types::InvoiceSettings> {
    auto db = vault();
    // Locked: the settings as a locked vault reads them, without the SMTP password.
    if (!db) return services::invoice_settings::read_invoice_settings_decrypted(app, std::nullopt);
    return read_invoice_settings_with_password(app, db.value());
  };
  return env;
}

namespace {

// The links of one job to the vault, all through `lease` (none: the vault was locked or closing
// when the job started, and every step answers the guard's refusal). The lock waits for the job,
// so what it writes at the end of an e-mail (its "sent" mark) goes through the same lease.
email::EmailJobDeps job_deps_on(runtime::AppHandle& app, AppState& state, std::shared_ptr<const VaultLease> lease) {
  email::EmailJobDeps deps;
  const email::DatabaseSource vault = [lease]() -> services::Checked<db::Database> {
    if (!lease) return services::ServiceError::unauthorized_op("require_unlocked_database");
    return lease->db;
  };
  deps.database = vault;
  deps.generate_invoices = [&app, &state, lease](const std::vector<std::int64_t>& ids) {
    // Sessions left without an invoice fail later, at their send.
    if (lease) (void)run_generate_invoices(app, state, *lease, ids, true);
  };
  deps.prepare = [&app,
                  vault](const email::InvoiceEmailRequest& request) -> services::Checked<email::PreparedInvoiceEmail> {
    auto db = vault();
    if (!db) return db.error();
    return email::prepare_invoice_email(db.value(), email_environment(app, vault), request);
  };
  deps.deliver =
      [&app, vault](const email::PreparedInvoiceEmail& mail,
                    const std::function<void()>& while_committing) -> services::Checked<email::SendInvoiceEmailResult> {
    auto db = vault();
    if (!db) return db.error();
    return email::deliver_invoice_email(db.value(), email_environment(app, vault), mail, while_committing);
  };
  if (lease) {
    deps.sleep = [lease](std::chrono::seconds pause) { (void)lease->lease.wait_for_stop(pause); };
    deps.stop_requested = [lease] { return lease->lease.stop_requested(); };
  } else {
    deps.sleep = [](std::chrono::seconds pause) { std::this_thread::sleep_for(pause); };
  }
  deps.draw_pause = email::draw_email_pause;
  return deps;
}

std::shared_ptr<const VaultLease> shared_lease(AppState& state) {
  auto leased = try_lease_vault(state);
  if (!leased) return nullptr;
  return std::make_shared<const VaultLease>(std::move(*leased));
}

}  // namespace

email::EmailJobDeps email_job_deps(runtime::AppHandle& app, AppState& state) {
  return job_deps_on(app, state, shared_lease(state));
}

services::Checked<std::string> enqueue_send_invoice_email(runtime::AppHandle& app, AppState& state,
                                                          const email::EmailJobRequest& request) {
  // The job holds the vault from its start to its end, so a lock or a restore waits for it; it
  // stops before its next e-mail (its pauses wake up) once one of them is waiting.
  auto leased = lease_unlocked_vault(state);
  if (!leased) return leased.error();
  auto lease = std::make_shared<const VaultLease>(std::move(leased.value()));
  email::EmailJobDeps deps = job_deps_on(app, state, lease);
  // A job is a worker of the session it leased: the lock and the restore await its thread.
  auto jobs = lease->session->email_jobs;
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
