#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/database.h"
#include "domain/local_time.h"
#include "services/email/invoice_email.h"
#include "services/service_error.h"
#include "types/email.h"

// Invoice e-mail jobs: the in-memory registry the page polls, the delivery records left on the
// sessions, and the background job that widens a selection, generates missing invoices, cuts the
// sessions into e-mails and sends them one after the other with random pauses.
namespace tolvarek_desktop::services::email {

using tolvarek_types::EmailSendDeliveryEvent;
using tolvarek_types::EmailSendJobStatus;
using tolvarek_types::EmailSendSummary;

// Job id -> status, behind one lock held only for copies and short updates. Finished entries are
// kept for the page a day at most, and only the last 200 of them. Sessions of a running job are claimed by it, so a
// second job cannot e-mail them at the same time.
class EmailJobRegistry {
 public:
  // The steady clock the ages of finished jobs are measured on; a test ages jobs with its own.
  using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
  EmailJobRegistry() = default;
  explicit EmailJobRegistry(SteadyNow now) : now_(std::move(now)) {}

  // A new "running" entry with `total` = the number of ids; refused with "[session_ids]
  // session_already_in_email_job" when one of them belongs to a running job.
  Checked<void> create(const std::string& job_id, const std::vector<std::int64_t>& session_ids);
  // Further sessions of the running job (the selection once widened).
  void claim(const std::string& job_id, const std::vector<std::int64_t>& session_ids);
  // Changes the job's status under the lock; nothing when the job is unknown.
  void update(const std::string& job_id, const std::function<void(EmailSendJobStatus&)>& change);
  // Ends the job: its final status is set by `change`, and its sessions are released.
  void finish(const std::string& job_id, const std::function<void(EmailSendJobStatus&)>& change);

  std::optional<EmailSendJobStatus> find(const std::string& job_id) const;
  std::vector<EmailSendJobStatus> all() const;
  EmailSendSummary summary() const;
  // Until the job is no longer running (benchmarks and tests); false on time-out.
  bool wait_finished(const std::string& job_id, std::chrono::milliseconds timeout) const;
  // Takes over the finished jobs of `ended` (an earlier opening's), oldest first and as pruned;
  // its running jobs and its claims stay behind.
  void adopt_finished(const EmailJobRegistry& ended);

 private:
  struct Entry {
    EmailSendJobStatus status;
    std::set<std::int64_t> claimed;
    std::optional<std::chrono::steady_clock::time_point> finished_at;
  };
  // Drops the finished entries past the age or the count kept; under the lock.
  void prune_locked(std::chrono::steady_clock::time_point now);
  SteadyNow now_ = [] { return std::chrono::steady_clock::now(); };
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::unordered_map<std::string, Entry> jobs_;
  std::vector<std::string> order_;
};

inline constexpr std::size_t kKeptFinishedEmailJobs = 200;
inline constexpr std::chrono::hours kKeptFinishedEmailJobAge{24};

// One e-mail's event rows and session updates, all in one transaction.
Checked<void> persist_session_email_delivery_events(const db::Database& db,
                                                    const std::vector<std::int64_t>& session_ids,
                                                    const std::string& job_id, const std::string& delivery_status,
                                                    const std::optional<std::string>& recipient,
                                                    const std::optional<std::string>& error_message,
                                                    const std::string& sent_at, std::int64_t group_size);
// The same rows and updates on a connection, inside the caller's transaction.
void write_delivery_events(db::Connection& conn, const std::vector<std::int64_t>& session_ids,
                           const std::string& job_id, const std::string& delivery_status,
                           const std::optional<std::string>& recipient, const std::optional<std::string>& error_message,
                           const std::string& sent_at, std::int64_t group_size);

// What a job reaches through the application: the guarded vault, invoice generation ("final"),
// one e-mail read and built, then sent (both guarded too, `deliver` running its hook as
// `deliver_invoice_email` does), and the pause with its draw.
struct EmailJobDeps {
  std::function<Checked<db::Database>()> database;
  std::function<void(const std::vector<std::int64_t>&)> generate_invoices;
  std::function<Checked<PreparedInvoiceEmail>(const InvoiceEmailRequest&)> prepare;
  std::function<Checked<SendInvoiceEmailResult>(const PreparedInvoiceEmail&,
                                                const std::function<void()>& while_committing)>
      deliver;
  std::function<void(std::chrono::seconds)> sleep;
  std::function<std::chrono::seconds()> draw_pause;
  const domain::Clock* clock = &domain::system_clock();
  // True once the vault is about to be locked or restored: the job stops before its next e-mail,
  // and the e-mails left are not sent. Empty: never.
  std::function<bool()> stop_requested = {};
};

// The error of a job stopped by a lock or a restore of the vault.
inline constexpr const char* kEmailJobInterruptedText =
    "Envoi interrompu : le coffre a été verrouillé ou restauré. Les e-mails restants n'ont pas été envoyés.";

struct EmailJobRequest {
  std::vector<std::int64_t> session_ids;
  bool include_prior_unsent = false;
  bool auto_generate_missing = false;
  bool single_email_per_patient = false;
};

// 4 to 15 whole seconds, both included, from the cryptographic random source.
std::chrono::seconds draw_email_pause();

// The job body; its outcome is visible only in the registry and the vault. An e-mail is sent only
// once the previous one's mark is committed, and a mark that fails to commit ends the job. With no
// pause between two e-mails, the next one is read and built while the previous mark commits;
// after a pause it is read as the vault stands then.
void run_email_send_job(EmailJobRegistry& registry, const EmailJobDeps& deps, const std::string& job_id,
                        const EmailJobRequest& request);

// Checks and registers the job, then hands its body to `spawn` (a thread of the vault session in
// the application, which keeps `registry` alive until the body ends); answers the job id.
Checked<std::string> enqueue_send_invoice_email(EmailJobRegistry& registry, const EmailJobDeps& deps,
                                                const EmailJobRequest& request,
                                                const std::function<void(std::function<void()>)>& spawn);

}  // namespace tolvarek_desktop::services::email
