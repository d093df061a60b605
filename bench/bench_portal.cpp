// Portal deposits over a seeded vault and an HTTPS server on 127.0.0.1 (certificate made by the
// openssl command-line tool for this run).
// - BM_PreviewDeposit/N and BM_ListUndeposited/N: vaults of N sessions (25 per patient, each with
//   an invoice file); the preview reads all N ids, the undeposited list one patient's sessions.
//   Compare the times across N: the preview should grow no faster than N.
// - BM_BareUploads is the floor: 50 multipart POSTs of the same 10 MiB document with one libcurl
//   handle. BM_BulkDeposit50x10MiB deposits 50 invoices of that size through the bulk command's
//   service. Compare bytes_per_second; `peak_extra_mib` is the growth of the process's peak
//   resident size during the run.
#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <httplib.h>
#include "bench_pki.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_vault_cache.h"
#include "database/transaction.h"
#include "services/account/auth_http_setup.h"
#include "services/account/local_config.h"
#include "services/auth_http/authed_http_client.h"
#include "services/portal/portal_deposit.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;

namespace {

// BM_BareUploads and BM_BulkDeposit50x10MiB both move 50 x 10,485,760 = 524,288,000 bytes per
// iteration, and both derive their byte counters from these two constants, so their rates stay
// comparable.
constexpr std::size_t kDocumentBytes = 10 * 1024 * 1024;
constexpr int kBulkInvoices = 50;

// Gives the services a home directory inside the benchmark's own directory. BM_BulkDeposit50x10MiB
// puts the document there, at the relative path that seed() writes into each session.
class HomeApp final : public tolvarek_bench::CacheDirApp {
 public:
  // `dir` is copied into the base, not moved, because `home_` is computed from the same parameter
  // afterwards.
  explicit HomeApp(fs::path dir) : CacheDirApp(dir), home_((dir / "home").string()) {}
  std::optional<std::string> home_dir() const override { return home_; }

 private:
  std::string home_;
};

// Patients of 25 sessions each; every session invoiced with its own number and the shared document.
void seed(db::Database& handle, int sessions) {
  auto conn = handle.connection();
  // One transaction for all rows: without it SQLite would commit each insert on its own, which
  // dominates the set-up at 50,000 sessions.
  db::Transaction tx(*conn);
  auto patient = conn->prepare(
      "INSERT INTO patient (legacy_id, first_name, last_name, email, mutuelle_sessions, created_at, updated_at) "
      "VALUES (?1, 'Zoé', 'Arnaud', 'z@example.fr', 0, '2024-01-15T09:30:00+00:00', 'now')");
  auto session = conn->prepare(
      "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, payment_status, "
      "billing_status, invoice_number, invoice_file_path, billed_amount_minor, currency, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, 50, 'in_person', 'follow_up', 'completed', 'unpaid', 'invoiced', ?4, "
      "'invoices/2026/03/doc.pdf', 6000, 'EUR', 'then', 'then')");
  std::int64_t patient_id = 0;
  for (int i = 0; i < sessions; ++i) {
    // Sessions 0-24 go to the first patient, 25-49 to the second, and so on; 1,000 sessions make
    // 40 patients. A count that is not a multiple of 25 leaves the last patient short, and
    // BM_ListUndeposited expects exactly 25.
    if (i % 25 == 0) {
      const std::string legacy = "patient-" + std::to_string(i);
      patient.reset();
      patient.bind(1, std::string_view(legacy));
      patient.step();
      // Read before the session insert below, which changes the connection's last row id.
      patient_id = conn->last_insert_rowid();
    }
    const std::string legacy = "session-" + std::to_string(i);
    const std::string number = "FA-" + std::to_string(i);
    char start[32];
    // Days stay within 1-28, so the date exists in each month; the month moves on after 28
    // sessions and wraps after 336. For i = 30 this gives 2026-02-03T10h00.
    std::snprintf(start, sizeof start, "2026-%02d-%02dT10h00", 1 + (i / 28) % 12, 1 + i % 28);
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    session.reset();
    session.bind(1, std::string_view(legacy)).bind(2, patient_id).bind(3, std::string_view(start));
    session.bind(4, std::string_view(number));
    session.step();
  }
  tx.commit();
}

// The directory name carries the session count, so vaults of different sizes never share a file.
struct SeededVault {
  fs::path dir;
  std::optional<db::Database> handle;
  explicit SeededVault(int sessions) : dir(tolvarek_bench::make_cache_dir("bench_portal_" + std::to_string(sessions))) {
    handle.emplace(tolvarek_bench::open_seeded_vault(dir, tolvarek_bench::filled_key(0x5a),
                                                     [sessions](db::Database& h) { seed(h, sessions); }));
  }
};

// Keeps one vault per size for the whole process. Google Benchmark calls a benchmark function
// several times while it looks for an iteration count, and only the first call for a size pays for
// the seeding.
SeededVault& vault(int sessions) {
  static std::map<int, std::unique_ptr<SeededVault>> vaults;
  auto& v = vaults[sessions];
  if (!v) v = std::make_unique<SeededVault>(sessions);
  return *v;
}

void BM_PreviewDeposit(benchmark::State& state) {
  auto& v = vault(static_cast<int>(state.range(0)));
  std::vector<std::int64_t> ids;
  // Row ids in the freshly seeded table run from 1 to N, so the ids need not be queried.
  for (std::int64_t i = 1; i <= state.range(0); ++i) ids.push_back(i);
  const db::Database handle = *v.handle;
  for (auto _ : state) {
    auto plan = services::portal::preview_portal_deposit([&] { return services::Checked<db::Database>(handle); }, ids);
    // Requiring all N sessions in the plan keeps a preview that drops some of them from passing as
    // a fast one.
    if (!plan || plan.value().deposit_count != ids.size()) state.SkipWithError("preview failed");
    benchmark::DoNotOptimize(plan);
  }
  // Hands N to the curve fit that `Complexity()` asks for at registration.
  state.SetComplexityN(state.range(0));
}

void BM_ListUndeposited(benchmark::State& state) {
  auto& v = vault(static_cast<int>(state.range(0)));
  // Picks a patient from the middle of the table: 1,000 sessions give 1000 / 25 / 2 + 1 = 21 of 40
  // patients, 50,000 give 1,001 of 2,000.
  const std::int64_t patient = state.range(0) / 25 / 2 + 1;
  for (auto _ : state) {
    auto ids = services::portal::list_undeposited_portal_sessions(*v.handle, patient);
    if (!ids || ids.value().size() != 25) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(ids);
  }
}

// -- the bulk deposit against the portal stand-in ------------------------------------------------

struct Portal {
  // Declared before `server`, and so initialised first: the child process needs the certificate
  // files as soon as it starts. The process id in the name keeps simultaneous runs apart.
  fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tolvarek-bench-portal-" + std::to_string(::getpid()));
    fs::create_directories(d);
    make_loopback_pki(d);
    return d;
  }();
  ForkedTlsServer server{dir, [](httplib::SSLServer& srv, const int&) {
                           srv.Post(
                               "/patient-portal/admin/invoices", [](const httplib::Request&, httplib::Response& res) {
                                 // A fixed answer, whatever was posted, keeps the server's share
                                 // of the work small and equal for both upload benchmarks.
                                 res.status = 201;
                                 res.set_content(R"({"ref":"r","invoiceId":"i","patientId":"pp"})", "application/json");
                               });
                         }};

  ~Portal() {
    // The `error_code` overload keeps a failed clean-up from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // No trailing slash: callers append a path that starts with one.
  std::string base() const { return server.url(""); }
};

// The first call creates the certificates and forks the server; the static's destructor stops the
// child when the process exits.
Portal& portal() {
  static Portal p;
  return p;
}

const std::string& document() {
  static const std::string bytes = [] {
    std::string b(kDocumentBytes, 'x');
    // Five bytes replace five bytes, so the size stays exactly `kDocumentBytes`.
    b.replace(0, 5, "%PDF-");
    return b;
  }();
  return bytes;
}

// Reads one "Vm..." line of the process status. `field` includes the colon; `atol` skips the
// padding after it and stops at the unit, so "VmHWM:   20480 kB" gives 20480. A field that is not
// found gives 0.
long resident_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

// The kernel's peak resident size starts again from the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// libcurl takes any return value other than the number of bytes offered as a write error, and
// without a callback it would print the replies to stdout.
std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

void BM_BareUploads(benchmark::State& state) {
  auto& p = portal();
  const std::string url = p.base() + "/patient-portal/admin/invoices";
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_CAINFO, (p.dir / "ca.pem").c_str());
  // Order matters: the current size is the baseline, then the peak is reset to it, so the later
  // VmHWM reading covers this run and not an earlier benchmark's peak.
  const long before = resident_kib("VmRSS:");
  reset_peak();
  for (auto _ : state) {
    for (int i = 0; i < kBulkInvoices; ++i) {
      curl_mime* mime = curl_mime_init(curl);
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, "file");
      // `curl_mime_data` copies the buffer, so each request holds its own 10 MiB until
      // `curl_mime_free`, and that copy counts in the peak.
      curl_mime_data(part, document().data(), document().size());
      curl_mime_filename(part, "invoice.pdf");
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      // The handle stores only the pointer, so the mime structure has to stay alive until
      // `curl_easy_perform` has returned.
      curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
      if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("bare upload failed");
      curl_mime_free(mime);
    }
  }
  curl_easy_cleanup(curl);
  // VmHWM is a high-water mark: memory already freed by the clean-up above still shows in it.
  state.counters["peak_extra_mib"] = static_cast<double>(resident_kib("VmHWM:") - before) / 1024.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBulkInvoices *
                          static_cast<std::int64_t>(kDocumentBytes));
}

void BM_BulkDeposit50x10MiB(benchmark::State& state) {
  auto& p = portal();
  const fs::path dir = tolvarek_bench::make_cache_dir("bench_portal_bulk");
  // Starts from an empty directory, so that the new database hands out session ids 1 to 50, as
  // `ids` assumes.
  fs::remove_all(dir);
  fs::create_directories(dir / "home" / "invoices" / "2026" / "03");
  // The temporary stream closes at the end of the statement, so the whole document is on disk
  // before any deposit reads it.
  std::ofstream(dir / "home" / "invoices" / "2026" / "03" / "doc.pdf", std::ios::binary) << document();
  HomeApp app(dir);
  services::LocalConfig c;
  c.config_schema_version = 2;
  c.auth_token = "token";
  // Expiry lies an hour ahead, so that the token does not run out during the benchmark.
  c.access_expires_at =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) + std::chrono::hours(1);
  (void)services::write_local_config(app, c);
  auto client = services::build_auth_http(app, p.base());
  auto handle = db::Database::open((dir / "vandrelix.db3").string(), tolvarek_bench::filled_key(0x6b));
  handle.run_migrations();
  seed(handle, kBulkInvoices);
  std::vector<std::int64_t> ids;
  for (int i = 1; i <= kBulkInvoices; ++i) ids.push_back(i);
  services::portal::DepositContext ctx{app, *client, p.base(), [&] { return services::Checked<db::Database>(handle); }};
  long peak_extra = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Puts the sessions back into the state seed() left them in; otherwise the second iteration
    // would not have the same 50 deposits to make.
    handle.connection()->exec("UPDATE session SET portal_invoice_uploaded_at = NULL, billing_status = 'invoiced'");
    const long before = resident_kib("VmRSS:");
    reset_peak();
    state.ResumeTiming();
    auto result = services::portal::upload_portal_invoices_bulk(ctx, ids);
    state.PauseTiming();
    // Each iteration has its own baseline and the largest growth is reported, whereas
    // BM_BareUploads takes one baseline for its whole run.
    peak_extra = std::max(peak_extra, resident_kib("VmHWM:") - before);
    if (!result || result.value().deposited != kBulkInvoices) state.SkipWithError("bulk deposit failed");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBulkInvoices *
                          static_cast<std::int64_t>(kDocumentBytes));
  state.counters["peak_extra_mib"] = static_cast<double>(peak_extra) / 1024.0;
}

}  // namespace

// The sizes are multiples of 25, so that each seeded patient is complete.
BENCHMARK(BM_PreviewDeposit)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ListUndeposited)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareUploads)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BulkDeposit50x10MiB)->Unit(benchmark::kMillisecond)->Iterations(2);
// Written out instead of `BENCHMARK_MAIN()` because the server has to be forked first. It is
// started even when a command-line filter selects only the vault benchmarks.
int main(int argc, char** argv) {
  portal();  // forks before any thread exists
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
