/*
 * Sends invoice e-mails as background jobs. enqueue_send_invoice_email registers a job, which
 * claims its sessions, and hands run_email_send_job to the caller's spawn function. The run widens
 * the session list, has missing invoices generated, groups sessions into batches, then prepares,
 * delivers and records one e-mail after another until the first failure. Progress goes through
 * EmailJobRegistry, whose single mutex guards the jobs and their order and whose condition
 * variable wakes waiters. Each way out of the run calls finish, which releases the claims.
 */
#include "services/email/email_jobs.h"

#include <algorithm>
#include <array>

#include "crypto/random.h"
#include "crypto/uuid.h"
#include "database/transaction.h"
#include "services/email/email_send_plan.h"
#include "services/email/email_templates.h"
#include "services/pooled_query.h"

namespace tolvarek_desktop::services::email {

namespace {

bool contains(const std::vector<std::int64_t>& list, std::int64_t id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Keeps the present order and adds only new ids: [3, 5] with [5, 8] becomes [3, 5, 8].
void append_missing(std::vector<std::int64_t>& list, const std::vector<std::int64_t>& more) {
  for (const auto id : more) {
    if (!contains(list, id)) list.push_back(id);
  }
}

// One e-mail to send. Each attachment stands for one session, so the number of attachments is also
// the group size stored with the delivery rows.
struct Batch {
  std::int64_t primary = 0;
  std::vector<InvoiceAttachmentSpec> attachments;
  std::optional<std::string> recipient;  // the primary session's patient address, for a failure's record

  std::vector<std::int64_t> session_ids() const {
    std::vector<std::int64_t> out;
    for (const auto& a : attachments) out.push_back(a.session_id);
    return out;
  }
};

// A blank address becomes null, so a failure's record holds NULL instead of an empty text.
std::optional<std::string> address_or_null(const std::string& email) {
  std::string trimmed = trim_space(email);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Widens the sending list with each patient's unsent and missing invoices of the month; the
// missing ones also go into `to_generate`. A plan that fails leaves the list as it is.
void expand_session_ids_from_plan(const EmailJobDeps& deps, const EmailJobRequest& request,
                                  std::vector<std::int64_t>& list, std::vector<std::int64_t>& to_generate) {
  // Computed once, from the list before widening; ids added in the loop do not bring in further
  // ones.
  auto plan = analyze_email_send_plan_for_sessions(deps.database, list);
  if (!plan) return;
  for (const auto& patient : plan.value().patients) {
    if (request.include_prior_unsent) append_missing(list, patient.prior_unsent_invoice_ids);
    if (request.auto_generate_missing) {
      for (const auto id : patient.prior_missing_invoice_ids) {
        // Two separate tests, because an id already chosen for sending may still need its invoice
        // generated.
        if (!contains(list, id)) list.push_back(id);
        if (!contains(to_generate, id)) to_generate.push_back(id);
      }
    }
  }
}

// The sessions of the list that are neither invoiced nor paid; none when anything fails.
std::vector<std::int64_t> collect_non_invoiced_session_ids(const EmailJobDeps& deps,
                                                           const std::vector<std::int64_t>& list) {
  auto db = deps.database();
  if (!db) return {};
  auto ids = with_connection<std::vector<std::int64_t>>(
      "collect_non_invoiced_session_ids", db.value(), [&](db::Connection& conn) -> Checked<std::vector<std::int64_t>> {
        std::vector<std::int64_t> out;
        // A NULL status reads as pending, so such a session counts as not invoiced.
        auto st = conn.prepare("SELECT COALESCE(billing_status, 'pending') FROM session WHERE id = ?1");
        for (const auto id : list) {
          // The statement is reused for each id, and SQLite refuses new bindings until a stepped
          // statement is reset.
          st.reset();
          st.bind(1, id);
          // One unknown session fails the whole look-up, and the caller then gets an empty list.
          if (!st.step()) return ServiceError::from_sql_error(db::SqlError::no_rows());
          const std::string status = st.column_text(0);
          if (status != "invoiced" && status != "paid") out.push_back(id);
        }
        return out;
      });
  return ids ? ids.value() : std::vector<std::int64_t>{};
}

// With single set, sessions of one patient share an e-mail, in order of first appearance: sessions
// 11, 12, 13 of patients A, B, A give {11, 13} and {12}. Otherwise each session gets its own. A
// session that can't be resolved fails the whole build, before anything is sent.
Checked<std::vector<Batch>> build_send_batches(const EmailJobDeps& deps, const std::vector<std::int64_t>& list,
                                               bool single) {
  auto db = deps.database();
  if (!db) return db.error();
  return with_connection<std::vector<Batch>>(
      "build_send_batches", db.value(), [&](db::Connection& conn) -> Checked<std::vector<Batch>> {
        std::vector<Batch> batches;
        std::unordered_map<std::int64_t, std::size_t> by_patient;
        auto patient_of = conn.prepare("SELECT patient_id FROM session WHERE id = ?1");
        for (const auto id : list) {
          std::size_t slot = batches.size();
          if (single) {
            patient_of.reset();
            patient_of.bind(1, id);
            if (!patient_of.step()) return ServiceError::from_sql_error(db::SqlError::no_rows());
            const std::int64_t patient = patient_of.column_int64(0);
            auto context = resolve_invoice_email_context(conn, id);
            if (!context) return context.error();
            // Stores the index the new batch is about to take. An index stays valid while the
            // vector grows, which a pointer to the batch would not.
            auto [it, fresh] = by_patient.try_emplace(patient, batches.size());
            if (fresh) batches.push_back({id, {}, address_or_null(context.value().patient_email)});
            slot = it->second;
            batches[slot].attachments.push_back({context.value().invoice_file_path, id});
          } else {
            auto context = resolve_invoice_email_context(conn, id);
            if (!context) return context.error();
            batches.push_back(
                {id, {{context.value().invoice_file_path, id}}, address_or_null(context.value().patient_email)});
          }
        }
        return batches;
      });
}

// Uniform in [0, bound) without modulo bias.
std::uint32_t uniform_below(std::uint32_t bound) {
  // Largest multiple of bound that fits, so each remainder is equally likely. For 12 it is
  // 4294967292, and the four values from there up are drawn again. The bound must not be 0.
  const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
  while (true) {
    std::array<unsigned char, 4> b{};
    crypto::random_bytes(b);
    const std::uint32_t v =
        (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    if (v < limit) return v % bound;
  }
}

}  // namespace

// The overlap test and the insertion happen under one lock, so two callers can't both claim a
// session. A refusal leaves the registry as it was.
Checked<void> EmailJobRegistry::create(const std::string& job_id, const std::vector<std::int64_t>& session_ids) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, entry] : jobs_) {
    if (entry.status.status != "running") continue;
    for (const auto sid : session_ids) {
      if (entry.claimed.count(sid) != 0)
        return ServiceError::validation_field("session_ids", "session_already_in_email_job");
    }
  }
  prune_locked(now_());
  Entry entry;
  entry.status.job_id = job_id;
  // Counts sessions for now; the run replaces it with the number of e-mails once they are grouped.
  entry.status.total = static_cast<std::uint32_t>(session_ids.size());
  entry.claimed.insert(session_ids.begin(), session_ids.end());
  jobs_.emplace(job_id, std::move(entry));
  order_.push_back(job_id);
  return {};
}

// Adds the sessions found by widening the list, so that a later create naming one of them is
// refused while this job runs.
void EmailJobRegistry::claim(const std::string& job_id, const std::vector<std::int64_t>& session_ids) {
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(job_id);
  if (it != jobs_.end()) it->second.claimed.insert(session_ids.begin(), session_ids.end());
}

// The change runs with the registry locked, so it must be short and must not call the registry.
// Waiters are notified after the unlock, so they don't wake only to block on the mutex.
void EmailJobRegistry::update(const std::string& job_id, const std::function<void(EmailSendJobStatus&)>& change) {
  {
    std::lock_guard lock(mutex_);
    const auto it = jobs_.find(job_id);
    if (it == jobs_.end()) return;
    change(it->second.status);
  }
  changed_.notify_all();
}

// The change must set a status other than "running": create and wait_finished go by that text, not
// by finished_at.
void EmailJobRegistry::finish(const std::string& job_id, const std::function<void(EmailSendJobStatus&)>& change) {
  {
    std::lock_guard lock(mutex_);
    const auto it = jobs_.find(job_id);
    if (it == jobs_.end()) return;
    change(it->second.status);
    it->second.claimed.clear();
    it->second.finished_at = now_();
  }
  changed_.notify_all();
}

// The caller must hold the mutex. Running jobs have no finished_at and are never removed.
void EmailJobRegistry::prune_locked(std::chrono::steady_clock::time_point now) {
  std::size_t finished = 0;
  for (const auto& [id, entry] : jobs_)
    if (entry.finished_at) ++finished;
  // Oldest first: order_ is the creation order.
  std::vector<std::string> kept;
  kept.reserve(order_.size());
  for (const auto& id : order_) {
    const auto it = jobs_.find(id);
    // Ids without a job are dropped from the order, which keeps it in step with the map.
    if (it == jobs_.end()) continue;
    const auto& done = it->second.finished_at;
    const bool too_old = done && now - *done > kKeptFinishedEmailJobAge;
    // The count falls with each removal, so only the surplus goes: with a limit of 2 and four
    // finished jobs, the two oldest are erased and the rest stay, unless too old.
    const bool too_many = done && finished > kKeptFinishedEmailJobs;
    if (too_old || too_many) {
      jobs_.erase(it);
      --finished;
      continue;
    }
    kept.push_back(id);
  }
  order_ = std::move(kept);
}

std::optional<EmailSendJobStatus> EmailJobRegistry::find(const std::string& job_id) const {
  std::lock_guard lock(mutex_);
  const auto it = jobs_.find(job_id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second.status;
}

std::vector<EmailSendJobStatus> EmailJobRegistry::all() const {
  std::lock_guard lock(mutex_);
  std::vector<EmailSendJobStatus> out;
  out.reserve(order_.size());
  // at() throws on an unknown id; this holds because create, adopt_finished and prune_locked
  // change the order and the map together under the lock.
  for (const auto& id : order_) out.push_back(jobs_.at(id).status);
  return out;
}

EmailSendSummary EmailJobRegistry::summary() const {
  std::lock_guard lock(mutex_);
  EmailSendSummary out;
  for (const auto& [id, entry] : jobs_) {
    ++out.total;
    const auto& s = entry.status.status;
    if (s == "running") ++out.running;
    else if (s == "completed") ++out.completed;
    else if (s == "failed") ++out.failed;
  }
  return out;
}

// True also for an unknown job, including one already pruned; false only when the time runs out
// with the job still running.
bool EmailJobRegistry::wait_finished(const std::string& job_id, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    const auto it = jobs_.find(job_id);
    return it == jobs_.end() || it->second.status.status != "running";
  });
}

// Copies the finished jobs and leaves running ones behind. The two locks are taken one after the
// other, never together, so registries adopting from each other can't deadlock.
void EmailJobRegistry::adopt_finished(const EmailJobRegistry& ended) {
  if (&ended == this) return;
  std::vector<std::pair<std::string, Entry>> taken;
  {
    std::lock_guard lock(ended.mutex_);
    for (const auto& id : ended.order_) {
      const auto it = ended.jobs_.find(id);
      if (it != ended.jobs_.end() && it->second.finished_at) taken.emplace_back(id, it->second);
    }
  }
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : taken) {
      entry.claimed.clear();
      // A job already known here keeps its own entry and place; only a newly inserted id joins the
      // order.
      if (jobs_.emplace(id, std::move(entry)).second) order_.push_back(id);
    }
    prune_locked(now_());
  }
  changed_.notify_all();
}

Checked<void> persist_session_email_delivery_events(const db::Database& db,
                                                    const std::vector<std::int64_t>& session_ids,
                                                    const std::string& job_id, const std::string& delivery_status,
                                                    const std::optional<std::string>& recipient,
                                                    const std::optional<std::string>& error_message,
                                                    const std::string& sent_at, std::int64_t group_size) {
  if (session_ids.empty()) return {};
  return with_connection<void>("persist_session_email_delivery_events", db, [&](db::Connection& conn) -> Checked<void> {
    // All of one e-mail's rows or none: a history never shows half an e-mail.
    db::Transaction tx(conn);
    write_delivery_events(conn, session_ids, job_id, delivery_status, recipient, error_message, sent_at, group_size);
    tx.commit();
    return {};
  });
}

// Opens no transaction itself, so the rows are all-or-nothing only within the caller's. That lets
// a send commit them together with its own session update.
void write_delivery_events(db::Connection& conn, const std::vector<std::int64_t>& session_ids,
                           const std::string& job_id, const std::string& delivery_status,
                           const std::optional<std::string>& recipient, const std::optional<std::string>& error_message,
                           const std::string& sent_at, std::int64_t group_size) {
  {
    auto insert = conn.prepare_kept(
        "INSERT INTO session_email_delivery_event (session_id, job_id, delivery_status, recipient, error_message, "
        "sent_at, delivery_group_size, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    auto failed = conn.prepare_kept("UPDATE session\nSET email_status = 'failed'\nWHERE id = ?1");
    // Without a recipient, COALESCE keeps the address already stored on the session.
    auto sent = conn.prepare_kept(
        "UPDATE session\nSET email_status = 'sent',\nemail_sent_at = ?1,\n"
        "email_recipient = COALESCE(?2, email_recipient)\nWHERE id = ?3");
    for (const auto id : session_ids) {
      insert.reset();
      insert.bind(1, id).bind(2, job_id).bind(3, delivery_status);
      if (recipient) insert.bind(4, *recipient);
      else insert.bind_null(4);
      if (error_message) insert.bind(5, *error_message);
      else insert.bind_null(5);
      insert.bind(6, sent_at).bind(7, group_size).bind(8, sent_at);
      insert.step();
      // An event row is inserted whatever the status, but the session changes only for these two.
      // "completed" is stored there as 'sent'; a failure leaves the earlier sending time and
      // address alone.
      if (delivery_status == "failed") {
        failed.reset();
        failed.bind(1, id);
        failed.step();
      } else if (delivery_status == "completed") {
        sent.reset();
        sent.bind(1, sent_at);
        if (recipient) sent.bind(2, *recipient);
        else sent.bind_null(2);
        sent.bind(3, id);
        sent.step();
      }
    }
  }
}

// uniform_below(12) gives 0 to 11, so the pause is 4 to 15 seconds.
std::chrono::seconds draw_email_pause() { return std::chrono::seconds(4 + uniform_below(12)); }

void run_email_send_job(EmailJobRegistry& registry, const EmailJobDeps& deps, const std::string& job_id,
                        const EmailJobRequest& request) {
  std::vector<std::int64_t> list = request.session_ids;
  std::vector<std::int64_t> to_generate;
  if (request.include_prior_unsent || request.auto_generate_missing) {
    expand_session_ids_from_plan(deps, request, list, to_generate);
    // Claimed before any invoice is generated or sent, so the added sessions are covered as well.
    registry.claim(job_id, list);
  }
  if (request.auto_generate_missing) {
    auto generate = collect_non_invoiced_session_ids(deps, list);
    append_missing(generate, to_generate);
    if (!generate.empty()) deps.generate_invoices(generate);
  }
  // Has to follow the generation, since it reads each session's invoice file path.
  auto batches = build_send_batches(deps, list, request.single_email_per_patient);
  if (!batches) {
    registry.finish(job_id, [&](EmailSendJobStatus& s) {
      s.status = "failed";
      s.error = batches.error().display();
    });
    return;
  }
  const std::vector<Batch>& all = batches.value();
  const std::size_t n = all.size();
  registry.update(job_id, [&](EmailSendJobStatus& s) { s.total = static_cast<std::uint32_t>(n); });
  // The delivery rows go with the session's update, one commit for both; a send that does not
  // write them (or whose rows failed) leaves them to the separate write below.
  std::vector<std::optional<std::string>> recorded_at(n);
  // The callback captures k by value because it runs after mail_of has returned. The rest it
  // refers to lives in this function, so a prepared e-mail must not outlive the run.
  const auto mail_of = [&](std::size_t k) {
    InvoiceEmailRequest mail{all[k].primary, all[k].attachments, std::nullopt, std::nullopt, std::nullopt};
    mail.record_delivery = [&, k](db::Connection& conn, const std::string& recipient) {
      const std::string at = rfc3339_utc(deps.clock->now());
      write_delivery_events(conn, all[k].session_ids(), job_id, "completed", recipient, std::nullopt, at,
                            static_cast<std::int64_t>(all[k].attachments.size()));
      recorded_at[k] = at;
    };
    return mail;
  };
  // The next e-mail, read and built while this one's mark committed.
  std::optional<Checked<PreparedInvoiceEmail>> next;
  std::uint32_t sent = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Tested only between e-mails: a delivery under way is completed, and those already sent stay
    // counted and recorded.
    if (deps.stop_requested && deps.stop_requested()) {
      registry.finish(job_id, [&](EmailSendJobStatus& s) {
        s.status = "failed";
        s.sent = sent;
        s.error = kEmailJobInterruptedText;
      });
      return;
    }
    const Batch& batch = all[i];
    const auto ids = batch.session_ids();
    const auto group = static_cast<std::int64_t>(ids.size());
    // Drawn before the delivery, because prepare_next has to know whether a pause follows. The
    // last e-mail has none.
    const std::chrono::seconds pause = i + 1 < n ? deps.draw_pause() : std::chrono::seconds(0);
    Checked<PreparedInvoiceEmail> prepared = next ? std::move(*next) : deps.prepare(mail_of(i));
    // A moved-from optional still holds a value; without the reset the next round would take the
    // spent e-mail.
    next.reset();
    // Reading the next e-mail meanwhile sees the same rows as after the commit: the mark changes only
    // this e-mail's sessions, and of what a send reads only their billing status, from invoiced to
    // paid, both of which it accepts. A pause would leave the vault time to change: then it waits.
    const auto prepare_next = [&] {
      // A failure to prepare is kept in next and reported at that e-mail's own turn, not against
      // the one being delivered.
      if (i + 1 < n && pause.count() == 0) next.emplace(deps.prepare(mail_of(i + 1)));
    };
    // A failed preparation becomes the result, so it takes the same path as a failed delivery.
    auto result =
        prepared ? deps.deliver(prepared.value(), prepare_next) : Checked<SendInvoiceEmailResult>(prepared.error());
    const std::optional<std::string>& recorded = recorded_at[i];
    // Reuses the time written with the rows, so the job's status and the history agree on the
    // instant.
    const std::string sent_at = result && recorded ? *recorded : rfc3339_utc(deps.clock->now());
    if (result) {
      ++sent;
      const std::string recipient = result.value().recipient;
      registry.update(job_id, [&](EmailSendJobStatus& s) {
        s.sent = sent;
        s.recipient = recipient;
        s.deliveries.push_back({ids, "completed", recipient, std::nullopt, sent_at});
      });
      // Runs only when the delivery left no rows. The outcome is ignored, because the e-mail has
      // gone out and the job goes on.
      if (!recorded) {
        if (auto db = deps.database()) {
          (void)persist_session_email_delivery_events(db.value(), ids, job_id, "completed", recipient, std::nullopt,
                                                      sent_at, group);
        }
      }
    } else {
      const std::string error = result.error().display();
      // The first failure ends the job; later batches are neither tried nor recorded. The sent
      // count stands from the last update.
      registry.finish(job_id, [&](EmailSendJobStatus& s) {
        s.status = "failed";
        s.error = error;
        s.deliveries.push_back({ids, "failed", batch.recipient, error, sent_at});
      });
      if (auto db = deps.database()) {
        (void)persist_session_email_delivery_events(db.value(), ids, job_id, "failed", batch.recipient, error, sent_at,
                                                    group);
      }
      return;
    }
    if (i + 1 < n) deps.sleep(pause);
  }
  registry.finish(job_id, [&](EmailSendJobStatus& s) {
    s.status = "completed";
    s.sent = sent;
  });
}

// The job is registered before the work is spawned, so the returned id can be looked up at once.
// The registry is captured by reference and must outlive that work; the other arguments are
// copied.
Checked<std::string> enqueue_send_invoice_email(EmailJobRegistry& registry, const EmailJobDeps& deps,
                                                const EmailJobRequest& request,
                                                const std::function<void(std::function<void()>)>& spawn) {
  if (request.session_ids.empty()) return ServiceError::validation_field("session_ids", "no_session_selected");
  const std::string job_id = crypto::random_uuid_v4();
  if (auto created = registry.create(job_id, request.session_ids); !created) return created.error();
  spawn([&registry, deps, job_id, request] { run_email_send_job(registry, deps, job_id, request); });
  return job_id;
}

}  // namespace tolvarek_desktop::services::email
