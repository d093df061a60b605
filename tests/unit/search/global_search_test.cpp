// search_global through the dispatcher: the short-text and locked answers, patients by name,
// note passages from the index or the LIKE scan, texts the parser refuses, deleted data, and the
// merge with semantic hits.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app/vault_session.h"
#include "logging/log_test_support.h"
#include "search_fixture.h"
#include "services/search/embedding.h"
#include "services/search/embedding_store.h"
#include "services/search/embedding_worker.h"
#include "services/search/global_search.h"

namespace tolvarek_test {
namespace {

namespace services = tolvarek_desktop::services;
namespace app = tolvarek_desktop::app;
using nlohmann::json;
using GlobalSearch = SearchFixture;

// Keeps the order of the answer, so a caller can check the ranking as well as the ids. Pass it a
// successful answer: the const operator[] of the json needs the "notes" key to exist.
std::vector<std::int64_t> note_ids(const json& result) {
  std::vector<std::int64_t> out;
  for (const auto& n : result["notes"]) out.push_back(n["note_id"].get<std::int64_t>());
  return out;
}

// Also keeps the answer's order, which the sorting tests rely on. It has the same precondition,
// for the "patients" key.
std::vector<std::string> patient_names(const json& result) {
  std::vector<std::string> out;
  for (const auto& p : result["patients"]) out.push_back(p["last_name"].get<std::string>());
  return out;
}

// Texts become one of three directions: "sommeil" words, "travail" words, anything else.
class KeywordEncoder : public services::SentenceEncoder {
 public:
  tolvarek_desktop::domain::Result<services::Vectors, services::EmbeddingError> encode(
      const std::vector<std::string>& texts) override {
    services::Vectors out;
    for (const auto& t : texts) {
      // Tested for each text, so a failing encoder still answers an empty list with success.
      if (fail) return services::EmbeddingError(services::EmbeddingError::Kind::Generation, "boom");
      // The first match wins: a text with both "sommeil" and "bureau" takes this direction. The
      // three vectors have length one and stand at right angles, so two texts are either the same
      // by meaning or far apart.
      if (t.find("insomnie") != std::string::npos || t.find("sommeil") != std::string::npos) {
        out.push_back({1, 0, 0});
      } else if (t.find("bureau") != std::string::npos || t.find("travail") != std::string::npos) {
        out.push_back({0, 1, 0});
      } else {
        out.push_back({0, 0, 1});
      }
    }
    return out;
  }
  // Public so that a test can switch it while a provider already holds the encoder; the next
  // encode then fails.
  bool fail = false;
};

TEST_F(GlobalSearch, ShortTextsAnswerEmptyListsAndALockedVaultIsRefused) {
  note_for("Jean", "Dupont", "texte");
  // "  a  " shows that the blanks around a text do not count, and "é" that the length is measured
  // in characters: it is two bytes in UTF-8 but still too short.
  for (const char* q : {"", "a", "  a  ", "é"}) {
    SCOPED_TRACE(q);
    auto r = search("search_global", q);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, json::parse(R"({"patients":[],"notes":[]})"));
  }
  lock();
  // The length is checked before the vault: a short text gets its answer even when locked, and
  // only "ab", long enough to search, is refused.
  EXPECT_TRUE(search("search_global", "a").ok);
  auto r = search("search_global", "ab");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, json::parse(R"({"Unauthorized":"[require_unlocked_database] unauthorized"})"));
}

TEST_F(GlobalSearch, PatientsMatchByFoldedNamesAtMostTen) {
  add_patient("Hélène", "Lefèvre");
  add_patient("Marc", "Lefevre");
  // Would match "lefevre" by its folded name, so its absence below comes from deleted_at alone.
  const auto gone = add_patient("Luc", "Lefevre-Effacé");
  exec("UPDATE patient SET deleted_at = 'now' WHERE id = " + std::to_string(gone));
  // Twelve patients, Zeta10 to Zeta21, two more than the answer may hold.
  for (int i = 0; i < 12; ++i) add_patient("P" + std::to_string(i), "Zeta" + std::to_string(10 + i));
  const struct {
    const char* query;
    std::vector<std::string> last_names;
  } cases[] = {
      // Folded names tie; the first names then decide (Hélène before Marc).
      {"lefevre", {"Lefèvre", "Lefevre"}},
      {"helene lefevre", {"Lefèvre"}},
      {"LEFÈVRE hélène", {"Lefèvre"}},
      {"lefevre  helene", {}},
      {"50%", {}},
      {"ze_a", {}},
  };
  // Either order of first and last name matches, but only with a single space between them: two
  // spaces find nothing. The characters % and _ stand for themselves; as a LIKE wildcard, "ze_a"
  // would have found the Zeta patients.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = search("search_global", c.query);
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(patient_names(r.value), c.last_names);
  }
  auto many = search("search_global", "zeta");
  EXPECT_EQ(many.value["patients"].size(), 10U);
  // A patient hit has no passage to show, so the key is there with a null value.
  EXPECT_EQ(many.value["patients"][0]["snippet"], nullptr);
}

// Apostrophes and hyphens fold as the interface's pickers fold them, and the ligature sorts as
// its two letters: byte order would put "O'Brien" first and "Œhmichen" last.
TEST_F(GlobalSearch, NamesFoldApostrophesHyphensAndLigatures) {
  add_patient("Camille", "Ogier");
  add_patient("Camille", "\u0152hmichen");
  add_patient("Camille", "O'Brien");
  add_patient("Camille", "Oberlin");
  add_patient("Jean-Pierre", "Martin");
  add_patient("Anne", "Le\u2019Guen");
  const struct {
    const char* query;
    std::vector<std::string> last_names;
  } cases[] = {
      {"obrien", {"O'Brien"}},
      {"o'brien", {"O'Brien"}},
      {"o\u2019brien", {"O'Brien"}},
      {"leguen", {"Le\u2019Guen"}},
      {"le'guen", {"Le\u2019Guen"}},
      {"oehmichen", {"\u0152hmichen"}},
      {"\u0153hmichen", {"\u0152hmichen"}},
      {"jean pierre", {"Martin"}},
      {"jean-pierre martin", {"Martin"}},
      {"camille", {"Oberlin", "O'Brien", "\u0152hmichen", "Ogier"}},
  };
  // An apostrophe, straight or curly, is dropped, while a hyphen matches a space. For "camille"
  // the first names tie and the folded last names decide: oberlin, obrien, oehmichen, ogier.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = search("search_global", c.query);
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(patient_names(r.value), c.last_names);
  }
}

TEST_F(GlobalSearch, NotesComeFromTheIndexWithTheirSessionDate) {
  std::int64_t patient = 0;
  const auto note = note_for("Jean", "Dupont", "Angoisse au réveil, l'angoisse revient le lundi", &patient);
  ASSERT_EQ(apply({services::RebuildAll{}}), std::nullopt);
  // Puts the index into the session; other tests pass nullptr here to get the LIKE scan instead.
  tolvarek_test::set_search_index(*state_, index_);

  auto r = search("search_global", "angoisse");
  ASSERT_TRUE(r.ok) << r.value;
  ASSERT_EQ(r.value["notes"].size(), 1U);
  const auto& hit = r.value["notes"][0];
  EXPECT_EQ(hit["note_id"], note);
  EXPECT_EQ(hit["patient_id"], patient);
  EXPECT_EQ(hit["patient_first_name"], "Jean");
  EXPECT_EQ(hit["session_date"], "2025-06-01T09h00");
  EXPECT_EQ(hit["chunk_index"], 0);
  EXPECT_EQ(hit["match_source"], "lexical");
  EXPECT_GT(hit["score"].get<double>(), 0.0);
  EXPECT_EQ(hit["patient_preferred_first_name"], nullptr);
  // Pins the shape of a hit: adding or removing a field has to be a deliberate change here too.
  EXPECT_EQ(hit.size(), 11U);

  // Ordinary texts the parser refuses are searched as plain words, never an error.
  for (const char* q : {"l'angoisse", "lundi:14:30", "RDV:angoisse", "\"angoisse", "angoisse -", "+ -", "*"}) {
    SCOPED_TRACE(q);
    auto again = search("search_global", q);
    EXPECT_TRUE(again.ok) << again.value;
  }
  // The note does not contain "RDV", so one matching word is enough once the text is searched as
  // plain words.
  EXPECT_EQ(note_ids(search("search_global", "RDV:angoisse").value), std::vector<std::int64_t>{note});
}

// Notes are found with accents folded, through the index or the LIKE scan, and every hit names
// the patient by the first name they go by.
TEST_F(GlobalSearch, NotesAreFoundWithAccentsFoldedAndNamedByThePreferredFirstName) {
  std::int64_t tienou = 0;
  const auto first = note_for("Étienne", "Roux", "Anxiété au travail", &tienou);
  exec("UPDATE patient SET preferred_first_name = 'Tienou' WHERE id = " + std::to_string(tienou));
  const auto second = note_for("Inès", "Aubert", "anxiete passagere");
  ASSERT_EQ(apply({services::RebuildAll{}}), std::nullopt);
  for (bool with_index : {true, false}) {
    SCOPED_TRACE(with_index ? "index" : "LIKE scan");
    tolvarek_test::set_search_index(*state_, with_index ? index_ : nullptr);
    for (const char* q : {"anxiete", "ANXIÉTÉ"}) {
      SCOPED_TRACE(q);
      auto r = search("search_global", q);
      ASSERT_TRUE(r.ok) << r.value;
      auto ids = note_ids(r.value);
      // The order is not under test here and may differ between the two ways of searching, so the
      // ids are sorted before the comparison.
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(ids, (std::vector<std::int64_t>{first, second}));
      for (const auto& n : r.value["notes"]) {
        // Checked for every hit: the key is null, not missing, for a patient without a preferred
        // name.
        EXPECT_EQ(n["patient_preferred_first_name"], n["note_id"] == first ? json("Tienou") : json(nullptr));
      }
    }
  }
  // The preferred name also finds the patient, and the answer keeps the official first name beside
  // it.
  auto by_name = search("search_global", "tienou");
  ASSERT_TRUE(by_name.ok);
  ASSERT_EQ(by_name.value["patients"].size(), 1U);
  EXPECT_EQ(by_name.value["patients"][0]["preferred_first_name"], "Tienou");
  EXPECT_EQ(by_name.value["patients"][0]["first_name"], "Étienne");
}

TEST_F(GlobalSearch, DeletedNotesChunksAndPatientsAreNeverAnswered) {
  std::int64_t patient = 0;
  std::int64_t session = 0;
  const auto kept = note_for("Jean", "Dupont", "fatigue persistante");
  const auto soft = note_for("Zoé", "Martin", "fatigue du soir", &patient);
  const auto removed = note_for("Luc", "Bernard", "fatigue chronique", nullptr, &session);
  // Indexing comes before the deletions and is not run again, so the answers have to leave out the
  // deleted notes without a new RebuildAll.
  ASSERT_EQ(apply({services::RebuildAll{}}), std::nullopt);
  exec("UPDATE patient SET deleted_at = 'now' WHERE id = " + std::to_string(patient));
  exec("DELETE FROM session WHERE id = " + std::to_string(session));

  // Runs the same query through the index or, with no index in the session, through the LIKE scan.
  // Both must give the same ids.
  auto through = [&](bool with_index) {
    tolvarek_test::set_search_index(*state_, with_index ? index_ : nullptr);
    auto r = search("search_global", "fatigue");
    EXPECT_TRUE(r.ok) << r.value;
    return note_ids(r.value);
  };
  // Two kinds of deletion are covered: the patient is only marked with deleted_at, while the
  // session's row is really removed. Neither note may come back.
  EXPECT_EQ(through(true), std::vector<std::int64_t>{kept});
  EXPECT_EQ(through(false), std::vector<std::int64_t>{kept});
  (void)soft;
  (void)removed;
}

TEST_F(GlobalSearch, WithoutTheIndexTheLikeScanAnswersScoreTwoNewestFirst) {
  const auto older = note_for("Jean", "Dupont", "Travail sur l'estime");
  const auto p = add_patient("Zoé", "Martin");
  // Dated nine days after the default session, so that the order of the two notes can come from
  // the dates.
  Row newer_row;
  newer_row.date_start = "2025-06-10T09h00";
  const auto s = add_session(p, newer_row);
  ASSERT_TRUE(save_note(s, "ESTIME de soi").ok);
  // The id is read back through the session, which has only this note.
  const auto newer = scalar("SELECT id FROM session_note WHERE session_id = " + std::to_string(s));
  auto r = search("search_global", "estimé");
  ASSERT_TRUE(r.ok);
  // "estimé" finds both "estime" and "ESTIME", so the scan folds accents and case.
  EXPECT_EQ(note_ids(r.value), (std::vector<std::int64_t>{newer, older}));
  // The scan does not rank its hits: the score is a fixed 2, and the date decides the order.
  EXPECT_EQ(r.value["notes"][0]["score"], 2.0);
}

TEST_F(GlobalSearch, SemanticHitsMergeWithLexicalOnesAndFailuresAreSilent) {
  const auto sleep_note = note_for("Jean", "Dupont", "insomnie et réveils nocturnes");
  const auto work_note = note_for("Zoé", "Martin", "conflit au bureau");
  note_for("Luc", "Bernard", "rien de particulier");  // the direction of any other text
  ASSERT_EQ(apply({services::RebuildAll{}}), std::nullopt);
  tolvarek_test::set_search_index(*state_, index_);

  auto encoder = std::make_shared<KeywordEncoder>();
  auto provider = std::make_shared<services::EmbeddingProvider>(encoder);
  auto pending = services::pending_chunks(*db_);
  ASSERT_TRUE(pending.ok());
  // Does by hand what the embedding worker does in an opening: takes each chunk without a vector,
  // encodes its text and stores the result.
  for (const auto& c : pending.value()) {
    auto v = provider->embed_batch({c.text_plain});
    ASSERT_TRUE(v.ok());
    ASSERT_TRUE(services::store_embedding(*db_, c.id, v.value()[0]).ok());
  }
  // Swaps the session's provider, so the same query can run with and without the search by
  // meaning.
  const auto with_provider = [&](std::shared_ptr<services::EmbeddingProvider> p) {
    ASSERT_TRUE(app::update_session(*state_, [&](app::VaultSession& s) { s.embedding_provider = p; }));
  };
  bool built = false;
  // Has to follow the loop above, because the graph is built from the vectors stored in the
  // database.
  app::update_session(*state_, [&](app::VaultSession& s) { built = s.vector_index.build_from_db(*db_).ok(); });
  ASSERT_TRUE(built);
  with_provider(provider);

  // A text too short to search finds nothing by meaning either, though its vector would match.
  for (const char* q : {"x", " é "}) {
    auto r = search("search_global", q);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, json::parse(R"({"patients":[],"notes":[]})")) << q;
  }

  // "sommeil" finds the insomnia note by meaning only; "insomnie" by both ways at once.
  auto by_meaning = search("search_global", "sommeil");
  ASSERT_TRUE(by_meaning.ok) << by_meaning.value;
  // Only the insomnia note shares the direction of "sommeil". The other two stand at right angles
  // to it and are too far away to be answered.
  ASSERT_EQ(note_ids(by_meaning.value), std::vector<std::int64_t>{sleep_note});
  EXPECT_EQ(by_meaning.value["notes"][0]["match_source"], "semantic");
  EXPECT_EQ(by_meaning.value["notes"][0]["chunk_index"], nullptr);
  // The score is 1 minus the distance, and two equal vectors have distance 0.
  EXPECT_NEAR(by_meaning.value["notes"][0]["score"].get<double>(), 1.0, 1e-6);

  with_provider(nullptr);
  // The lexical score depends on the index, so it is measured without a provider first and then
  // used as the base for the merged score.
  const double lexical_only = search("search_global", "insomnie").value["notes"][0]["score"].get<double>();
  with_provider(provider);
  auto both = search("search_global", "insomnie");
  ASSERT_EQ(note_ids(both.value), std::vector<std::int64_t>{sleep_note});
  EXPECT_EQ(both.value["notes"][0]["match_source"], "hybrid");
  // Half of each score: the semantic one is 1.0 here and adds 0.5. With a lexical score of 3.0 the
  // merged one would be 2.0.
  EXPECT_NEAR(both.value["notes"][0]["score"].get<double>(), 0.5 * lexical_only + 0.5, 1e-6);

  // A soft-deleted patient's chunk is not answered by meaning either.
  exec("UPDATE patient SET deleted_at = 'now' WHERE first_name = 'Zoé'");
  // "travail" shares its direction with "bureau", and the word itself is not in the note, so only
  // the search by meaning could have found it. The graph is not rebuilt after the deletion.
  EXPECT_TRUE(note_ids(search("search_global", "travail").value).empty());
  (void)work_note;

  // A model failure leaves the lexical answer as it came.
  encoder->fail = true;
  // The test and the provider share the encoder, so the flag set above reaches the next search.
  // The note is still found, now as "lexical" instead of "hybrid".
  auto lexical = search("search_global", "insomnie");
  ASSERT_TRUE(lexical.ok);
  EXPECT_EQ(lexical.value["notes"][0]["match_source"], "lexical");

  // The lock empties the opening's vector index (a copy shares its graph).
  services::VectorIndex kept;
  // The copy is taken before the lock and checked to be built, so its emptiness afterwards can
  // only come from the lock.
  app::update_session(*state_, [&](app::VaultSession& s) { kept = s.vector_index; });
  ASSERT_TRUE(kept.is_built());
  state_->lock();
  EXPECT_TRUE(kept.empty());
}

TEST(GlobalSearchMerge, SameChunkBecomesHybridOthersAreAppendedThenSortedAndCapped) {
  using tolvarek_types::NoteHit;
  auto hit = [](std::int64_t chunk, double score, const char* source) {
    NoteHit h;
    h.chunk_id = chunk;
    h.score = score;
    h.match_source = source;
    return h;
  };
  std::vector<NoteHit> notes{hit(1, 4.0, "lexical"), hit(2, 0.2, "lexical")};
  // Chunk 2 is in both lists and becomes 0.5 * 0.2 + 0.5 * 0.8 = 0.5. Chunk 3 is new and keeps its
  // 0.7, so it passes chunk 2 in the sort, while chunk 1 stays first with 4.0.
  services::merge_semantic_hits(notes, {hit(2, 0.8, "semantic"), hit(3, 0.7, "semantic")});
  ASSERT_EQ(notes.size(), 3U);
  EXPECT_EQ(notes[0].chunk_id, 1);
  EXPECT_EQ(notes[1].chunk_id, 3);
  EXPECT_EQ(notes[2].chunk_id, 2);
  EXPECT_EQ(notes[2].match_source, "hybrid");
  EXPECT_DOUBLE_EQ(notes[2].score, 0.5);

  std::vector<NoteHit> many;
  for (int i = 0; i < 80; ++i) many.push_back(hit(i, 1.0, "lexical"));
  std::vector<NoteHit> semantic;
  // 80 lexical and 60 semantic hits with no chunk in common make 140, and the merge cuts them to
  // 100: chunks 0 to 79, then 100 to 119.
  for (int i = 100; i < 160; ++i) semantic.push_back(hit(i, 1.0, "semantic"));
  services::merge_semantic_hits(many, semantic);
  ASSERT_EQ(many.size(), 100U);
  EXPECT_EQ(many[79].chunk_id, 79);  // stable: equal scores keep their order
  EXPECT_EQ(many[80].chunk_id, 100);
}

TEST_F(GlobalSearch, VectorHitsFartherThanTheThresholdOrGoneAreDropped) {
  note_for("Jean", "Dupont", "premier passage");
  const std::string chunk = std::to_string(scalar("SELECT MAX(id) FROM note_chunk"));
  // A distance of 0.65 is still accepted and 0.66 is not. An id without a chunk and an id that is
  // not a number are skipped, and neither turns the answer into an error.
  auto notes = services::semantic_search_notes(
      *db_, {{chunk, "", "", 0.65F}, {chunk, "", "", 0.66F}, {"999999", "", "", 0.1F}, {"x", "", "", 0.1F}});
  ASSERT_TRUE(notes.ok());
  ASSERT_EQ(notes.value().size(), 1U);
  // The subtraction is done in float and widened afterwards, as the comparison is exact: 1.0 -
  // 0.65 in double gives a slightly different number.
  EXPECT_EQ(notes.value()[0].score, static_cast<double>(1.0F - 0.65F));
  EXPECT_EQ(notes.value()[0].snippet, "premier passage");
}

// In an opening the provider is the embedding worker's, once it has loaded its model: the session
// holds none of its own, and the search by meaning takes the worker's.
TEST_F(GlobalSearch, TheEmbeddingWorkersProviderSearchesByMeaning) {
  const auto sleep_note = note_for("Jean", "Dupont", "insomnie et réveils nocturnes");
  note_for("Luc", "Bernard", "rien de particulier");
  ASSERT_EQ(apply({services::RebuildAll{}}), std::nullopt);
  tolvarek_test::set_search_index(*state_, index_);
  services::VectorIndex vectors;
  std::shared_ptr<services::EmbeddingProvider> own;
  ASSERT_TRUE(app::update_session(*state_, [&](app::VaultSession& s) {
    // A copy shares its graph with the session's index, so what the worker builds through this one
    // is also seen by the search.
    vectors = s.vector_index;
    own = s.embedding_provider;
  }));
  // Makes sure the session has no provider of its own; otherwise the hit below would prove nothing
  // about the worker's.
  ASSERT_EQ(own, nullptr);

  auto provider = std::make_shared<services::EmbeddingProvider>(std::make_shared<KeywordEncoder>());
  services::EmbeddingWorkerContext ctx{
      *db_,
      vectors,
      state_->db_path,
      dir_.str() + "/models",
      [provider](const std::string&) {
        return tolvarek_desktop::domain::Result<std::shared_ptr<services::EmbeddingProvider>, services::EmbeddingError>(
            provider);
      },
      [](const std::string&, const std::string&) {},
      nullptr,
      std::chrono::milliseconds(50)};
  auto worker = services::EmbeddingWorker::start(std::move(ctx));
  ASSERT_EQ(worker->enqueue(services::RebuildAll{}), std::nullopt);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits for all three: the provider can be there before the graph is built, and a search at that
  // point would find nothing by meaning.
  while (!(worker->provider() && vectors.is_built() && vectors.chunk_count() == 2U) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(worker->provider(), provider) << "the worker never loaded its model";
  ASSERT_EQ(vectors.chunk_count(), 2U);
  // Only now does the session know the worker, and through it the search reaches the provider.
  ASSERT_TRUE(app::update_session(*state_, [&](app::VaultSession& s) { s.workers.embedding = worker; }));

  auto by_meaning = search("search_global", "sommeil");
  ASSERT_TRUE(by_meaning.ok) << by_meaning.value;
  ASSERT_EQ(note_ids(by_meaning.value), std::vector<std::int64_t>{sleep_note});
  EXPECT_EQ(by_meaning.value["notes"][0]["match_source"], "semantic");
  // The worker was given the fixture's database, so it is stopped before the fixture goes away.
  worker->shutdown();
  EXPECT_TRUE(worker->wait_stopped(std::chrono::seconds(60)));
}

// The page asks whether this build searches by meaning: only with a model source (its pins),
// locked or not.
TEST_F(GlobalSearch, SearchByMeaningIsOfferedOnlyWithAModelSource) {
  // One pin for each of the two model files, each with 64 hex digits, the length of a SHA-256
  // written in hex.
  const std::string pins = "model.onnx=" + std::string(64, 'a') + ",tokenizer.json=" + std::string(64, 'b');
  struct Case {
    std::optional<std::string> pins;
    bool semantic;
  } cases[] = {{std::nullopt, false}, {"", false}, {pins, true}};
  // The unlocked pass has to come first, because lock() is not undone between the passes.
  for (bool locked : {false, true}) {
    if (locked) lock();
    for (const auto& c : cases) {
      // The fallback text is only a label for the trace of a failing case.
      SCOPED_TRACE(c.pins.value_or("(unset)"));
      ScopedEnv env;
      if (c.pins) env.set("TOLVAREK_MODEL_SHA256", *c.pins);
      else env.unset("TOLVAREK_MODEL_SHA256");
      // Asked again for each case, so the answer has to follow the variable as it is now, not as
      // it was at the first call.
      auto r = search("get_search_capabilities", "");
      ASSERT_TRUE(r.ok) << r.value.dump();
      EXPECT_EQ(r.value, json({{"semantic", c.semantic}}));
    }
  }
}

}  // namespace
}  // namespace tolvarek_test
