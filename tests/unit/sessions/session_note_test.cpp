// Saving a session note through the dispatcher: the length limit, the note row and its chunks,
// the unchanged-text short cut, the one write transaction and the hand-off to the workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/vault_session.h"
#include "notes_fixture.h"
#include "services/search/embedding_worker.h"
#include "services/search/search_worker.h"
#include "services/sessions/note_chunking.h"
#include "services/sessions/session_date_helpers.h"
#include "support/log_capture.h"

namespace tolvarek_test {
namespace {

using nlohmann::json;
namespace services = tolvarek_desktop::services;
using SessionNote = NotesFixture;

// Repeats whole units, so the byte length is n times the unit's byte length. With "é" or an emoji
// this differs from the number of code points, which the limit test depends on.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Empties the queue without blocking, since try_pop yields nothing once it is empty. Events come
// out in queue order, so a test can compare the whole sequence, duplicates included.
template <typename T>
std::vector<T> drain(tolvarek_desktop::runtime::BoundedQueue<T>& queue) {
  std::vector<T> out;
  while (auto e = queue.try_pop()) out.push_back(*e);
  return out;
}

// The nested braces hold a single pair whose first element is a string, which nlohmann::json turns
// into an object with one member, not an array. The count is the raw one, before line endings are
// normalised.
json too_long(std::size_t count) {
  return {
      {"ValidationError", "valeur invalide pour content_raw : longueur maximale 50000, reçu " + std::to_string(count)}};
}

TEST_F(SessionNote, TheLimitIsOnRawCodePointsBeforeAnyDatabaseAccess) {
  const auto session = session_of_new_patient();
  // Each case rules out another way of counting. 50000 emoji take 200000 bytes, so a byte count
  // would refuse them. 16667 times "a\r\n" is 50001 raw code points but only 33334 once CR LF
  // becomes LF, so a count taken after normalising would accept it.
  const struct {
    const char* name;
    std::string content;
    bool accepted;
    std::size_t raw_count;
  } cases[] = {
      {"50000 code points", repeat("a", 50000), true, 50000},
      {"50000 four-byte code points", repeat("\U0001F600", 50000), true, 50000},
      {"50001 code points", repeat("é", 50001), false, 50001},
      {"CR LF counted raw", repeat("a\r\n", 16667), false, 50001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = save_note(session, c.content);
    // A refused reply may be long, so only its first 200 bytes go into the failure output.
    EXPECT_EQ(reply.ok, c.accepted) << reply.value.dump().substr(0, 200);
    if (!c.accepted) {
      EXPECT_EQ(reply.value, too_long(c.raw_count));
    }
  }
  // The refusal needs no vault: a locked one still answers the length first.
  lock();
  EXPECT_EQ(save_note(session, repeat("a", 50001)).value, too_long(50001));
}

TEST_F(SessionNote, TheFirstSaveWritesTheNoteAndItsChunks) {
  std::int64_t patient = 0;
  const auto session = session_of_new_patient(&patient);
  // 1500 characters make the text long enough for two chunks, and the CR LF shows whether
  // normalising happens before storing.
  const std::string content = repeat("x", 1500) + "\r\nfin";
  auto reply = save_note(session, content);
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_TRUE(reply.value.is_null());

  const std::string stored = repeat("x", 1500) + "\nfin";
  const std::string where = " FROM session_note WHERE session_id = " + std::to_string(session);
  EXPECT_EQ(text("SELECT content_raw" + where), stored);
  // The hash is taken over the normalised text, not over the text as received. A later save that
  // differs only in its line endings therefore matches it.
  EXPECT_EQ(text("SELECT content_hash" + where), services::sessions::compute_content_hash(stored));
  EXPECT_EQ(scalar("SELECT patient_id" + where), patient);
  EXPECT_EQ(scalar("SELECT session_date" + where),
            services::sessions::parse_session_date_to_epoch_ms("2025-06-01T09h00").value());
  // The creation time is read back from the row because it is also part of the note's legacy_id
  // and is expected unchanged on each new chunk.
  const auto created = *text("SELECT created_at" + where);
  EXPECT_EQ(text("SELECT updated_at" + where), created);
  EXPECT_EQ(text("SELECT legacy_id" + where), "session-note-" + std::to_string(session) + "-" + created);
  EXPECT_EQ(scalar("SELECT COUNT(*)" + where +
                   " AND content_rich IS NULL AND summary_text IS NULL AND "
                   "summary_rich IS NULL AND deleted_at IS NULL"),
            1);

  const auto note = scalar("SELECT id" + where);
  EXPECT_EQ(count("note_chunk"), 2);
  const std::string chunk = " FROM note_chunk WHERE note_id = " + std::to_string(note) + " AND chunk_index = 1";
  EXPECT_EQ(text("SELECT legacy_id" + chunk), "chunk-" + std::to_string(note) + "-1");
  // The second chunk starts at offset 900 and runs to the end: the stored text has 1504
  // characters, so this chunk holds the last 604. A change to the chunk size or overlap must be
  // reflected here.
  EXPECT_EQ(text("SELECT text_plain" + chunk), stored.substr(900));
  EXPECT_EQ(scalar("SELECT patient_id" + chunk), patient);
  EXPECT_EQ(scalar("SELECT COUNT(*)" + chunk +
                   " AND embedding IS NULL AND start_ts IS NULL AND end_ts IS NULL AND "
                   "created_at = '" +
                   created + "'"),
            1);
}

// Blank text is neither refused nor trimmed. Only its line ending changes, and the note row exists
// with no chunk at all.
TEST_F(SessionNote, ABlankTextCreatesANoteWithoutChunks) {
  const auto session = session_of_new_patient();
  ASSERT_TRUE(save_note(session, "  \r\n\t ").ok);
  EXPECT_EQ(text("SELECT content_raw FROM session_note"), "  \n\t ");
  EXPECT_EQ(count("note_chunk"), 0);
}

TEST_F(SessionNote, AnUnchangedTextWritesNothingButIsReindexedAgain) {
  const auto session = session_of_new_patient();
  auto search = std::make_shared<services::SearchIndexWorker>();
  auto embedding = std::make_shared<services::EmbeddingWorker>();
  // The workers are published before the first save, so both saves below hand over their events
  // and each queue ends up with two.
  tolvarek_desktop::app::publish_session(*state_, {.search = search, .embedding = embedding});

  ASSERT_TRUE(save_note(session, "ligne un\nligne deux").ok);
  const auto note = scalar("SELECT id FROM session_note");
  // The marker value reveals any write to the row: a rewrite would replace 'before' with a fresh
  // time.
  exec("UPDATE session_note SET updated_at = 'before'");
  const auto chunk_id = scalar("SELECT id FROM note_chunk");
  // CR LF normalises to the LF text already stored, so this save counts as unchanged although its
  // bytes differ.
  ASSERT_TRUE(save_note(session, "ligne un\r\nligne deux").ok);
  EXPECT_EQ(text("SELECT updated_at FROM session_note"), "before");
  EXPECT_EQ(scalar("SELECT id FROM note_chunk"), chunk_id);

  // Both events carry the same note id, and neither is merged or skipped. Reindexing follows an
  // unchanged save as well.
  EXPECT_EQ(drain(*search->queue()),
            (std::vector<services::IndexEvent>{services::NoteUpsert{note}, services::NoteUpsert{note}}));
  EXPECT_EQ(drain(*embedding->queue()),
            (std::vector<services::EmbeddingEvent>{services::RebuildIndex{}, services::RebuildIndex{}}));
}

TEST_F(SessionNote, ANewTextRewritesTheNoteAndReplacesItsChunks) {
  const auto session = session_of_new_patient();
  ASSERT_TRUE(save_note(session, repeat("a", 1200)).ok);
  const auto legacy = *text("SELECT legacy_id FROM session_note");
  const auto created = *text("SELECT created_at FROM session_note");
  // The highest old chunk id is kept so that the lowest new one can be compared with it. Chunks
  // updated in place would keep their ids and fail that check.
  const auto old_max = scalar("SELECT MAX(id) FROM note_chunk");
  // The note is marked deleted as well, because saving a new text must clear deleted_at and bring
  // the note back.
  exec("UPDATE session_note SET updated_at = 'before', deleted_at = 'gone', patient_id = patient_id");

  ASSERT_TRUE(save_note(session, repeat("b", 1100)).ok);
  EXPECT_EQ(text("SELECT legacy_id FROM session_note"), legacy);
  EXPECT_EQ(text("SELECT created_at FROM session_note"), created);
  EXPECT_NE(text("SELECT updated_at FROM session_note"), "before");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM session_note WHERE deleted_at IS NULL"), 1);
  EXPECT_EQ(text("SELECT content_raw FROM session_note"), repeat("b", 1100));
  EXPECT_EQ(count("note_chunk"), 2);
  EXPECT_GT(scalar("SELECT MIN(id) FROM note_chunk"), old_max) << "new rows";
  // Chunk legacy_ids are built from the note id and the chunk index, so after a rewrite they start
  // again at 0 under the same note id, even though the rows are new.
  EXPECT_EQ(text("SELECT group_concat(legacy_id, ',') FROM (SELECT legacy_id FROM note_chunk ORDER BY chunk_index)"),
            "chunk-" + std::to_string(scalar("SELECT id FROM session_note")) + "-0,chunk-" +
                std::to_string(scalar("SELECT id FROM session_note")) + "-1");
}

// A mention tied to a chunk goes when that chunk is replaced, while one with a NULL chunk_id
// belongs to the whole note and survives.
TEST_F(SessionNote, ARewriteDropsTheMentionsOfOldChunksOnly) {
  const auto session = session_of_new_patient();
  ASSERT_TRUE(save_note(session, "premier texte").ok);
  // Both mentions below refer to concept_id 1, which relies on this being the first row in
  // concept.
  exec("INSERT INTO concept (legacy_id, type, label, normalized, created_at) VALUES ('c', 'theme', 'T', 't', 'now')");
  exec(
      "INSERT INTO concept_mention (legacy_id, note_id, chunk_id, concept_id, source, created_at) "
      "SELECT 'in-chunk', note_id, id, 1, 'user', 'now' FROM note_chunk");
  exec(
      "INSERT INTO concept_mention (legacy_id, note_id, chunk_id, concept_id, source, created_at) "
      "SELECT 'whole-note', id, NULL, 1, 'rule', 'now' FROM session_note");
  ASSERT_TRUE(save_note(session, "second texte").ok);
  EXPECT_EQ(text("SELECT group_concat(legacy_id) FROM concept_mention"), "whole-note");
}

TEST_F(SessionNote, RefusalsWriteNothing) {
  std::int64_t gone_patient = 0;
  const auto of_gone_patient = session_of_new_patient(&gone_patient);
  exec("UPDATE patient SET deleted_at = 'now' WHERE id = " + std::to_string(gone_patient));
  const auto bad_date = add_session(add_patient(), Row{.date_start = "14/03/2025"});
  const auto null_date = add_session(add_patient(), Row{});
  // The NULL start is checked apart from the table because only the error's kind, Database, is
  // pinned here, not its wording.
  exec("UPDATE session SET date_start = NULL WHERE id = " + std::to_string(null_date));

  const struct {
    const char* name;
    std::int64_t session;
    json error;
  } cases[] = {
      {"unknown session", 4242, {{"NotFound", "session not found: 4242"}}},
      {"patient soft-deleted",
       of_gone_patient,
       {{"NotFound", "session not found: " + std::to_string(of_gone_patient)}}},
      {"start not in a known form",
       bad_date,
       {{"Internal", "[update_session_note] session date_start must be YYYY-MM-DDTHHhmm"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = save_note(c.session, "texte");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.error);
  }
  auto null_reply = save_note(null_date, "texte");
  EXPECT_FALSE(null_reply.ok);
  EXPECT_TRUE(null_reply.value.contains("Database")) << null_reply.value.dump();
  // Counted after all four refusals, so a row left behind by any of them would show up here.
  EXPECT_EQ(count("session_note"), 0);
  EXPECT_EQ(count("note_chunk"), 0);

  lock();
  // With the vault open this session answers NotFound. Unauthorized here shows that the lock is
  // checked before the session is looked up.
  EXPECT_EQ(save_note(of_gone_patient, "texte").value,
            (json{{"Unauthorized", "[require_unlocked_database] unauthorized"}}));
}

TEST_F(SessionNote, AFailureWhileChunkingLeavesTheNoteAsItWas) {
  const auto session = session_of_new_patient();
  // The second chunk insert fails, as a full disk would.
  exec(
      "CREATE TRIGGER fail_second_chunk BEFORE INSERT ON note_chunk WHEN NEW.chunk_index = 1 "
      "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  auto first = save_note(session, repeat("a", 1500));
  EXPECT_EQ(first.value, (json{{"Database", "disk I/O error"}}));
  EXPECT_EQ(count("session_note"), 0) << "the new note went with its chunks";

  // A short text gives only chunk 0, so the trigger does not fire and there is a good note for the
  // next failure to threaten.
  ASSERT_TRUE(save_note(session, "court").ok);
  const auto chunk_id = scalar("SELECT id FROM note_chunk");
  EXPECT_FALSE(save_note(session, repeat("b", 1500)).ok);
  EXPECT_EQ(text("SELECT content_raw FROM session_note"), "court");
  // The hash must roll back with the text. If the new hash stayed, the retry below would look
  // unchanged and the note would keep its old chunk.
  EXPECT_EQ(text("SELECT content_hash FROM session_note"), services::sessions::compute_content_hash("court"));
  EXPECT_EQ(scalar("SELECT id FROM note_chunk"), chunk_id);
  EXPECT_EQ(count("note_chunk"), 1);
  // Nothing half-written is left for the unchanged-text short cut to trust.
  exec("DROP TRIGGER fail_second_chunk");
  // Exactly the text that failed before, so success with two chunks proves that the retry took the
  // full write path.
  ASSERT_TRUE(save_note(session, repeat("b", 1500)).ok);
  EXPECT_EQ(count("note_chunk"), 2);
}

TEST_F(SessionNote, WithoutWorkersOrWithClosedOnesTheSaveSucceeds) {
  const auto session = session_of_new_patient();
  // No worker has been published yet, so this save has nobody to hand the note to.
  ASSERT_TRUE(save_note(session, "sans worker").ok);
  auto search = std::make_shared<services::SearchIndexWorker>();
  auto embedding = std::make_shared<services::EmbeddingWorker>();
  // Shutting both down before publishing means the save meets closed queues. The note is still
  // stored and the reply is still a success.
  search->shutdown();
  embedding->shutdown();
  tolvarek_desktop::app::publish_session(*state_, {.search = search, .embedding = embedding});
  EXPECT_TRUE(save_note(session, "queues fermées").ok);
  EXPECT_EQ(text("SELECT content_raw FROM session_note"), "queues fermées");
}

// The unchanged path leaves deleted_at alone, unlike a rewrite, which clears it. A note that stays
// deleted must not be sent back to the search index.
TEST_F(SessionNote, ANoteLeftDeletedByAnUnchangedSaveIsNotReindexed) {
  const auto session = session_of_new_patient();
  ASSERT_TRUE(save_note(session, "texte").ok);
  exec("UPDATE session_note SET deleted_at = 'now'");
  auto search = std::make_shared<services::SearchIndexWorker>();
  // Published only after the first save, so any event found in the queue could come only from the
  // second one.
  tolvarek_desktop::app::publish_session(*state_, {.search = search});
  ASSERT_TRUE(save_note(session, "texte").ok);
  EXPECT_EQ(text("SELECT deleted_at FROM session_note"), "now");
  EXPECT_TRUE(drain(*search->queue()).empty());
}

TEST_F(SessionNote, AVaultLockedBeforeReindexingStillAnswersTheSavedNote) {
  const auto session = session_of_new_patient();
  // With a capacity of one, the RebuildAll below takes the only place and the saver's own event
  // has to wait.
  auto search = std::make_shared<services::SearchIndexWorker>(1);
  tolvarek_desktop::app::publish_session(*state_, {.search = search});
  ASSERT_FALSE(search->enqueue(services::RebuildAll{}));  // full: the save waits after writing
  Reply reply;
  // The thread writes to reply by reference, so it may be read only after the join.
  std::thread saver([&] { reply = save_note(session, "enregistrée"); });
  // Waits for the row to appear, so that the lock falls after the write and not before it. The
  // wait is bounded at 500 rounds of 5 ms, about 2.5 seconds, so a save that never writes cannot
  // hang this loop.
  for (int i = 0; i < 500 && count("session_note") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  state_->lock();  // closes the queue the save waits on, and empties the vault slot
  saver.join();
  EXPECT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(text("SELECT content_raw FROM session_note"), "enregistrée");
}

TEST_F(SessionNote, LogsIdentifiersNeverTheText) {
  const auto session = session_of_new_patient();
  // Capturing from trace level upwards brings the most detailed records into the search for the
  // text at the end.
  LogCapture logs("trace");
  ASSERT_TRUE(save_note(session, "secret clinique").ok);
  EXPECT_FALSE(save_note(4242, "secret clinique").ok);
  const auto started = logs.with_message("update_session_note started");
  // The refused save logs its start too, hence two records, in call order: index 0 is the
  // successful one.
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].target, "session");
  EXPECT_EQ(started[0].fields_object().at("session_id"), session);
  const auto succeeded = logs.with_message("update_session_note succeeded");
  ASSERT_EQ(succeeded.size(), 1u);
  // The shared request_id ties the outcome to its start, which is how records of different saves
  // can be told apart.
  EXPECT_EQ(succeeded[0].field("request_id"), started[0].field("request_id"));
  const auto failed = logs.with_message("update_session_note failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].level, tolvarek_desktop::logging::Level::Error);
  EXPECT_EQ(failed[0].field("error"), "Not found: session not found: 4242");
  // Both saves carried the word "secret", so this covers the success path and the failure path,
  // over the fields of every captured record.
  for (const auto& r : logs.records()) EXPECT_EQ(r.fields_object().dump().find("secret"), std::string::npos);
}

}  // namespace
}  // namespace tolvarek_test
