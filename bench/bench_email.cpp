// Invoice e-mail over a vault of 2,000 patients and 50,000 sessions with invoice files, against
// the aiosmtpd listeners of tests/e2e/fake_smtp.py on 127.0.0.1 (started by the run). Figures and
// their floors, measured in the same run:
// - send_invoice_email end to end, per mode (STARTTLS, implicit TLS, none), against its floor: a
//   bare libcurl send of the same bytes (the message the send builds for that session) through
//   the same transport, plus the one durable commit a send must make, the same update of the same
//   row on a vault of its own on the same disk with synchronous FULL (goal: at most 1.15x);
//   BM_SendVsFloor times both in alternation within one benchmark and gives the ratio of their
//   medians, so that load and spacing between exchanges are the same for both (`send_ms` and
//   `ratio_send_only`: the bare send alone; BM_SessionEmailUpdate shows the cost of the product's
//   committed update of the session, alone, and BM_SendVsFloor times one in each iteration:
//   `commit_ms`);
// - analyze_email_send_plan of 10, 100 and 1,000 ids against the same statements run bare on one
//   connection (growth should be linear);
// - a job of 100 e-mails with zero pauses against the bare loop of the same 100 messages, each
//   send followed by the floor's durable commit (BM_JobVsLoop: both in alternation, ratio of
//   medians, and `commits_ms`, the product's 100 committed updates alone after them), and eight
//   such jobs at once (counter `failed`: e-mails lost to a pool time-out, must be 0);
// - get_email_send_jobs over 10, 100 and 1,000 finished jobs of 20 deliveries (cost per job).
// Seeded vaults are kept beside the executable (TOLVAREK_BENCH_DIR overrides).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "app/email_delivery.h"
#include "app/invoice_settings_access.h"
#include "app/vault_session.h"
#include "bench_vault_cache.h"
#include "commands/modules.h"
#include "crypto/uuid.h"
#include "runtime/thread_pool.h"
#include "services/email/email_jobs.h"
#include "services/email/email_send_plan.h"
#include "services/email/email_templates.h"
#include "services/email/mime_message.h"
#include "services/email/smtp_transport.h"
#include "services/invoice_settings/invoice_settings_file.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;
namespace email = services::email;
using nlohmann::json;

namespace {

constexpr int kPatients = 2000;
constexpr int kSessions = 50000;

class BenchApp : public tolvarek_bench::CacheDirApp {
 public:
  BenchApp(const fs::path& dir, fs::path home) : CacheDirApp(dir), home_(std::move(home)) {}
  std::optional<std::string> home_dir() const override { return home_.string(); }

 private:
  fs::path home_;
};

// The listeners, for the whole run.
struct Smtp {
  pid_t pid = -1;
  int in = -1;
  std::string ca, user, password;
  std::map<std::string, int> ports;
  explicit Smtp(const fs::path& dir) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) std::abort();
    const std::string script = std::string(TOLVAREK_SOURCE_DIR) + "/tests/e2e/fake_smtp.py";
    pid = ::fork();
    if (pid == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      std::freopen("/dev/null", "w", stderr);
      ::execl("/usr/bin/python3", "python3", script.c_str(), "--dir", dir.c_str(), "--discard",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in = to_child[1];
    FILE* out = ::fdopen(from_child[0], "r");
    char line[4096];
    if (out == nullptr || std::fgets(line, sizeof line, out) == nullptr) std::abort();
    const auto info = json::parse(line);
    ca = info["ca"];
    user = info["user"];
    password = info["password"];
    for (const auto& [k, v] : info["ports"].items()) ports[k] = v.get<int>();
  }
  ~Smtp() {
    ::close(in);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

struct World {
  fs::path dir = tolvarek_bench::make_cache_dir("bench-email-cache");
  db::Database db;
  BenchApp app;
  tolvarek_bench::VaultDispatch v;
  Smtp smtp;
  std::vector<std::int64_t> sessions;  // every session id, in patient order

  World()
      : db(tolvarek_bench::open_seeded_vault(dir / "vault", tolvarek_bench::filled_key(0x42),
                                             [this](const db::Database& h) { seed(h); })),
        app(dir / "vault", dir / "home"),
        v(tolvarek_bench::dispatch_over(
            dir / "vault", db,
            [](commands::CommandRegistry& r) {
              commands::register_invoice_settings_commands(r);
              commands::register_email_commands(r);
            },
            app)),
        smtp(dir / "smtp") {
    ::setenv("SSL_CERT_FILE", smtp.ca.c_str(), 1);
    auto c = db.connection();
    auto st = c->prepare("SELECT id FROM session ORDER BY patient_id, id");
    while (st.step()) sessions.push_back(st.column_int64(0));
  }

  void seed(const db::Database& h) {
    const fs::path home = dir / "home";
    auto c = h.connection();
    c->exec("BEGIN");
    auto p = c->prepare(
        "INSERT INTO patient (legacy_id, first_name, last_name, email, mutuelle_sessions, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, 0, 'now', 'now')");
    for (int i = 0; i < kPatients; ++i) {
      p.reset();
      p.bind(1, "patient-" + crypto::random_uuid_v4()).bind(2, "Pr\u00e9nom" + std::to_string(i));
      p.bind(3, "Nom" + std::to_string(i)).bind(4, "patient" + std::to_string(i) + "@example.org");
      p.step();
    }
    auto s = c->prepare(
        "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, "
        "payment_status, billing_status, invoice_number, invoice_file_path, currency, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, 45, 'in_person', 'follow_up', 'completed', 'unpaid', 'invoiced', ?4, ?5, 'EUR', "
        "'then', 'then')");
    for (int i = 0; i < kSessions; ++i) {
      const int patient = 1 + i % kPatients;
      const int month = 1 + (i / kPatients) % 12;
      const int day = 1 + (i / (kPatients * 12)) % 28;
      char date[32];
      std::snprintf(date, sizeof date, "2025-%02d-%02dT10h00", month, day);
      const std::string rel = "invoices/2025/" + std::to_string(month) + "/fact_" + std::to_string(i) + ".pdf";
      fs::create_directories((home / rel).parent_path());
      std::ofstream(home / rel) << "%PDF-1.4 invoice " << i << std::string(20000, 'x');
      s.reset();
      s.bind(1, "session-" + crypto::random_uuid_v4()).bind(2, std::int64_t{patient}).bind(3, std::string(date));
      s.bind(4, "FA-" + std::to_string(i)).bind(5, rel);
      s.step();
    }
    c->exec("COMMIT");
  }

  void use_mode(const std::string& listener) {
    tolvarek_types::InvoiceSettings s;
    s.smtp_host = "127.0.0.1";
    s.smtp_port = smtp.ports.at(listener);
    s.smtp_security = listener == "tls" ? "ssl_tls" : listener == "plain" ? "none" : "starttls";
    s.smtp_username = smtp.user;
    s.smtp_password = smtp.password;
    s.smtp_from_email = "Cabinet <cabinet@example.org>";
    auto written = services::invoice_settings::write_invoice_settings_encrypted(app, s, current_master_key(*v.state));
    if (!written) std::abort();
  }
};

World& world() {
  static World w;
  return w;
}

// The message send_invoice_email builds for `session` under the current settings (the same
// sender, recipient, subject, body and attachment; only its date and boundaries differ), for the
// floors to send the same bytes.
struct Wire {
  std::string from, to, bytes;
};
Wire product_wire(std::int64_t session) {
  auto& w = world();
  auto settings = read_invoice_settings_with_password(w.app, *w.v.state).value();
  auto c = w.db.connection();
  auto st = c->prepare(
      "SELECT p.first_name, p.last_name, p.email, s.date_start, s.invoice_file_path FROM session s "
      "INNER JOIN patient p ON p.id = s.patient_id WHERE s.id = ?1");
  st.bind(1, session);
  if (!st.step()) std::abort();
  const std::string first = st.column_text(0), last = st.column_text(1), date = st.column_text(3);
  const fs::path file = w.dir / "home" / st.column_text(4);
  const auto now = std::chrono::system_clock::now();
  const auto texts =
      email::render_invoice_email_texts({settings.email_subject_template_single, settings.email_body_template_single,
                                         first, last, email::trim_space(first + " " + last), "", date, 1},
                                        now);
  email::EmailMessage m;
  m.from = email::parse_mailbox(settings.smtp_from_email).value();
  m.to = email::parse_mailbox(st.column_text(2)).value();
  m.subject = texts.subject;
  m.body = email::build_email_body_part(texts.body, texts.body_is_html);
  std::ifstream in(file, std::ios::binary);
  m.attachments.push_back({file.filename().string(), std::string(std::istreambuf_iterator<char>(in), {})});
  return {m.from.address, m.to.address, email::render_message(m, now)};
}

double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

const char* kModes[] = {"starttls", "tls", "plain"};

// One committed update of a session like the one a send ends with (a durable write on the vault,
// on the pool as the send makes it), for the share of the send's figure that is the disk's.
void commit_like_a_send(std::int64_t session) {
  auto& w = world();
  runtime::run_blocking([&] {
    auto c = w.db.connection();
    auto st = c->prepare(
        "UPDATE session SET billing_status = 'paid', email_status = 'sent', email_sent_at = ?1, "
        "email_message_id = NULL, email_recipient = ?2 WHERE id = ?3");
    st.bind(1, std::string("2026-03-05T10:00:00+00:00")).bind(2, std::string("patient@example.org")).bind(3, session);
    st.step();
  });
}

// The floor's durable commit: the same update of the same row, on a vault of its own beside the
// product's (same disk, same SQLCipher, WAL) with synchronous FULL, on one connection kept open,
// nothing else around it.
struct FloorStore {
  db::Database db;
  db::Database::Lease conn;
  FloorStore()
      : db(tolvarek_bench::open_seeded_vault(world().dir / "floor-vault", tolvarek_bench::filled_key(0x46),
                                             [](const db::Database& h) {
                                               auto c = h.connection();
                                               c->exec(
                                                   "INSERT INTO patient (legacy_id, first_name, last_name, email, "
                                                   "mutuelle_sessions, created_at, updated_at) VALUES ('floor', "
                                                   "'P', 'N', 'patient@example.org', 0, 'now', 'now')");
                                               c->exec(
                                                   "INSERT INTO session (legacy_id, patient_id, date_start, "
                                                   "duration_min, modality, motive, status, payment_status, "
                                                   "billing_status, invoice_number, currency, created_at, "
                                                   "updated_at) VALUES ('floor', 1, '2025-01-01T10h00', 45, "
                                                   "'in_person', 'follow_up', 'completed', 'unpaid', 'invoiced', "
                                                   "'FA-0', 'EUR', 'then', 'then')");
                                             })),
        conn(db.connection()) {
    conn->exec("PRAGMA synchronous = FULL;");
  }
  void commit() {
    auto update = conn->prepare_kept(
        "UPDATE session SET billing_status = 'paid', email_status = 'sent', email_sent_at = ?1, "
        "email_message_id = NULL, email_recipient = ?2 WHERE id = 1");
    update.bind(1, std::string("2026-03-05T10:00:00+00:00")).bind(2, std::string("patient@example.org"));
    update.step();
  }
};

FloorStore& floor_store() {
  static FloorStore f;
  return f;
}

void BM_SendInvoiceEmail(benchmark::State& state) {
  auto& w = world();
  w.use_mode(kModes[state.range(0)]);
  const json args = {{"sessionId", w.sessions[7]}};
  for (auto _ : state) {
    auto r = w.v.dispatcher->run("send_invoice_email", args);
    if (!r.ok) state.SkipWithError(json(r.value).dump().c_str());
  }
  state.SetLabel(kModes[state.range(0)]);
}
BENCHMARK(BM_SendInvoiceEmail)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same message through the same transport, nothing else.
void BM_BareLibcurlSend(benchmark::State& state) {
  auto& w = world();
  w.use_mode(kModes[state.range(0)]);
  auto settings = read_invoice_settings_with_password(w.app, *w.v.state);
  auto mailer = email::build_smtp_mailer(settings.value());
  const Wire wire = product_wire(w.sessions[7]);
  for (auto _ : state) {
    auto out = mailer.value().send(wire.from, wire.to, wire.bytes);
    if (!out.ok) state.SkipWithError(out.error.c_str());
  }
  state.SetLabel(kModes[state.range(0)]);
}
BENCHMARK(BM_BareLibcurlSend)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both of the above in one benchmark: each iteration one send_invoice_email and one bare send of
// the same bytes, the order alternating, after a warm-up of both; counters are each one's median
// and the ratio of the medians.
void BM_SendVsFloor(benchmark::State& state) {
  auto& w = world();
  w.use_mode(kModes[state.range(0)]);
  auto settings = read_invoice_settings_with_password(w.app, *w.v.state);
  auto mailer = email::build_smtp_mailer(settings.value());
  const json args = {{"sessionId", w.sessions[7]}};
  const Wire wire = product_wire(w.sessions[7]);
  std::vector<double> product, floor;
  const auto one_product = [&](bool keep) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = w.v.dispatcher->run("send_invoice_email", args);
    if (keep) product.push_back(ms_since(t0));
    if (!r.ok) state.SkipWithError(json(r.value).dump().c_str());
  };
  std::vector<double> send_only;
  const auto one_floor = [&](bool keep) {
    const auto t0 = std::chrono::steady_clock::now();
    auto out = mailer.value().send(wire.from, wire.to, wire.bytes);
    const double sent = ms_since(t0);
    floor_store().commit();
    if (keep) {
      floor.push_back(ms_since(t0));
      send_only.push_back(sent);
    }
    if (!out.ok) state.SkipWithError(out.error.c_str());
  };
  for (int i = 0; i < 3; ++i) {
    one_product(false);
    one_floor(false);
  }
  std::vector<double> commit;
  bool product_first = true;
  for (auto _ : state) {
    if (product_first) {
      one_product(true);
      one_floor(true);
    } else {
      one_floor(true);
      one_product(true);
    }
    product_first = !product_first;
    const auto t0 = std::chrono::steady_clock::now();
    commit_like_a_send(w.sessions[8]);
    commit.push_back(ms_since(t0));
  }
  state.counters["product_ms"] = median_of(product);
  state.counters["floor_ms"] = median_of(floor);
  state.counters["ratio"] = median_of(product) / median_of(floor);
  // The floor's parts: the bare send alone, and the product against it alone.
  state.counters["send_ms"] = median_of(send_only);
  state.counters["ratio_send_only"] = median_of(product) / median_of(send_only);
  // The disk's flush varies with the machine's other writers more than anything else here: the
  // product's own committed update, alone, beside the others.
  state.counters["commit_ms"] = median_of(commit);
  state.SetLabel(kModes[state.range(0)]);
}
BENCHMARK(BM_SendVsFloor)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);

// What a send adds to the bare exchange beyond its reads: the final update of the session, alone
// (one committed write on the vault).
void BM_SessionEmailUpdate(benchmark::State& state) {
  auto& w = world();
  const auto id = w.sessions[7];
  for (auto _ : state) {
    auto c = w.db.connection();
    auto st = c->prepare(
        "UPDATE session SET billing_status = 'paid', email_status = 'sent', email_sent_at = ?1, "
        "email_message_id = NULL, email_recipient = ?2 WHERE id = ?3");
    st.bind(1, std::string("2026-03-05T10:00:00+00:00")).bind(2, std::string("patient7@example.org")).bind(3, id);
    st.step();
  }
}
BENCHMARK(BM_SessionEmailUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<std::int64_t> spread_ids(std::size_t n) {
  auto& w = world();
  std::vector<std::int64_t> ids;
  const std::size_t step = w.sessions.size() / n;
  for (std::size_t i = 0; i < n; ++i) ids.push_back(w.sessions[i * step]);
  return ids;
}

void BM_AnalyzePlan(benchmark::State& state) {
  auto& w = world();
  const json args = {{"sessionIds", spread_ids(static_cast<std::size_t>(state.range(0)))}};
  for (auto _ : state) {
    auto r = w.v.dispatcher->run("analyze_email_send_plan", args);
    if (!r.ok) state.SkipWithError("plan failed");
  }
  state.counters["per_id"] = benchmark::Counter(
      static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AnalyzePlan)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the plan's two statements per id and per patient, bare on one connection.
void BM_AnalyzePlanBare(benchmark::State& state) {
  auto& w = world();
  const auto ids = spread_ids(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto c = w.db.connection();
    auto row = c->prepare(
        "SELECT s.patient_id, TRIM(COALESCE(p.first_name, '') || ' ' || COALESCE(p.last_name, '')), s.date_start "
        "FROM session s INNER JOIN patient p ON p.id = s.patient_id WHERE s.id = ?1");
    auto month = c->prepare(
        "SELECT id, COALESCE(billing_status, 'pending'), COALESCE(email_status, 'pending') FROM session "
        "WHERE patient_id = ?1 AND substr(date_start, 1, 7) = substr(?2, 1, 7) AND status = 'completed' "
        "ORDER BY date_start ASC");
    std::int64_t sum = 0;
    for (const auto id : ids) {
      row.reset();
      row.bind(1, id);
      row.step();
      const auto patient = row.column_int64(0);
      const auto date = row.column_text(2);
      month.reset();
      month.bind(1, patient).bind(2, date);
      while (month.step()) sum += month.column_int64(0);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_AnalyzePlanBare)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

email::EmailJobDeps no_pause_deps() {
  auto& w = world();
  auto deps = email_job_deps(w.app, *w.v.state);
  deps.draw_pause = [] { return std::chrono::seconds(0); };
  deps.sleep = [](std::chrono::seconds) {};
  return deps;
}

void BM_Job100NoPause(benchmark::State& state) {
  auto& w = world();
  w.use_mode("plain");
  email::EmailJobRegistry registry;
  const std::vector<std::int64_t> ids(w.sessions.begin() + 100, w.sessions.begin() + 200);
  int n = 0;
  for (auto _ : state) {
    const std::string id = "bench-" + std::to_string(n++);
    (void)registry.create(id, ids);
    email::run_email_send_job(registry, no_pause_deps(), id, {ids, false, false, false});
    if (registry.find(id)->status != "completed") state.SkipWithError(registry.find(id)->error.value_or("?").c_str());
  }
}
BENCHMARK(BM_Job100NoPause)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The floor of a job: the same 100 messages, one after the other.
std::vector<Wire> job_wires(const std::vector<std::int64_t>& ids) {
  std::vector<Wire> wires;
  for (const auto id : ids) wires.push_back(product_wire(id));
  return wires;
}

void BM_BareSendLoop100(benchmark::State& state) {
  auto& w = world();
  w.use_mode("plain");
  auto settings = read_invoice_settings_with_password(w.app, *w.v.state);
  auto mailer = email::build_smtp_mailer(settings.value());
  const auto wires = job_wires({w.sessions.begin() + 100, w.sessions.begin() + 200});
  for (auto _ : state) {
    for (const auto& m : wires) (void)mailer.value().send(m.from, m.to, m.bytes);
  }
}
BENCHMARK(BM_BareSendLoop100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The job and its floor (each send followed by the durable commit) in alternation, as
// BM_SendVsFloor does for one e-mail.
void BM_JobVsLoop(benchmark::State& state) {
  auto& w = world();
  w.use_mode("plain");
  auto settings = read_invoice_settings_with_password(w.app, *w.v.state);
  auto mailer = email::build_smtp_mailer(settings.value());
  const std::vector<std::int64_t> ids(w.sessions.begin() + 100, w.sessions.begin() + 200);
  const auto wires = job_wires(ids);
  email::EmailJobRegistry registry;
  std::vector<double> job, loop;
  int n = 0;
  const auto one_job = [&] {
    const std::string id = "paired-" + std::to_string(n++);
    (void)registry.create(id, ids);
    const auto t0 = std::chrono::steady_clock::now();
    email::run_email_send_job(registry, no_pause_deps(), id, {ids, false, false, false});
    job.push_back(ms_since(t0));
    if (registry.find(id)->status != "completed") state.SkipWithError(registry.find(id)->error.value_or("?").c_str());
  };
  const auto one_loop = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& m : wires) {
      (void)mailer.value().send(m.from, m.to, m.bytes);
      floor_store().commit();
    }
    loop.push_back(ms_since(t0));
  };
  bool job_first = true;
  for (auto _ : state) {
    if (job_first) {
      one_job();
      one_loop();
    } else {
      one_loop();
      one_job();
    }
    job_first = !job_first;
  }
  state.counters["job_ms"] = median_of(job);
  state.counters["loop_ms"] = median_of(loop);
  state.counters["ratio"] = median_of(job) / median_of(loop);
  // As for one e-mail: the job's 100 durable commits alone, in the same run.
  std::vector<double> commits;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 100; ++k) commit_like_a_send(w.sessions[9]);
    commits.push_back(ms_since(t0));
  }
  state.counters["commits_ms"] = median_of(commits);
}
BENCHMARK(BM_JobVsLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// Eight jobs of 25 e-mails each at once over the pool of 8 connections.
void BM_EightJobsAtOnce(benchmark::State& state) {
  auto& w = world();
  w.use_mode("plain");
  email::EmailJobRegistry registry;
  int failed = 0;
  int n = 0;
  for (auto _ : state) {
    std::vector<std::thread> jobs;
    std::vector<std::string> names;
    for (int j = 0; j < 8; ++j) {
      const std::vector<std::int64_t> ids(w.sessions.begin() + 1000 + j * 25, w.sessions.begin() + 1000 + (j + 1) * 25);
      const std::string id = "eight-" + std::to_string(n++);
      (void)registry.create(id, ids);
      names.push_back(id);
      jobs.emplace_back([&registry, id, ids] { email::run_email_send_job(registry, no_pause_deps(), id, {ids}); });
    }
    for (auto& t : jobs) t.join();
    for (const auto& id : names) {
      if (registry.find(id)->status != "completed") ++failed;
    }
  }
  state.counters["failed"] = failed;
}
BENCHMARK(BM_EightJobsAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_GetEmailSendJobs(benchmark::State& state) {
  auto& w = world();
  auto& registry = *app::session_email_jobs(*w.v.state)->registry();
  const auto target = static_cast<std::size_t>(state.range(0));
  while (registry.all().size() < target) {
    const std::string id = crypto::random_uuid_v4();
    (void)registry.create(id, {});
    registry.finish(id, [&](email::EmailSendJobStatus& s) {
      s.status = "completed";
      for (int d = 0; d < 20; ++d) {
        s.deliveries.push_back({{w.sessions[static_cast<std::size_t>(d)]},
                                "completed",
                                std::string("patient@example.org"),
                                std::nullopt,
                                "2026-03-05T10:00:00.123+00:00"});
      }
      s.sent = s.total = 20;
    });
  }
  for (auto _ : state) {
    auto r = w.v.dispatcher->run("get_email_send_jobs", json::object());
    benchmark::DoNotOptimize(r);
  }
  state.counters["per_job"] = benchmark::Counter(
      static_cast<double>(target), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GetEmailSendJobs)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
