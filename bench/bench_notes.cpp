// Session notes and clinical concepts through the dispatcher, in a vault of 2,000 patients and
// 50,000 sessions over ten years (a note on every other one). The baseline is get_session, a
// single-row read on the same path, measured in the same run. Seeded vaults are kept beside the
// benchmark executable (TOLVAREK_BENCH_DIR overrides) and reused by later runs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "app/app_state.h"
#include "app/vault_session.h"
#include "bench_vault_cache.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "database/database.h"
#include "services/account/account_service.h"
#include "services/auth_http/authed_http_client.h"
#include "services/vault/keys/crypto_transport.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Sessions are numbered through all the patients, 0 to 49,999, and the even numbers get a note, so
// the vault holds 25,000 notes with one chunk each. A vault already marked complete is reused as
// it stands: a change of these counts shows only once its folder is removed.
constexpr int kPatients = 2000;
constexpr int kSessionsPerPatient = 25;

fs::path cache_dir() {
  static const fs::path dir = tolvarek_bench::make_cache_dir("bench-notes-cache");
  return dir;
}

// Fills the tables in one transaction, with four statements prepared once and bound again for each
// row; a commit per row would cost far more. A failure on the way leaves the folder without its
// `complete` file, and vault() then starts again from an empty one.
void seed(const db::Database& handle) {
  auto c = handle.connection();
  c->exec("BEGIN IMMEDIATE;");
  auto p = c->prepare(
      "INSERT INTO patient (legacy_id, first_name, last_name, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, '2016-01-01T00:00:00+00:00', '2016-01-01T00:00:00+00:00')");
  auto s = c->prepare(
      "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, "
      "payment_status, billing_status, currency, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, 50, 'in_person', 'follow_up', 'completed', 'unpaid', 'pending', 'EUR', 'c', 'u')");
  auto n = c->prepare(
      "INSERT INTO session_note (legacy_id, session_id, patient_id, session_date, content_raw, content_hash, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 'h', 'c', 'u')");
  auto k = c->prepare(
      "INSERT INTO note_chunk (legacy_id, note_id, patient_id, chunk_index, text_plain, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, 0, ?4, 'c', 'u')");
  const std::string note(400, 'n');
  std::int64_t number = 0;
  for (int i = 0; i < kPatients; ++i) {
    p.reset();
    p.bind(1, "patient-" + std::to_string(i));
    p.bind(2, std::string_view("Prénom"));
    p.bind(3, "Nom" + std::to_string(i));
    p.step();
    // Read before the next insert on this connection, which replaces the value; the same holds for
    // the session and note ids below.
    const std::int64_t patient_id = c->last_insert_rowid();
    // `number` runs on from one patient to the next, which keeps the legacy ids distinct. The
    // patient at i = 0 takes 0 to 24 and gets 13 notes, the one at i = 1 takes 25 to 49 and gets
    // 12.
    for (int j = 0; j < kSessionsPerPatient; ++j, ++number) {
      // Ten years, one session about every 73 hours across the whole practice.
      const std::int64_t day = number * 73 / 24;
      char start[32];
      std::snprintf(start, sizeof start, "%04lld-%02lld-%02lldT%02lldh00", static_cast<long long>(2015 + day / 365),
                    static_cast<long long>(day % 365 / 31 % 12 + 1), static_cast<long long>(day % 28 + 1),
                    static_cast<long long>(8 + number % 10));
      s.reset();
      s.bind(1, "session-" + std::to_string(number));
      s.bind(2, patient_id);
      s.bind(3, std::string_view(start));
      s.step();
      if (number % 2) continue;
      const std::int64_t session_id = c->last_insert_rowid();
      n.reset();
      n.bind(1, "session-note-" + std::to_string(number));
      n.bind(2, session_id);
      n.bind(3, patient_id);
      n.bind(4, static_cast<std::int64_t>(1420070400000 + day * 86400000));
      n.bind(5, std::string_view(note));
      n.step();
      const std::int64_t note_id = c->last_insert_rowid();
      k.reset();
      k.bind(1, "chunk-" + std::to_string(note_id) + "-0");
      k.bind(2, note_id);
      k.bind(3, patient_id);
      k.bind(4, std::string_view(note));
      k.step();
    }
  }
  c->exec("COMMIT;");
}

struct Vault {
  std::shared_ptr<AppState> state;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  std::int64_t patient = 0;  // a patient in the middle of the file
  std::int64_t session = 0;  // one of its sessions, with a note
  std::string concept_id;    // a theme mentioned in every note of that patient
};

tolvarek_bench::CacheDirApp& app() {
  static tolvarek_bench::CacheDirApp a(cache_dir());
  return a;
}

// For the untimed set-up: an error reply is thrown with its content, as there is no benchmark
// state here to mark as skipped.
json call(Vault& v, const char* name, const json& args) {
  auto reply = v.dispatcher->run(name, args);
  if (!reply.ok) throw std::runtime_error(std::string(name) + ": " + json(reply.value).dump());
  return json(reply.value);
}

// Builds the one vault of the process at the first call and hands out the same one afterwards.
// Callers fetch it before their timed loop, so neither the seeding nor the opening is measured.
Vault& vault() {
  static std::mutex mutex;
  static std::unique_ptr<Vault> shared;
  std::lock_guard lock(mutex);
  if (shared) return *shared;

  const fs::path dir = cache_dir() / "notes";
  const fs::path db_path = dir / "vandrelix.db3";
  // The marker is written after the commit of seed(), so a folder without it may hold half a vault
  // and is removed whole before the database is opened.
  const bool complete = fs::exists(dir / "complete");
  if (!complete) {
    fs::remove_all(dir);
    fs::create_directories(dir / "diagnostics");
    fs::create_directories(dir / "logs");
  }
  const db::RawKey key = tolvarek_bench::filled_key(0x43);
  db::Database handle = db::Database::open(db_path.string(), key);
  // Run on a reused vault too, which may have been seeded under an older schema.
  handle.run_migrations();
  if (!complete) {
    seed(handle);
    std::ofstream((dir / "complete").string()).put('\n');
  }
  services::AccountService account{"http://127.0.0.1:9/portal", "http://127.0.0.1:9/api"};
  auto v = std::make_unique<Vault>();
  v->state = std::make_shared<AppState>(db_path.string(), (dir / "diagnostics").string(), (dir / "logs").string(),
                                        account, std::make_shared<std::atomic<bool>>(false),
                                        std::make_shared<services::CryptoTransportService>((dir / "keys").string()),
                                        std::make_shared<services::AuthedHttpClient>(account.api_base_url));
  tolvarek_desktop::app::open_session(*v->state, handle);
  // Only the commands of these three modules can be dispatched here; a benchmark of another
  // module's command needs its registration added.
  commands::CommandRegistry registry;
  commands::register_session_commands(registry);
  commands::register_session_note_commands(registry);
  commands::register_concept_commands(registry);
  // The callback captures its own shared pointer to the state, by value: the local `v` is moved
  // away before this function returns.
  auto state = v->state;
  v->dispatcher = std::make_unique<commands::Dispatcher>(
      std::move(registry), [state] { return state; }, app());

  v->patient = kPatients / 2;
  auto c = handle.connection();
  // The note with the lowest session id. With row ids counted from 1, patient 1,000 is i = 999
  // with sessions 24,975 to 24,999, so this is number 24,976, the first even one.
  auto st = c->prepare("SELECT session_id FROM session_note WHERE patient_id = ?1 ORDER BY session_id LIMIT 1");
  st.bind(1, v->patient);
  st.step();
  v->session = st.column_int64(0);
  // The same theme in every note of the patient (the call is idempotent across runs).
  v->concept_id = call(*v, "upsert_concept", {{"input", {{"concept_type", "theme"}, {"label", "Sommeil"}}}})["id"];
  auto notes = c->prepare("SELECT id FROM session_note WHERE patient_id = ?1");
  notes.bind(1, v->patient);
  while (notes.step()) {
    // The id is an integer in the table; column_text reads it as decimal text, so the mention
    // carries it as a JSON string.
    call(*v, "create_concept_mention",
         {{"conceptId", v->concept_id}, {"mention", {{"note_id", notes.column_text(0)}, {"source", "rule"}}}});
  }
  // Stored last: if a step above throws, `shared` stays empty and the next call builds the vault
  // again.
  shared = std::move(v);
  return *shared;
}

void run(benchmark::State& st, const char* name, const json& args) {
  Vault& v = vault();
  for (auto _ : st) {
    auto reply = v.dispatcher->run(name, args);
    if (!reply.ok) {
      st.SkipWithError(json(reply.value).dump().c_str());
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "é" is C3 A9: C3 counts, A9
// does not, so the two bytes make one.
std::size_t code_points(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The longest note accepted, 50,000 code points of editor markup with accented letters.
std::string long_note(char letter) {
  // One unit is 26 code points in 29 bytes, as each of its three "é" takes two bytes.
  const std::string unit = std::string("<p>") + letter + " séance, anxiété. </p>";
  const std::size_t unit_points = code_points(unit);
  std::string out;
  std::size_t points = 0;
  // Whole units only, so no tag or letter is cut: 1,923 units give 49,998 code points and the last
  // two are filled with "z", one byte each.
  for (; points + unit_points <= 50000; points += unit_points) out += unit;
  out.append(50000 - points, 'z');
  return out;
}

void BM_Baseline_GetSession(benchmark::State& st) {
  Vault& v = vault();
  run(st, "get_session", {{"id", v.session}});
}

// Two different texts in turn: every save rewrites the note and its 56 chunks.
void BM_SaveNote50000_Changed(benchmark::State& st) {
  Vault& v = vault();
  // Built before the loop, but each turn still copies its text into the arguments inside the timed
  // part; the unchanged case builds its arguments once.
  const std::string texts[2] = {long_note('a'), long_note('b')};
  std::size_t turn = 0;
  for (auto _ : st) {
    auto reply = v.dispatcher->run("update_session_note",
                                   {{"input", {{"session_id", v.session}, {"content_raw", texts[turn++ % 2]}}}});
    if (!reply.ok) {
      st.SkipWithError(json(reply.value).dump().c_str());
      break;
    }
  }
}

// The same text again: the fingerprint matches and nothing is written.
void BM_SaveNote50000_Unchanged(benchmark::State& st) {
  Vault& v = vault();
  const json args = {{"input", {{"session_id", v.session}, {"content_raw", long_note('c')}}}};
  // Untimed first save: without it the first timed one would replace an older text and be a real
  // write.
  call(v, "update_session_note", args);
  run(st, "update_session_note", args);
}

void BM_ListPatientConcepts(benchmark::State& st) {
  Vault& v = vault();
  run(st, "list_patient_concepts", {{"patientId", std::to_string(v.patient)}});
}

void BM_GetConceptMentions(benchmark::State& st) {
  Vault& v = vault();
  run(st, "get_concept_mentions", {{"patientId", std::to_string(v.patient)}, {"conceptId", v.concept_id}});
}

// Wall time, so that waits on the disk and work done on other threads count as well.
BENCHMARK(BM_Baseline_GetSession)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SaveNote50000_Changed)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SaveNote50000_Unchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ListPatientConcepts)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GetConceptMentions)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
