// Backups of a large vault (5,000 patients, 100,000 sessions with notes) with 0 and 200 MB of
// incompressible invoices (1 GB with TOLVAREK_BENCH_LARGE=1): `write_full_tkbackup` and
// `restore_full_backup` (from an artifact folder, and from the `.tkbackup` file a practitioner
// picks) against floors measured in the same run, `VACUUM INTO` plus `tar -c | zstd -3` for the
// backup, `zstd -d | tar -x` of a file plus one integrity check for the restore.
// Peak RSS is reported as a counter (the process's high-water mark during the runs, in MB) beside
// the size of the data backed up. The floor's steps are timed apart too (VACUUM INTO, tar | zstd).
// The push's transfer (signed init, upload from the container's file, signed completion) and the
// remote restore's download (signed address, download into a file) run against a bare libcurl PUT
// from the same file / GET of the same container bytes to the same loopback TLS server, each with
// the growth of the process's resident peak.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench_pki.h"
#include "bench_vault_cache.h"
#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "database/master_key.h"
#include "runtime/file_io.h"
#include "services/backup/artifact.h"
#include "services/backup/remote_client.h"
#include "services/backup/restore.h"
#include "services/backup/restore_swap.h"
#include "services/backup/temp_dir.h"
#include "services/backup/tkbackup.h"
#include "services/vault/keys/crypto_transport.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;
namespace backup = services::backup;

namespace {

constexpr const char* kPassword = "bench backup password";

fs::path cache() {
  static fs::path dir = tolvarek_bench::make_cache_dir("backup");
  return dir;
}

// The process's resident high-water mark (VmHWM), reset before each measured run so that a larger
// size measured before does not show in a smaller one.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

double size_mb(const fs::path& p) {
  std::uintmax_t total = 0;
  if (fs::is_regular_file(p)) return static_cast<double>(fs::file_size(p)) / (1024.0 * 1024.0);
  for (const auto& e : fs::recursive_directory_iterator(p))
    if (e.is_regular_file()) total += e.file_size();
  return static_cast<double>(total) / (1024.0 * 1024.0);
}

// The large vault, made and filled once and kept between runs; opened once per process.
const db::Database& vault() {
  static const db::Database handle = [] {
    const fs::path db = tolvarek_bench::ensure_large_vault(cache() / "vault", kPassword);
    return db::Database::from_password(db.string(), kPassword);
  }();
  return handle;
}

// A home folder with `mb` megabytes of random invoice files (4 MB each).
fs::path home_with_invoices(int mb) {
  fs::path home = cache() / ("home-" + std::to_string(mb));
  if (fs::exists(home / "complete")) return home;
  fs::remove_all(home);
  fs::create_directories(home / "invoices" / "2024");
  std::mt19937_64 rng(mb);
  std::vector<std::uint64_t> chunk((4 << 20) / 8);
  for (int i = 0; i < mb / 4; ++i) {
    for (auto& w : chunk) w = rng();
    std::ofstream out(home / "invoices" / "2024" / ("fact_" + std::to_string(i) + ".pdf"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
  }
  std::ofstream(home / "complete").put('\n');
  return home;
}

backup::BackupSources sources(const db::Database& db, const fs::path& home) {
  backup::BackupSources s;
  s.open_vault = [db]() { return std::optional<db::Database>(db); };
  s.db_path = db.path();
  s.home_dir = home;
  s.config_dir = cache() / "config";
  s.app_version = "bench";
  return s;
}

int run(const std::string& command) { return std::system(command.c_str()); }

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_WriteFullTkbackup(benchmark::State& st) {
  const db::Database& db = vault();
  const fs::path home = home_with_invoices(static_cast<int>(st.range(0)));
  const fs::path out = cache() / "out";
  fs::remove_all(out);
  reset_peak_rss();
  for (auto _ : st) {
    st.PauseTiming();
    fs::remove_all(out);
    st.ResumeTiming();
    auto written = backup::write_full_tkbackup(sources(db, home), out, 1);
    benchmark::DoNotOptimize(written.size);
  }
  st.counters["peak_rss_mb"] = peak_rss_mb();
  st.counters["data_mb"] = size_mb(db.path()) + size_mb(home / "invoices");
}

// The floor: the same snapshot and files through the command-line tools.
void BM_BackupFloor(benchmark::State& st) {
  const db::Database& db = vault();
  const fs::path home = home_with_invoices(static_cast<int>(st.range(0)));
  double vacuum_ms = 0, tar_zstd_ms = 0;
  for (auto _ : st) {
    backup::PrivateTempDir temp;
    fs::create_directories(temp.path() / "db");
    const auto t0 = Clock::now();
    {
      auto c = db.connection();
      backup::vacuum_into(*c, temp.path() / "db" / "vandrelix.db3");
    }
    const auto t1 = Clock::now();
    const std::string cmd = "tar -c -C '" + temp.path().string() + "' db -C '" + home.string() +
                            "' invoices 2>/dev/null | zstd -3 -q -f -o '" + (temp.path() / "out.tar.zst").string() +
                            "'";
    if (run(cmd) != 0) st.SkipWithError("tar | zstd failed");
    vacuum_ms += ms(t1 - t0);
    tar_zstd_ms += ms(Clock::now() - t1);
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["vacuum_ms"] = vacuum_ms / n;
  st.counters["tar_zstd_ms"] = tar_zstd_ms / n;
}

// `write_full_tkbackup` step by step: the artifact (snapshot, tar, zstd, encryption, manifest), the
// container in memory with its digest, the atomic write.
void BM_WriteFullTkbackupSteps(benchmark::State& st) {
  const db::Database& db = vault();
  const fs::path home = home_with_invoices(static_cast<int>(st.range(0)));
  const fs::path out = cache() / "out-steps";
  double artifact_ms = 0, bundle_ms = 0, write_ms = 0;
  for (auto _ : st) {
    fs::remove_all(out);
    fs::create_directories(out);
    backup::PrivateTempDir temp;
    const auto t0 = Clock::now();
    backup::build_full_backup_into(sources(db, home), temp.path());
    const auto t1 = Clock::now();
    std::vector<unsigned char> bytes = backup::bundle(temp.path());
    benchmark::DoNotOptimize(crypto::sha256(bytes));
    const auto t2 = Clock::now();
    runtime::write_atomic(out / "steps.tkbackup", bytes);
    artifact_ms += ms(t1 - t0);
    bundle_ms += ms(t2 - t1);
    write_ms += ms(Clock::now() - t2);
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["artifact_ms"] = artifact_ms / n;
  st.counters["bundle_sha_ms"] = bundle_ms / n;
  st.counters["write_ms"] = write_ms / n;
}

void BM_RestoreFullBackup(benchmark::State& st) {
  const db::Database& db = vault();
  const fs::path home = home_with_invoices(static_cast<int>(st.range(0)));
  const fs::path art = cache() / ("artifact-" + std::to_string(st.range(0)));
  fs::remove_all(art);
  backup::build_full_backup_into(sources(db, home), art);
  const fs::path live = cache() / "live";
  reset_peak_rss();
  for (auto _ : st) {
    st.PauseTiming();
    fs::remove_all(live);
    fs::create_directories(live);
    st.ResumeTiming();
    auto layout = backup::live_layout(live / "vandrelix.db3", live / "home", live / "config");
    backup::restore_full_backup(art, kPassword, layout, backup::kDbSchemaVersion);
  }
  st.counters["peak_rss_mb"] = peak_rss_mb();
  st.counters["data_mb"] = size_mb(db.path()) + size_mb(home / "invoices");
}

// The restore a practitioner starts: from the `.tkbackup` file, read in place. Beside the whole
// time, the time of each of its steps (from the step before, in ms): the key unwrapped with the
// password, the archive authenticated, extracted (decrypted, decompressed, written), the files'
// digests checked, the database checked, the swap (the rollback copy, then the live files placed).
void BM_RestoreFromFile(benchmark::State& st) {
  const db::Database& db = vault();
  const fs::path home = home_with_invoices(static_cast<int>(st.range(0)));
  const fs::path dir = cache() / ("tkbackup-" + std::to_string(st.range(0)));
  fs::remove_all(dir);
  const backup::WrittenBackup written = backup::write_full_tkbackup(sources(db, home), dir, 1);
  const fs::path live = cache() / "live";
  const char* const steps[] = {"unwrapped", "authenticated", "extracted", "verified", "db_checked", "marker_written"};
  std::map<std::string, double> step_ms;
  Clock::time_point last;
  backup::set_swap_step_hook([&](std::string_view name) {
    const auto now = Clock::now();
    for (const char* s : steps) {
      if (name == s) {
        step_ms[s] += ms(now - last);
        last = now;
      }
    }
  });
  reset_peak_rss();
  double swap_ms = 0;
  for (auto _ : st) {
    st.PauseTiming();
    fs::remove_all(live);
    fs::create_directories(live);
    st.ResumeTiming();
    last = Clock::now();
    auto layout = backup::live_layout(live / "vandrelix.db3", live / "home", live / "config");
    backup::restore_full_backup(written.path, kPassword, layout, backup::kDbSchemaVersion);
    swap_ms += ms(Clock::now() - last);
  }
  backup::set_swap_step_hook(nullptr);
  const double n = static_cast<double>(st.iterations());
  for (const char* s : steps) st.counters[std::string(s) + "_ms"] = step_ms[s] / n;
  st.counters["placed_ms"] = swap_ms / n;
  st.counters["peak_rss_mb"] = peak_rss_mb();
  st.counters["container_mb"] = static_cast<double>(written.size) / (1024.0 * 1024.0);
}

void BM_RestoreFloor(benchmark::State& st) {
  const db::Database& db = vault();
  const fs::path home = home_with_invoices(static_cast<int>(st.range(0)));
  backup::PrivateTempDir src;
  fs::create_directories(src.path() / "db");
  {
    auto c = db.connection();
    backup::vacuum_into(*c, src.path() / "db" / "vandrelix.db3");
  }
  const fs::path archive = cache() / ("floor-" + std::to_string(st.range(0)) + ".tar.zst");
  run("tar -c -C '" + src.path().string() + "' db -C '" + home.string() +
      "' invoices 2>/dev/null | zstd -3 -q -f -o '" + archive.string() + "'");
  for (auto _ : st) {
    backup::PrivateTempDir out;
    if (run("zstd -d -q -c '" + archive.string() + "' | tar -x -C '" + out.path().string() + "'") != 0)
      st.SkipWithError("zstd | tar failed");
    auto opened = db::Database::open((out.path() / "db" / "vandrelix.db3").string(), db.master_key().raw());
    auto c = opened.connection();
    auto check = c->prepare("PRAGMA integrity_check");
    check.step();
    benchmark::DoNotOptimize(check.column_text(0));
  }
}

// -- the remote transfers against a loopback stand-in of the backup service --------------------

// The container of `mb` megabytes of invoices, made once and kept.
const fs::path& container(int mb) {
  static std::map<int, fs::path> made;
  auto it = made.find(mb);
  if (it != made.end()) return it->second;
  const fs::path dir = cache() / ("container-" + std::to_string(mb));
  if (!fs::exists(dir / "complete")) {
    fs::remove_all(dir);
    backup::write_full_tkbackup(sources(vault(), home_with_invoices(mb)), dir, 1);
    std::ofstream(dir / "complete").put('\n');
  }
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".tkbackup") return made[mb] = e.path();
  std::abort();
}

std::vector<unsigned char> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One authority for every server of the run: SSL_CERT_FILE names the last one made.
const fs::path& service_pki() {
  static const fs::path pki = [] {
    fs::path d = cache() / "pki";
    fs::create_directories(d);
    make_loopback_pki(d);
    return d;
  }();
  return pki;
}

// The snapshot calls and transfers of the service: uploads are received whole and dropped, every
// download answers the container named at start.
struct Service {
  ForkedTlsServer server;

  explicit Service(const fs::path& download)
      : server(service_pki(), [download](httplib::SSLServer& srv, const int& bound) {
          const std::vector<unsigned char> blob = read_all(download);
          auto body = std::make_shared<const std::string>(blob.begin(), blob.end());
          auto json = [](httplib::Response& res, const std::string& text) {
            res.set_content(text, "application/json");
          };
          const std::string base_holder = "https://127.0.0.1:";
          srv.Post("/svc/snapshots/init", [&bound, json, base_holder](const httplib::Request&, httplib::Response& res) {
            json(res, R"({"snapshot_id":"snap-1","upload_url":")" + base_holder + std::to_string(bound) +
                          R"(/blob/put/t","s3_key":"k"})");
          });
          srv.Put("/blob/put/t", [](const httplib::Request& req, httplib::Response& res) {
            res.status = req.body.empty() ? 400 : 200;
          });
          srv.Post(R"(/svc/snapshots/snap-1/complete)",
                   [json](const httplib::Request&, httplib::Response& res) { json(res, "{}"); });
          srv.Get(R"(/svc/snapshots/snap-1/download)",
                  [&bound, json, base_holder](const httplib::Request&, httplib::Response& res) {
                    json(res, R"({"download_url":")" + base_holder + std::to_string(bound) + R"(/blob/get/t"})");
                  });
          srv.Get("/blob/get/t", [body](const httplib::Request&, httplib::Response& res) {
            res.set_content(*body, "application/octet-stream");
          });
        }) {}
  std::string url(const std::string& path) const { return server.url(path); }
};

// One service per size (it serves that size's container).
Service& service(int mb) {
  static std::map<int, std::unique_ptr<Service>> running;
  auto& s = running[mb];
  if (!s) s = std::make_unique<Service>(container(mb));
  return *s;
}

std::shared_ptr<const services::CryptoTransportService> signing_keys() {
  static std::shared_ptr<services::CryptoTransportService> keys = [] {
    auto k = std::make_shared<services::CryptoTransportService>((cache() / "signing-keys").string());
    k->initialize(std::string(64, 'a'));
    return k;
  }();
  return keys;
}

std::size_t read_upload(char* out, std::size_t size, std::size_t count, void* user) {
  return std::fread(out, 1, size * count, static_cast<std::FILE*>(user));
}
std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// A bare libcurl transfer over a fresh connection, as every transfer of the client makes one; an
// upload is read from its file as it is sent.
long bare_transfer(const std::string& url, const fs::path* upload, std::string* body) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, std::getenv("SSL_CERT_FILE"));
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  std::FILE* in = nullptr;
  if (upload) {
    in = std::fopen(upload->c_str(), "rb");
    if (!in) return 0;
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
    curl_easy_setopt(curl, CURLOPT_READDATA, in);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(fs::file_size(*upload)));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (in) std::fclose(in);
  return status;
}

// The SHA-256 of a file, read in blocks.
std::string file_sha256(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  crypto::Sha256 digest;
  std::vector<unsigned char> block(1 << 20);
  while (in) {
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
    digest.update(std::span<const unsigned char>(block.data(), static_cast<std::size_t>(in.gcount())));
  }
  return crypto::hex_encode(digest.finish());
}

// The floor's PUT reads the container from its file as it sends it, like the push: both report
// extra_peak_mb, what the process's resident peak grew by during the transfers.
void BM_PushFloor(benchmark::State& st) {
  Service& svc = service(static_cast<int>(st.range(0)));
  const fs::path& file = container(static_cast<int>(st.range(0)));
  reset_peak_rss();
  const double before = peak_rss_mb();
  for (auto _ : st) {
    std::string reply;
    if (bare_transfer(svc.url("/blob/put/t"), &file, &reply) != 200) st.SkipWithError("bare PUT failed");
  }
  st.counters["extra_peak_mb"] = peak_rss_mb() - before;
  st.counters["container_mb"] = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
}

// What the push sends once its container is written: signed init, the upload from the file, signed
// completion (the digest is the writer's, made before).
void BM_PushTransfer(benchmark::State& st) {
  Service& svc = service(static_cast<int>(st.range(0)));
  const fs::path& file = container(static_cast<int>(st.range(0)));
  const std::string sha = file_sha256(file);
  const std::uint64_t size = fs::file_size(file);
  backup::RemoteBackupClient client(svc.url("/svc"), signing_keys(), backup::RemoteBackupClient::system_clock_ms);
  reset_peak_rss();
  const double before = peak_rss_mb();
  for (auto _ : st) {
    backup::InitResponse init = client.init("sub-1", sha, size);
    client.put_blob_file(init.upload_url, file);
    client.complete("sub-1", init.snapshot_id);
  }
  st.counters["extra_peak_mb"] = peak_rss_mb() - before;
}

// The floor keeps the body in memory, as a download held whole would: its extra_peak_mb is that
// cost, beside the client's own.
void BM_DownloadFloor(benchmark::State& st) {
  Service& svc = service(static_cast<int>(st.range(0)));
  reset_peak_rss();
  const double before = peak_rss_mb();
  for (auto _ : st) {
    std::string body;
    if (bare_transfer(svc.url("/blob/get/t"), nullptr, &body) != 200 || body.empty())
      st.SkipWithError("bare GET failed");
    benchmark::DoNotOptimize(body.data());
  }
  st.counters["extra_peak_mb"] = peak_rss_mb() - before;
}

// What the remote restore fetches before it unpacks: the signed address, then the download into
// a file. extra_peak_mb is what the process's peak grew by meanwhile (the server runs apart).
void BM_DownloadTransfer(benchmark::State& st) {
  Service& svc = service(static_cast<int>(st.range(0)));
  backup::RemoteBackupClient client(svc.url("/svc"), signing_keys(), backup::RemoteBackupClient::system_clock_ms);
  backup::PrivateTempDir dir;
  const fs::path file = dir.path() / "download.tkbackup";
  reset_peak_rss();
  const double before = peak_rss_mb();
  for (auto _ : st) client.get_blob_file(client.download_url("sub-1", "snap-1"), file);
  st.counters["extra_peak_mb"] = peak_rss_mb() - before;
  st.counters["container_mb"] = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(200);
  if (const char* large = std::getenv("TOLVAREK_BENCH_LARGE"); large && *large == '1') b->Arg(1024);
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

}  // namespace

BENCHMARK(BM_BackupFloor)->Apply(sizes);
BENCHMARK(BM_WriteFullTkbackup)->Apply(sizes);
BENCHMARK(BM_WriteFullTkbackupSteps)->Apply(sizes);
BENCHMARK(BM_RestoreFloor)->Apply(sizes);
BENCHMARK(BM_RestoreFullBackup)->Apply(sizes);
BENCHMARK(BM_RestoreFromFile)->Apply(sizes);
BENCHMARK(BM_PushFloor)->Apply(sizes);
BENCHMARK(BM_PushTransfer)->Apply(sizes);
BENCHMARK(BM_DownloadFloor)->Apply(sizes);
BENCHMARK(BM_DownloadTransfer)->Apply(sizes);
BENCHMARK_MAIN();
