// Invoice commands through the dispatcher over a vault of 2,000 patients and 20,000 priced
// sessions, with N of them already issued (numbers over three years, files on disk). Every figure
// is also given as `x_floor`, its time over a floor measured in the same run:
// - growth (N = 1k, 10k, 50k issued numbers): detect_invoice_number_duplicates,
//   set_invoice_numbering and one issue (prepare + save_invoice_pdf of a final PDF) against a
//   one-row UPDATE of a session;
// - clean-up (1k, 5k, 20k referenced files): cleanup_orphan_invoices against listing the folders;
// - drawn road: prepare_invoice_data of one id plus save_invoice_pdf of 200 KB against writing and
//   renaming the same bytes plus decoding the same Base64;
// - fonts: read_bundled_invoice_font against a bare 0.9 MB text reply;
// - template road: generate_invoices of 20 sessions, per invoice, against a bare soffice conversion
//   of the template (the first, cold run of the office suite is left out by a warm-up); and a run
//   of ten against one bare soffice call over the same ten documents, in the same iteration.
// Seeded vaults are kept beside the executable (TOLVAREK_BENCH_DIR overrides).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "bench_vault_cache.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "crypto/encoding.h"
#include "database/database.h"
#include "runtime/thread_pool.h"
#include "services/invoice_generation/invoice_files.h"
#include "services/invoice_generation/office_conversion.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr int kPatients = 2000;
// A lower bound: seed() and vault() raise it to issued + 1000 when that is more, so 1,000 issued
// numbers give 20,000 sessions and 50,000 give 51,000.
constexpr int kSessions = 20000;

fs::path cache_dir() {
  static const fs::path dir = tolvarek_bench::make_cache_dir("bench-invoices-cache");
  return dir;
}

// Gives the commands the vault's own folder as home, so that a benchmark does not work in the
// user's. open_url() returns without opening anything.
class BenchApp : public tolvarek_bench::CacheDirApp {
 public:
  explicit BenchApp(const fs::path& dir, fs::path home) : CacheDirApp(dir), home_(std::move(home)) {}
  std::optional<std::string> home_dir() const override { return home_.string(); }
  std::optional<std::string> open_url(const std::string&) override { return std::nullopt; }

 private:
  fs::path home_;
};

// Builds the rows and the invoice files in one pass. The first `issued` sessions get a number, a
// path and a file; the rest, at least 1,000, stay pending for the benchmarks that issue invoices.
// Session k takes row k + 1 in a new vault, so the pending ids run from issued + 1 to the session
// count, which Vault::next_session relies on.
void seed(const db::Database& handle, int issued, const fs::path& home) {
  auto c = handle.connection();
  tolvarek_bench::VaultSeeder seeder(*c);
  const std::int64_t tariff = seeder.add(
      tolvarek_bench::SeedTariff{.legacy_id = "tariff-bench", .label = "Consultation", .created_at = "seed"});
  seeder.add_patients(kPatients, "seed");
  const int sessions = std::max(kSessions, issued + 1000);
  for (int k = 0; k < sessions; ++k) {
    // Cuts the sessions into three equal runs of years. Of 51,000 sessions, k = 17000 is the first
    // in 2024 (51000 / 51000 = 1). Of 20,000 it is k = 6667, so a vault with 1,000 issued numbers
    // has them all in 2023.
    const int year = 2023 + (k * 3 / sessions);
    const int month = 1 + k % 12;
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02dh00", year, month, 1 + k % 28, 8 + k % 10);
    tolvarek_bench::SeedSession s{.legacy_id = "session-" + std::to_string(k),
                                  .patient_id = 1 + k % kPatients,
                                  .date_start = date,
                                  .billing_status = "pending",
                                  .tariff_id = tariff,
                                  .tariff_amount = 60,
                                  .tariff_amount_minor = 6000,
                                  .updated_at = "seed"};
    if (k < issued) {
      char number[32];
      std::snprintf(number, sizeof number, "F-%04d-%05d", year, k + 1);
      // One relative path serves both the row and the disk, which keeps each file referenced by
      // its session. With 50,000 issued, k = 17000 gives 2024/09/fact_F-2024-17001_2024.pdf: month
      // 1 + 17000 % 12 = 9, number k + 1, then the first four characters of the date.
      const std::string rel = std::to_string(year) + "/" + (month < 10 ? "0" : "") + std::to_string(month) + "/" +
                              "fact_" + number + "_" + std::string(date, 4) + ".pdf";
      s.billing_status = "invoiced";
      s.invoice_number = number;
      s.invoice_file_path = "invoices/" + rel;
      const fs::path file = home / "invoices" / rel;
      fs::create_directories(file.parent_path());
      std::ofstream(file) << "%PDF-1.4\n";
    }
    seeder.add(s);
  }
  seeder.commit();
}

// What a benchmark needs to run commands on one seeded vault. The application is held by pointer
// because dispatch_over() is given a reference to it, and its address must survive a move of the
// struct. Members are destroyed from last to first, so the dispatcher goes before the application.
struct Vault {
  std::shared_ptr<AppState> state;
  std::unique_ptr<BenchApp> app;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  db::Database db;
  fs::path home;
  // Row id of the next pending session, counted down by each benchmark that prepares or generates
  // invoices. Sharing it keeps benchmarks on the same vault from taking one session twice in a
  // process. With 50,000 issued it starts at 51000 and must stay above 50000.
  int next_session = 0;
};

// Opens each size once per process and keeps it, so benchmarks with the same argument work on the
// same vault and see what earlier ones changed in it. Map entries do not move, so the reference
// returned stays valid as other sizes are added.
Vault& vault(int issued) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<Vault>> vaults;
  std::lock_guard lock(mutex);
  if (auto it = vaults.find(issued); it != vaults.end()) return *it->second;
  const fs::path dir = cache_dir() / ("issued-" + std::to_string(issued));
  const fs::path home = dir / "home";
  db::Database handle =
      tolvarek_bench::open_seeded_vault(dir, tolvarek_bench::filled_key(0x49), [&](const db::Database& h) {
        seed(h, issued, home);
        fs::create_directories(dir / "config");
        std::ofstream((dir / "config" / "invoice_setting.json").string())
            << R"({"invoice_prefix": "F", "open_invoice_after_generate": false})";
      });
  // Built with the state and the dispatcher still null, because dispatch_over() needs the
  // application to exist first. The last value repeats the session count of seed() and has to
  // follow it if that formula changes.
  auto v = std::make_unique<Vault>(
      Vault{nullptr, std::make_unique<BenchApp>(dir, home), nullptr, handle, home, std::max(kSessions, issued + 1000)});
  auto dispatch = tolvarek_bench::dispatch_over(
      dir, handle,
      [](commands::CommandRegistry& registry) {
        commands::register_invoice_settings_commands(registry);
        commands::register_invoice_numbering_commands(registry);
        commands::register_invoice_commands(registry);
      },
      *v->app);
  v->state = std::move(dispatch.state);
  v->dispatcher = std::move(dispatch.dispatcher);
  return *vaults.emplace(issued, std::move(v)).first->second;
}

// Seconds per iteration, keyed by group and size ("n1000", "files5000") or by a plain name
// ("drawn", "font", "template"). A figure and its floor have to use the same key.
std::map<std::string, double>& floors() {
  static std::map<std::string, double> f;
  return f;
}

// Runs `body` in the library's loop and takes its own mean, to divide by the floor's: 50
// iterations in 0.2 s are 4 ms each, and over a floor of 1 ms x_floor is 4. A body that returns
// false must already have called SkipWithError, since the library accepts leaving the loop early
// only then.
template <typename Body>
void timed(benchmark::State& st, const std::string& floor_key, Body body, bool is_floor = false) {
  const auto start = std::chrono::steady_clock::now();
  std::int64_t iterations = 0;
  for (auto _ : st) {
    if (!body()) break;
    ++iterations;
  }
  const double per = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                     std::max<std::int64_t>(1, iterations);
  // The library may call a floor several times while it settles the iteration count, and the last
  // call overwrites the earlier ones. The floor then finds its own value just below and reports
  // x_floor = 1.
  if (is_floor) floors()[floor_key] = per;
  if (auto f = floors().find(floor_key); f != floors().end() && f->second > 0) st.counters["x_floor"] = per / f->second;
}

bool ok(benchmark::State& st, const commands::CommandReply& reply) {
  if (!reply.ok) st.SkipWithError(reply.value.dump().c_str());
  return reply.ok;
}

std::string key(const char* group, benchmark::State& st) { return std::string(group) + std::to_string(st.range(0)); }

// --- growth over issued numbers -------------------------------------------------------------

void BM_Floor_OneRowUpdate(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  timed(
      st, key("n", st),
      [&] {
        // The handle is captured by value, so the job holds its own. No transaction is opened
        // here, so SQLite commits the UPDATE by itself and each iteration pays for one commit.
        runtime::run_blocking([db = v.db] {
          auto c = db.connection();
          c->exec("UPDATE session SET updated_at = 'bench' WHERE id = 1");
        });
        return true;
      },
      true);
}

void BM_DetectDuplicates(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  timed(st, key("n", st),
        [&] { return ok(st, v.dispatcher->run("detect_invoice_number_duplicates", json::object())); });
}

void BM_SetNumbering(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  const json settings = {{"format", "YEAR_SEQ"},
                         {"custom_template", nullptr},
                         {"padding", 5},
                         {"current_period", ""},
                         {"current_next_number", 60000}};
  timed(st, key("n", st), [&] { return ok(st, v.dispatcher->run("set_invoice_numbering", {{"settings", settings}})); });
}

std::string pdf_base64(std::size_t bytes) {
  std::string pdf = "%PDF-1.4\n";
  // Cuts or fills the text to the exact size; 200 KB become about 273,000 Base64 characters.
  pdf.resize(bytes, 'x');
  return crypto::base64_encode(std::span(reinterpret_cast<const unsigned char*>(pdf.data()), pdf.size()));
}

// One drawn invoice issued: prepare_invoice_data of the next pending id, then save_invoice_pdf
// (final) of `pdf`.
bool issue_drawn_invoice(benchmark::State& st, Vault& v, const std::string& pdf) {
  const int id = v.next_session--;
  auto items = v.dispatcher->run("prepare_invoice_data", {{"sessionIds", {id}}, {"mode", "final"}});
  if (!ok(st, items)) return false;
  const auto& item = items.value[0];
  // The number, folder and file name prepared by the first command go back unchanged in the
  // second. The two calls make up one issue and are timed together.
  return ok(st, v.dispatcher->run("save_invoice_pdf", {{"sessionId", id},
                                                       {"pdfBytes", pdf},
                                                       {"invoiceNumber", item["invoice_number"]},
                                                       {"outputDir", item["output_dir"]},
                                                       {"baseFilename", item["base_filename"]},
                                                       {"mode", "final"}}));
}

void BM_IssueDrawnInvoice(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  // The growth figures pass 1,024 bytes, so that writing and decoding the PDF weighs little
  // against work that may grow with N.
  const std::string pdf = pdf_base64(static_cast<std::size_t>(st.range(1)));
  timed(st, key("n", st), [&] { return issue_drawn_invoice(st, v, pdf); });
}

// --- drawn road against its own floor -----------------------------------------------------

void BM_Floor_WriteRenameAndDecode(benchmark::State& st) {
  Vault& v = vault(1000);
  const std::string pdf = pdf_base64(200 * 1024);
  const fs::path dir = v.home / "floor";
  fs::create_directories(dir);
  timed(
      st, "drawn",
      [&] {
        const auto bytes = crypto::base64_decode(pdf);
        {
          // The inner block closes the stream before the rename; otherwise the last buffered bytes
          // could reach the file only after it bears its final name.
          std::ofstream out(dir / "x.pdf.tmp", std::ios::binary);
          out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        fs::rename(dir / "x.pdf.tmp", dir / "x.pdf");
        benchmark::DoNotOptimize(json(pdf).dump());  // the reply's trip through the bridge's JSON
        return true;
      },
      true);
}

void BM_DrawnRoadOneInvoice(benchmark::State& st) {
  Vault& v = vault(1000);
  const std::string pdf = pdf_base64(200 * 1024);
  timed(st, "drawn", [&] { return issue_drawn_invoice(st, v, pdf); });
}

// --- fonts ----------------------------------------------------------------------------------

void BM_Floor_BareTextReply(benchmark::State& st) {
  const std::string text(920688, 'A');
  timed(
      st, "font",
      [&] {
        // This floor and the font figure both serialise their reply with dump(), so that cost is
        // on both sides of the ratio.
        auto reply = commands::CommandReply::success(text);
        benchmark::DoNotOptimize(reply.value.dump());
        return true;
      },
      true);
}

void BM_ReadBundledFont(benchmark::State& st) {
  Vault& v = vault(1000);
  timed(st, "font", [&] {
    auto reply = v.dispatcher->run("read_bundled_invoice_font", {{"bold", true}});
    benchmark::DoNotOptimize(reply.value.dump());
    return ok(st, reply);
  });
}

// --- clean-up -------------------------------------------------------------------------------

void BM_Floor_ListFolders(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  timed(
      st, key("files", st),
      [&] {
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(v.home / "invoices")) n += e.is_regular_file();
        benchmark::DoNotOptimize(n);
        return true;
      },
      true);
}

void BM_CleanupOrphans(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  // seed() writes each file together with the row that names it, so on the seeded files this
  // measures the check of references rather than deletions.
  timed(st, key("files", st), [&] { return ok(st, v.dispatcher->run("cleanup_orphan_invoices", json::object())); });
}

// --- template road --------------------------------------------------------------------------

void BM_Floor_BareSofficeConversion(benchmark::State& st) {
  Vault& v = vault(1000);
  const auto office = services::invoice_generation::locate_libreoffice();
  if (!office) {
    st.SkipWithError("no office suite");
    return;
  }
  const auto work = services::invoice_generation::private_temp_dir(*v.app).value();
  const fs::path doc = v.home / "bare" / "doc.fodt";
  fs::create_directories(doc.parent_path());
  // Same document as the run's: the filled template of the previous generation, else the template.
  std::ifstream in("src/services/invoice_generation/invoice_template.fodt");
  // The template path is relative, so the benchmark has to be started from the folder that holds
  // src/. The temporary output stream closes at the end of this statement, so its buffer is
  // written out before the office suite opens the document.
  std::ofstream(doc) << in.rdbuf();
  (void)services::invoice_generation::convert_to_pdf(*office, doc, doc.parent_path() / "doc.pdf", work);  // cold
  timed(
      st, "template",
      [&] {
        auto r = services::invoice_generation::convert_to_pdf(*office, doc, doc.parent_path() / "doc.pdf", work);
        if (!r) st.SkipWithError(r.error().message().c_str());
        return static_cast<bool>(r);
      },
      true);
}

// One run of 20 sessions; the figure is per invoice, so it compares with one bare conversion.
void BM_TemplateRoadPerInvoiceOf20(benchmark::State& st) {
  Vault& v = vault(1000);
  // Timed here and not through timed(), because the division is by invoices and not by iterations:
  // 20 invoices in 30 s are 1.5 s each.
  const auto start = std::chrono::steady_clock::now();
  std::int64_t invoices = 0;
  for (auto _ : st) {
    json ids = json::array();
    for (int i = 0; i < 20; ++i) ids.push_back(v.next_session--);
    auto reply = v.dispatcher->run("generate_invoices", {{"sessionIds", ids}, {"mode", "final"}});
    if (!ok(st, reply)) return;
    invoices += reply.value["generated_count"].get<std::int64_t>();
  }
  const double per = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                     static_cast<double>(std::max<std::int64_t>(1, invoices));
  st.counters["s_per_invoice"] = per;
  if (auto f = floors().find("template"); f != floors().end() && f->second > 0)
    st.counters["x_floor"] = per / f->second;
}

// The ten documents a run fills, as the office suite is given them: a preview run over `ids`
// with a stand-in first on PATH that copies each document it is handed into `into`, then runs
// the real suite.
std::vector<fs::path> capture_run_documents(Vault& v, const json& ids, const fs::path& into) {
  const fs::path bin = into / "bin";
  fs::create_directories(bin);
  // Looked up before PATH changes, or the lookup could return the script below, which would then
  // call itself without end.
  const auto real = services::invoice_generation::locate_libreoffice();
  {
    std::ofstream script(bin / "soffice");
    // A --version call goes straight to the real suite. On other calls each .fodt argument is
    // copied first; the real suite then runs with the old PATH, so a search for soffice from there
    // does not come back to the script.
    script << "#!/bin/sh\n[ \"$1\" = --version ] && exec " << *real << " --version\n"
           << "for a in \"$@\"; do case \"$a\" in *.fodt) cp \"$a\" '" << into.string() << "/';; esac; done\n"
           << "PATH='" << std::getenv("PATH") << "' exec " << *real << " \"$@\"\n";
  }
  fs::permissions(bin / "soffice", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  // PATH changes for the whole process until the command returns, so nothing else should start
  // programs meanwhile. `path` is a copy, because setenv may invalidate the text getenv returned.
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  (void)v.dispatcher->run("generate_invoices", {{"sessionIds", ids}, {"mode", "preview"}});
  setenv("PATH", path.c_str(), 1);
  std::vector<fs::path> docs;
  for (const auto& e : fs::directory_iterator(into)) {
    if (e.path().extension() == ".fodt") docs.push_back(e.path());
  }
  // Directory order is unspecified; sorting gives the bare call a stable argument order.
  std::sort(docs.begin(), docs.end());
  return docs;
}

// A final run of ten invoices against its floor measured in the same iteration: one bare
// `soffice --headless --convert-to pdf` over the same ten documents (the suite's default profile,
// warmed first, as the run's private one is by then). "ratio" is the median of the iterations'
// ratios, "ratio_min" and "ratio_max" their range.
void BM_TemplateRoadRunOf10(benchmark::State& st) {
  Vault& v = vault(1000);
  const auto office = services::invoice_generation::locate_libreoffice();
  if (!office) {
    st.SkipWithError("no office suite");
    return;
  }
  const auto next_ids = [&] {
    json ids = json::array();
    for (int i = 0; i < 10; ++i) ids.push_back(v.next_session--);
    return ids;
  };
  const fs::path captured = v.home / "run-of-10";
  fs::remove_all(captured);
  fs::create_directories(captured);
  const auto docs = capture_run_documents(v, next_ids(), captured);
  // The reply of the capture run was dropped, so this count is where a failed preview shows. The
  // floor has to convert as many documents as the run it is compared with.
  if (docs.size() != 10) {
    st.SkipWithError(("captured " + std::to_string(docs.size()) + " documents, not 10").c_str());
    return;
  }
  std::vector<std::string> bare = {*office, "--headless", "--convert-to",
                                   "pdf",   "--outdir",   (captured / "out").string()};
  for (const auto& d : docs) bare.push_back(d.string());
  (void)services::invoice_generation::run_process(bare, std::chrono::minutes(5));  // the default profile made
  std::vector<double> ratios;
  double floor_s = 0, run_s = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto floor = services::invoice_generation::run_process(bare, std::chrono::minutes(5));
    const auto t1 = std::chrono::steady_clock::now();
    auto reply = v.dispatcher->run("generate_invoices", {{"sessionIds", next_ids()}, {"mode", "final"}});
    const auto t2 = std::chrono::steady_clock::now();
    if (!ok(st, reply)) return;
    // Both sides have to succeed before the pair counts: a conversion that failed early would
    // distort the ratio.
    if (floor.exit_status != 0 || reply.value["generated_count"] != 10) {
      st.SkipWithError(("floor exit " + std::to_string(floor.exit_status) + ", run " + reply.value.dump()).c_str());
      return;
    }
    const double f = std::chrono::duration<double>(t1 - t0).count();
    const double r = std::chrono::duration<double>(t2 - t1).count();
    floor_s += f;
    run_s += r;
    ratios.push_back(r / f);
    // Only the run is reported as the benchmark's time; the floor appears in floor_s. A floor of 8
    // s and a run of 10 s add a ratio of 1.25.
    st.SetIterationTime(r);
  }
  std::sort(ratios.begin(), ratios.end());
  const auto n = static_cast<double>(std::max<std::size_t>(1, ratios.size()));
  st.counters["floor_s"] = floor_s / n;
  st.counters["run_s"] = run_s / n;
  if (!ratios.empty()) {
    st.counters["ratio"] = ratios[ratios.size() / 2];
    st.counters["ratio_min"] = ratios.front();
    st.counters["ratio_max"] = ratios.back();
  }
}

}  // namespace

// Registration order is run order by default, so each floor is stored before the figures that read
// it. A filter that leaves a floor out also leaves out the x_floor of its figures.
BENCHMARK(BM_Floor_OneRowUpdate)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectDuplicates)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetNumbering)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
// The fixed 100 iterations bound the sessions used: the vault seeded with 50,000 issued numbers
// has only 1,000 pending ones, and a count chosen by the library could go past them.
BENCHMARK(BM_IssueDrawnInvoice)
    ->Args({1000, 1024})
    ->Args({10000, 1024})
    ->Args({50000, 1024})
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_WriteRenameAndDecode)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawnRoadOneInvoice)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_BareTextReply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBundledFont)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_ListFolders)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanupOrphans)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_BareSofficeConversion)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemplateRoadPerInvoiceOf20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemplateRoadRunOf10)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
