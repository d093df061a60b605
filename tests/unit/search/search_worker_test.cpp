// The full-text worker over a real vault: what each event leaves in the index, the bookkeeping
// row, and the consumer thread's debounce and stop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "search_fixture.h"

namespace tolvarek_test {
namespace {

namespace services = tolvarek_desktop::services;
using SearchWorker = SearchFixture;
using namespace std::chrono_literals;

// Counts matching chunks, at most 50. A failed search is recorded and counts as 0, so a check for
// 0 cannot pass on an error.
std::size_t hits(const services::SearchIndex& index, const std::string& q) {
  auto found = index.search(q, 50);
  EXPECT_TRUE(found.ok());
  return found.ok() ? found.value().size() : 0;
}

TEST_F(SearchWorker, EventsIndexLiveNotesAndRebuildAllForgetsDeletedOnes) {
  std::int64_t patient = 0;
  std::int64_t session = 0;
  const auto note = note_for("Jean", "Dupont", "Séance sur la rumination", &patient, &session);
  const auto other = note_for("Zoé", "Martin", "Travail sur la rumination nocturne");

  // The same note twice in one batch must leave one document, not two.
  ASSERT_EQ(apply({services::NoteUpsert{note}, services::NoteUpsert{note}}), std::nullopt);
  EXPECT_EQ(hits(*index_, "rumination"), 1U);
  // note_for was not asked for this patient's id, so it is read back from the note. Reindexing the
  // patient brings in the note, which had no event of its own.
  ASSERT_EQ(apply({services::PatientReindex{
                scalar("SELECT patient_id FROM session_note WHERE id = " + std::to_string(other))}}),
            std::nullopt);
  EXPECT_EQ(hits(*index_, "rumination"), 2U);

  // A deleted note keeps no documents; its old ones go first.
  exec("UPDATE session_note SET deleted_at = 'now' WHERE id = " + std::to_string(other));
  // The row still exists with deleted_at set, so an upsert of it acts as a removal.
  ASSERT_EQ(apply({services::NoteUpsert{other}}), std::nullopt);
  EXPECT_EQ(hits(*index_, "nocturne"), 0U);

  // A deleted session (its note and chunks go by cascade) leaves stale documents until a
  // rebuild, which starts from an empty index.
  ASSERT_EQ(apply({services::NoteUpsert{other}}), std::nullopt);
  // Bringing the note back in the database changes nothing in the index by itself; the rebuild
  // reads it again, which makes two hits.
  exec("UPDATE session_note SET deleted_at = NULL WHERE id = " + std::to_string(other));
  ASSERT_EQ(apply({services::RebuildAll{}}), std::nullopt);
  EXPECT_EQ(hits(*index_, "rumination"), 2U);
  // Plain SQL sends no event, so the index still answers for Dupont until the next rebuild.
  exec("DELETE FROM session WHERE id = " + std::to_string(session));
  EXPECT_EQ(hits(*index_, "Dupont"), 1U);
  ASSERT_EQ(apply({services::RebuildAll{}}), std::nullopt);
  EXPECT_EQ(hits(*index_, "Dupont"), 0U);
  EXPECT_EQ(hits(*index_, "rumination"), 1U);
  ASSERT_EQ(apply({services::NoteDelete{other}}), std::nullopt);
  EXPECT_EQ(index_->document_count(), 0U);
  (void)patient;
}

TEST_F(SearchWorker, BatchesWriteTheBookkeepingRow) {
  // No patient has this id. The batch has nothing to index, yet it succeeds and fills in the
  // bookkeeping row.
  EXPECT_EQ(apply({services::PatientReindex{424242}}), std::nullopt);
  EXPECT_EQ(scalar("SELECT rebuild_in_progress FROM search_index_meta WHERE id = 1"), 0);
  EXPECT_EQ(scalar("SELECT rebuild_required FROM search_index_meta WHERE id = 1"), 0);
  EXPECT_TRUE(text("SELECT last_indexed_at FROM search_index_meta WHERE id = 1").has_value());
  EXPECT_EQ(scalar("SELECT schema_version FROM search_index_meta WHERE id = 1"), 1);

  // An SQL failure mid-batch: what came before stays, the rest is dropped, a rebuild is asked.
  const auto note = note_for("Jean", "Dupont", "premier");
  // With the table renamed, any statement that names session_note fails. The name is put back
  // before the checks, so the upsert below can read the note again.
  exec("ALTER TABLE session_note RENAME TO session_note_moved");
  auto failed = apply({services::RebuildAll{}});
  exec("ALTER TABLE session_note_moved RENAME TO session_note");
  ASSERT_TRUE(failed.has_value());
  EXPECT_NE(failed->find("session_note"), std::string::npos) << *failed;
  EXPECT_EQ(scalar("SELECT rebuild_required FROM search_index_meta WHERE id = 1"), 1);
  // A failed batch also clears the in-progress mark; only the request for a rebuild stays.
  EXPECT_EQ(scalar("SELECT rebuild_in_progress FROM search_index_meta WHERE id = 1"), 0);
  ASSERT_EQ(apply({services::NoteUpsert{note}}), std::nullopt);
  // The next batch that succeeds clears that request, even when it holds a single upsert.
  EXPECT_EQ(scalar("SELECT rebuild_required FROM search_index_meta WHERE id = 1"), 0);
}

// 15:30 at +01:00 is 14:30 UTC, so both valid forms give 1741185000, and the .900 is dropped, not
// rounded up. Text that does not parse, such as 14h30, gives 0 just as empty text does.
TEST_F(SearchWorker, SessionDatesAreEpochSecondsOnlyForRfc3339) {
  const struct {
    const char* text;
    std::int64_t seconds;
  } cases[] = {
      {"2025-03-05T14h30", 0},
      {"2025-03-05T14:30:00Z", 1741185000},
      {"2025-03-05T15:30:00.900+01:00", 1741185000},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(services::session_date_seconds(c.text), c.seconds);
  }
}

TEST_F(SearchWorker, TheThreadWaitsForQuietAndStopsWithoutFlushing) {
  const auto note = note_for("Jean", "Dupont", "Séance calme");
  // The quiet period is long enough for the search right after enqueue to run before the batch is
  // applied.
  auto worker = services::SearchIndexWorker::start(*db_, index_, 150ms);
  ASSERT_EQ(worker->enqueue(services::NoteUpsert{note}), std::nullopt);
  // Nothing is applied before the quiet period has passed.
  EXPECT_EQ(hits(*index_, "calme"), 0U);
  // The minute is only a ceiling for slow machines; the loop ends as soon as the note is found.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (hits(*index_, "calme") == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(hits(*index_, "calme"), 1U);

  // Saving the note does not queue it here. Its only event is sent after shutdown and refused with
  // an error text, so the index must never learn of it.
  const auto later = note_for("Zoé", "Martin", "Séance agitée");
  worker->shutdown();
  // Bounded, so a consumer thread that fails to stop shows as a failed check.
  EXPECT_TRUE(worker->wait_stopped(2s));
  EXPECT_EQ(worker->enqueue(services::NoteUpsert{later}),
            std::optional<std::string>("index queue send failed: channel closed"));
  EXPECT_EQ(hits(*index_, "agitée"), 0U);
}

}  // namespace
}  // namespace tolvarek_test
