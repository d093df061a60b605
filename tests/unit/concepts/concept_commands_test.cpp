// The clinical-concept commands through the dispatcher over a real vault: identity and
// de-duplication, the reference checks, the panel's reads, plain-text failures and log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sessions/notes_fixture.h"
#include "support/log_capture.h"

namespace tolvarek_test {
namespace {

using nlohmann::json;

// Adds concept helpers to the notes fixture, which supplies run, db_ and the SQL shortcuts. Ids
// travel as strings in arguments and replies, while the helpers that add patients and sessions
// return integers, hence the many std::to_string calls. A mention needs its note and its concept
// to exist already, which sets the order of the set-up steps.
class ConceptCommands : public NotesFixture {
 protected:
  // patient and session are integers for the fixture's helpers; id and chunks are strings, ready
  // to go into a command's json.
  struct Note {
    std::int64_t patient = 0;
    std::int64_t session = 0;
    std::string id;
    std::vector<std::string> chunks;
  };

  // A saved note of `patient` (a new one when 0) with as many chunks as its text makes.
  Note note_of(std::int64_t patient, const std::string& content, const std::string& start = "2025-06-01T09h00") {
    Note n;
    n.patient = patient ? patient : add_patient();
    n.session = add_session(n.patient, Row{.date_start = start});
    // EXPECT rather than ASSERT, since ASSERT returns without a value and would not compile in a
    // function that returns a Note.
    EXPECT_TRUE(save_note(n.session, content).ok);
    // The session was created two lines up, so the note found under it is the one just saved.
    n.id = std::to_string(scalar("SELECT id FROM session_note WHERE session_id = " + std::to_string(n.session)));
    auto c = db_->connection();
    // Ordered by chunk_index, so chunks[0] is the first chunk of the text.
    auto st = c->prepare("SELECT id FROM note_chunk WHERE note_id = ?1 ORDER BY chunk_index");
    st.bind(1, std::string_view(n.id));
    while (st.step()) n.chunks.push_back(st.column_text(0));
    return n;
  }

  Reply upsert(const std::string& type, const std::string& label, const json& patient = nullptr) {
    json input = {{"concept_type", type}, {"label", label}};
    // Without a patient the key is left out altogether, the form a theme or tag needs; a person
    // has to bring one.
    if (!patient.is_null()) input["patient_id"] = patient;
    return run("upsert_concept", {{"input", input}});
  }
  std::string concept_id(const std::string& type, const std::string& label, const json& patient = nullptr) {
    // Used for set-up: a refusal is reported here with its text, before a later mention can fail
    // for lack of an id.
    auto r = upsert(type, label, patient);
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.value.value("id", "");
  }

  // A null chunk_id makes a mention of the whole note. Positions and confidence are not set; a
  // test that wants them adds the keys to the returned object.
  static json mention(const std::string& note, const json& chunk = nullptr, const std::string& source = "user") {
    return {{"note_id", note}, {"chunk_id", chunk}, {"source", source}};
  }
  // The command's own arguments are in camel case, as conceptId, while the keys inside a record
  // are in snake case.
  Reply mention_of(const std::string& target, const json& m) {
    return run("create_concept_mention", {{"conceptId", target}, {"mention", m}});
  }
};

TEST_F(ConceptCommands, AConceptIsStoredOnceUnderItsLabelKey) {
  auto first = upsert("theme", "Anxiété");
  ASSERT_TRUE(first.ok) << first.value.dump();
  // What the input calls concept_type comes back as type.
  EXPECT_EQ(first.value.at("type"), "theme");
  EXPECT_TRUE(first.value.at("patient_id").is_null());
  // The key loses accents and capitals, and it is this form, not the label, that decides whether a
  // concept exists already.
  EXPECT_EQ(first.value.at("normalized"), "anxiete");
  const std::string id = first.value.at("id");
  EXPECT_EQ(id, std::to_string(scalar("SELECT id FROM concept")));
  EXPECT_EQ(text("SELECT length(legacy_id) FROM concept"), "36");

  // The type is trimmed and the label reaches the same key, so the stored row is answered and its
  // label stays "Anxiété".
  auto again = upsert(" theme", "anxiete ");
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.value, first.value) << "the stored row, with the first label";
  EXPECT_NE(upsert("tag", "Anxiété").value.at("id"), id) << "another type is another concept";

  const auto a = add_patient();
  const auto b = add_patient();
  // For a person the patient is part of the identity: "Maman" of a and "maman" of b are two
  // concepts, while "MAMAN" of a finds the first one again.
  const auto mum_a = upsert("person", "Maman", std::to_string(a));
  ASSERT_TRUE(mum_a.ok);
  EXPECT_EQ(mum_a.value.at("patient_id"), std::to_string(a));
  EXPECT_NE(upsert("person", "maman", std::to_string(b)).value.at("id"), mum_a.value.at("id"));
  EXPECT_EQ(upsert("person", "MAMAN", std::to_string(a)).value.at("id"), mum_a.value.at("id"));
  // Six calls leave four rows: a theme, a tag, and one person for each of the two patients.
  EXPECT_EQ(count("concept"), 4);
}

TEST_F(ConceptCommands, RefusalsArePlainTextsAndWriteNothing) {
  // "Theme" is refused although " theme" passes in the test above: the type is trimmed but its
  // case is not folded. "!!!" is not blank, yet its key comes out empty and there would be nothing
  // to identify it by, so it gets a text of its own.
  const struct {
    const char* name;
    json input;
    std::string error;
  } cases[] = {
      {"bad type", {{"concept_type", "Theme"}, {"label", "x"}}, "concept type must be one of: theme, person, tag"},
      {"person alone", {{"concept_type", "person"}, {"label", "x"}}, "person concepts require a patient_id"},
      {"global with patient",
       {{"concept_type", "theme"}, {"label", "x"}, {"patient_id", "1"}},
       "theme/tag concepts must be global (no patient_id)"},
      {"blank label", {{"concept_type", "tag"}, {"label", " \t"}}, "label is required"},
      {"punctuation only", {{"concept_type", "tag"}, {"label", "!!!"}}, "label produces empty normalized form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture per round keeps the counts to one call. The started line is written before the
    // checks, and an input they refuse adds no failed line.
    LogCapture logs("trace");
    auto reply = run("upsert_concept", {{"input", c.input}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, json(c.error));
    EXPECT_EQ(logs.with_message("upsert_concept started").size(), 1u);
    EXPECT_TRUE(logs.with_message("upsert_concept failed").empty());
  }
  EXPECT_EQ(count("concept"), 0);

  // A patient that does not exist is the engine's refusal, and that one is logged.
  LogCapture logs("trace");
  auto missing = upsert("person", "Papa", "999");
  EXPECT_EQ(missing.value, json("FOREIGN KEY constraint failed"));
  const auto failed = logs.with_message("upsert_concept failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].target, "concept");
  EXPECT_EQ(failed[0].field("error"), "FOREIGN KEY constraint failed");
  EXPECT_EQ(logs.with_message("upsert_concept started")[0].field("concept_type"), "person");
  EXPECT_EQ(count("concept"), 0);
}

TEST_F(ConceptCommands, AMentionIsStoredOncePerNoteChunkConceptAndSource) {
  const Note note = note_of(0, "Il parle de sa mère.");
  const std::string theme = concept_id("theme", "Famille");
  json first = mention(note.id, note.chunks[0]);
  first["from_pos"] = 3;
  first["to_pos"] = 1;  // no order is required between them
  first["confidence"] = 0.25;
  auto created = mention_of(theme, first);
  ASSERT_TRUE(created.ok) << created.value.dump();
  EXPECT_EQ(created.value.at("note_id"), note.id);
  EXPECT_EQ(created.value.at("chunk_id"), note.chunks[0]);
  EXPECT_EQ(created.value.at("concept_id"), theme);
  EXPECT_EQ(created.value.at("from_pos"), 3);
  EXPECT_EQ(created.value.at("confidence"), 0.25);

  // Positions and confidence are not part of a mention's identity. The reply is the stored row, so
  // from_pos is still 3 and not 99.
  json repeated = mention(note.id, note.chunks[0]);
  repeated["from_pos"] = 99;
  auto again = mention_of(theme, repeated);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.value, created.value) << "the first mention, with its positions";

  EXPECT_TRUE(mention_of(theme, mention(note.id, note.chunks[0], "llm")).ok);
  EXPECT_TRUE(mention_of(theme, mention(note.id)).ok);
  // Two mentions without a chunk count as equal here, although a plain unique index in SQLite
  // treats NULLs as different. Anyone changing how duplicates are found must keep this case.
  EXPECT_TRUE(mention_of(theme, mention(note.id, nullptr, " user")).ok);  // same as the one before
  // The three rows are the chunk with user, the chunk with llm, and the whole note with user.
  EXPECT_EQ(count("concept_mention"), 3);

  LogCapture logs("trace");
  // The source is trimmed but its case is not folded, like the concept type. The started line
  // comes before the check and shows the source as sent.
  EXPECT_EQ(mention_of(theme, mention(note.id, nullptr, "LLM")).value, json("source must be one of: llm, user, rule"));
  EXPECT_EQ(logs.with_message("create_concept_mention started")[0].field("source"), "LLM");
  EXPECT_TRUE(logs.with_message("create_concept_mention failed").empty());
}

TEST_F(ConceptCommands, AMentionMustPointIntoItsOwnNoteAndItsConceptsPatient) {
  const Note mine = note_of(0, "première note");
  const Note also_mine = note_of(mine.patient, "seconde note", "2025-06-02T09h00");
  const Note theirs = note_of(0, "autre patient");
  // The person belongs to mine.patient, so it may be mentioned in mine and also_mine but not in
  // theirs. The theme has no patient and may appear in either patient's notes.
  const std::string mum = concept_id("person", "Maman", std::to_string(mine.patient));
  const std::string theme = concept_id("theme", "Sommeil");

  // The chunk must lie in the named note, the note must belong to the person's patient, and
  // unknown ids are left to the foreign keys. With mine.id and a chunk of theirs, the note suits
  // the person, so the chunk rule answers. With theirs.id and its own chunk, the chunk rule holds
  // and the patient rule answers.
  const struct {
    const char* name;
    std::string target;
    json mention;
    std::string error;  // "" when accepted
  } cases[] = {
      {"chunk of another note", theme, mention(mine.id, also_mine.chunks[0]), "chunk does not belong to the note"},
      {"chunk of another patient", mum, mention(mine.id, theirs.chunks[0]), "chunk does not belong to the note"},
      {"person in another patient's note", mum, mention(theirs.id), "note does not belong to the concept's patient"},
      {"person in another patient's chunk", mum, mention(theirs.id, theirs.chunks[0]),
       "note does not belong to the concept's patient"},
      {"unknown note", theme, mention("424242"), "FOREIGN KEY constraint failed"},
      {"unknown chunk", theme, mention(mine.id, "424242"), "FOREIGN KEY constraint failed"},
      {"unknown concept", "424242", mention(mine.id), "FOREIGN KEY constraint failed"},
      {"person in the patient's note", mum, mention(also_mine.id, also_mine.chunks[0]), ""},
      {"theme in any patient's note", theme, mention(theirs.id, theirs.chunks[0]), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted anew each round, because accepted cases add a row and a refusal must leave the
    // number as it was.
    const auto before = count("concept_mention");
    auto reply = mention_of(c.target, c.mention);
    if (c.error.empty()) {
      EXPECT_TRUE(reply.ok) << reply.value.dump();
      EXPECT_EQ(count("concept_mention"), before + 1);
    } else {
      EXPECT_EQ(reply.value, json(c.error));
      EXPECT_EQ(count("concept_mention"), before);
    }
  }
}

TEST_F(ConceptCommands, ABatchRecordsEachConceptAndItsMentionsAgainstItsNote) {
  const Note note = note_of(0, "note du lot");
  const Note other = note_of(0, "une autre note");
  // Covers an entry with mentions, entries with an empty list, and a repeated concept: "Travail"
  // and "travail!" share one key once capitals and punctuation are gone.
  const json batch = {{"note_id", note.id},
                      {"concepts",
                       {{{"concept_type", "theme"},
                         {"label", "Travail"},
                         {"mentions",
                          {mention(other.id, nullptr, "llm"), mention(note.id, nullptr, "llm"),
                           mention(note.id, note.chunks[0], "rule")}}},
                        {{"concept_type", "person"},
                         {"label", "Chef"},
                         {"patient_id", std::to_string(note.patient)},
                         {"mentions", json::array()}},
                        {{"concept_type", "theme"}, {"label", "travail!"}, {"mentions", json::array()}}}}};
  LogCapture logs("trace");
  auto reply = run("upsert_concept_and_mentions", {{"input", batch}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  // The reply has one entry per input entry, in input order and with repeats, so a caller can
  // match them by position.
  ASSERT_EQ(reply.value.size(), 3u);
  EXPECT_EQ(reply.value[0].at("label"), "Travail");
  EXPECT_EQ(reply.value[1].at("type"), "person");
  EXPECT_EQ(reply.value[2], reply.value[0]) << "the same concept again";
  // The first mention named another note but lies in the batch's: it repeats the second.
  EXPECT_EQ(count("concept_mention"), 2);
  // The same number for this note alone shows that nothing was stored under the other note.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM concept_mention WHERE note_id = " + note.id), 2);
  // Both log fields count entries, so they say 3 although just two distinct concepts are named.
  EXPECT_EQ(logs.with_message("upsert_concept_and_mentions started")[0].field("concept_count"), 3);
  EXPECT_EQ(logs.with_message("upsert_concept_and_mentions succeeded")[0].field("concepts_upserted"), 3);

  // A batch without concepts is valid and answers an empty array, not null.
  auto empty = run("upsert_concept_and_mentions", {{"input", {{"note_id", note.id}, {"concepts", json::array()}}}});
  EXPECT_EQ(empty.value, json::array());
}

TEST_F(ConceptCommands, ABatchStopsAtItsFirstFailureAndKeepsWhatCameBefore) {
  const Note note = note_of(0, "note");
  const Note theirs = note_of(0, "autre");
  // Each second entry breaks another rule: type, source, chunk or patient. The first entry of the
  // batch is valid every time, so the error must come from the second.
  const struct {
    const char* name;
    json second;
    std::string error;
  } cases[] = {
      {"unknown type",
       {{"concept_type", "mood"}, {"label", "x"}, {"mentions", json::array()}},
       "concept type must be one of: theme, person, tag"},
      {"bad source",
       {{"concept_type", "tag"}, {"label", "x"}, {"mentions", {mention(note.id, nullptr, "ai")}}},
       "source must be one of: llm, user, rule"},
      {"chunk of another note",
       {{"concept_type", "tag"}, {"label", "y"}, {"mentions", {mention(note.id, theirs.chunks[0])}}},
       "chunk does not belong to the note"},
      {"person of another patient",
       {{"concept_type", "person"},
        {"label", "Tante"},
        {"patient_id", std::to_string(theirs.patient)},
        {"mentions", {mention(note.id)}}},
       "note does not belong to the concept's patient"},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rounds share one vault, so each takes its own label, "Premier 1" to "Premier 4". With a
    // single label, the mention stored in round 1 would satisfy the count below in the later
    // rounds.
    const std::string label = "Premier " + std::to_string(++round);
    const json first = {{"concept_type", "theme"}, {"label", label}, {"mentions", {mention(note.id)}}};
    LogCapture logs("trace");
    auto reply =
        run("upsert_concept_and_mentions", {{"input", {{"note_id", note.id}, {"concepts", {first, c.second}}}}});
    EXPECT_EQ(reply.value, json(c.error));
    // The join needs both the concept and its mention, so 1 means the whole first entry survived.
    // The batch is not rolled back as a unit.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM concept_mention m JOIN concept k ON k.id = m.concept_id WHERE k.label = '" +
                     label + "'"),
              1);
    // A refused entry does log a failed line here, unlike upsert_concept, which writes none for
    // the same type error.
    const auto failed = logs.with_message("upsert_concept_and_mentions failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("error"), c.error);
  }
}

TEST_F(ConceptCommands, ThePatientsConceptsAreItsPersonsAndTheThemesOfItsLiveNotes) {
  const Note live = note_of(0, "vivante");
  // Belongs to the same patient as live, so what keeps its theme out of the list is the deletion
  // below, not the patient.
  const Note dead = note_of(live.patient, "supprimée", "2025-06-03T09h00");
  const Note theirs = note_of(0, "autre");
  const std::string patient = std::to_string(live.patient);
  EXPECT_EQ(run("list_patient_concepts", {{"patientId", patient}}).value, json::array());

  // Zèbre and abandon are mentioned in the live note, and a tag is listed just as a theme is.
  // Deuil appears in the deleted note alone and Ailleurs in another patient's note alone, so
  // neither may be listed.
  const std::string zebra = concept_id("theme", "Zèbre");
  const std::string abandon = concept_id("tag", "abandon");
  const std::string only_dead = concept_id("theme", "Deuil");
  const std::string only_theirs = concept_id("theme", "Ailleurs");
  // Frère gets no mention at all: a person is listed for belonging to the patient. Soeur belongs
  // to the other patient and must stay out.
  concept_id("person", "Frère", patient);
  concept_id("person", "Soeur", std::to_string(theirs.patient));
  ASSERT_TRUE(mention_of(zebra, mention(live.id)).ok);
  // A second mention of the same theme, which must not list it twice.
  ASSERT_TRUE(mention_of(zebra, mention(live.id, live.chunks[0])).ok);
  ASSERT_TRUE(mention_of(abandon, mention(live.id, nullptr, "llm")).ok);
  ASSERT_TRUE(mention_of(only_dead, mention(dead.id)).ok);
  ASSERT_TRUE(mention_of(only_theirs, mention(theirs.id)).ok);
  // Sets the column alone and leaves the note's mention in place, so the listing itself has to
  // skip deleted notes.
  exec("UPDATE session_note SET deleted_at = 'now' WHERE id = " + dead.id);

  auto listed = run("list_patient_concepts", {{"patientId", patient}});
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  std::vector<std::string> labels;
  for (const auto& c : listed.value) labels.push_back(c.at("label"));
  // By bytes, capitals come before small letters: F is 0x46, Z is 0x5A and a is 0x61, which puts
  // abandon last.
  EXPECT_EQ(labels, (std::vector<std::string>{"Frère", "Zèbre", "abandon"})) << "byte order, each once";
  EXPECT_EQ(listed.value[0].at("patient_id"), patient);
}

TEST_F(ConceptCommands, MentionsComeNewestFirstWithASnippetOfTheirChunkOrNote) {
  std::string accented;
  for (int i = 0; i < 130; ++i) accented += "é";
  const Note old_note = note_of(0, "<p>" + accented + "</p>", "2025-01-10T09h00");
  const Note new_note = note_of(old_note.patient, "récente", "2025-05-10T09h00");
  const Note theirs = note_of(0, "autre", "2025-06-10T09h00");
  const std::string theme = concept_id("theme", "Sommeil");
  ASSERT_TRUE(mention_of(theme, mention(old_note.id, old_note.chunks[0])).ok);
  ASSERT_TRUE(mention_of(theme, mention(new_note.id)).ok);
  // Its session is later than the other two, so it would show up in the list if the patient were
  // not part of the filter.
  ASSERT_TRUE(mention_of(theme, mention(theirs.id)).ok);

  const json args = {{"patientId", std::to_string(old_note.patient)}, {"conceptId", theme}};
  auto listed = run("get_concept_mentions", args);
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  ASSERT_EQ(listed.value.size(), 2u);
  // The note of 2025-05-10 comes before the one of 2025-01-10. Its mention has no chunk, so the
  // snippet is taken from the note's own text.
  EXPECT_EQ(listed.value[0].at("note_id"), new_note.id);
  EXPECT_EQ(listed.value[0].at("note_snippet"), "récente");
  EXPECT_TRUE(listed.value[0].at("chunk_id").is_null());
  EXPECT_EQ(listed.value[0].at("session_date"),
            scalar("SELECT session_date FROM session_note WHERE id = " + new_note.id));
  const std::string snippet = listed.value[1].at("note_snippet");
  // The tag is kept and counted: 3 characters and 117 é make 120, and those é take 234 bytes, the
  // length given to substr. A cut at 120 bytes would fall inside the 59th é.
  EXPECT_EQ(snippet, "<p>" + accented.substr(0, 117 * 2)) << "120 characters, not bytes";
  EXPECT_EQ(listed.value[1].at("chunk_id"), old_note.chunks[0]);
  EXPECT_TRUE(listed.value[1].contains("mention_id"));
}

TEST_F(ConceptCommands, TheMentionLimitDefaultsTo50AndStopsAt200) {
  const Note note = note_of(0, "note");
  const std::string theme = concept_id("theme", "Sommeil");
  // 70 extra chunks of the note, mentioned by three sources each: 210 mentions.
  exec(
      "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 70) "
      "INSERT INTO note_chunk (legacy_id, note_id, patient_id, chunk_index, text_plain, created_at, updated_at) "
      "SELECT 'extra-' || i, " +
      note.id + ", " + std::to_string(note.patient) + ", i, 'x', 'now', 'now' FROM k");
  // Pairs the 70 added chunks with three sources, so no two rows are the same mention and the 210
  // rows exceed the ceiling of 200. The LIKE filter leaves out the chunk the note was saved with.
  exec(
      "INSERT INTO concept_mention (legacy_id, note_id, chunk_id, concept_id, source, created_at) "
      "SELECT 'm-' || c.id || s.v, c.note_id, c.id, " +
      theme +
      ", s.v, 'now' FROM note_chunk c, "
      "(SELECT 'llm' AS v UNION ALL SELECT 'user' UNION ALL SELECT 'rule') s WHERE c.legacy_id LIKE 'extra-%'");
  const json base = {{"patientId", std::to_string(note.patient)}, {"conceptId", theme}};
  // A limit above the ceiling is lowered, not refused: 1000 gives 200 rows. 0 is taken as it
  // stands and gives none, so it does not mean the default.
  const struct {
    const char* name;
    json limit;
    std::size_t rows;
  } cases[] = {
      {"absent", json(), 50}, {"null", nullptr, 50}, {"50", 50, 50}, {"7", 7, 7}, {"1000", 1000, 200}, {"0", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json args = base;
    // A missing key and an explicit null are different requests, and both must end at the default
    // of 50.
    if (std::string(c.name) != "absent") args["limit"] = c.limit;
    auto reply = run("get_concept_mentions", args);
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value.size(), c.rows);
  }
  // A negative number, a fraction and 2^32, one past the largest unsigned 32-bit value, are
  // refused outright, where 1000 is merely capped.
  for (const json& bad : {json(-1), json(1.5), json(4294967296)}) {
    json args = base;
    args["limit"] = bad;
    EXPECT_FALSE(run("get_concept_mentions", args).ok) << bad;
  }
}

TEST_F(ConceptCommands, DeletingAMentionRemovesThatRowOnly) {
  const Note note = note_of(0, "note");
  const std::string theme = concept_id("theme", "Sommeil");
  // The two mentions differ in source alone, which is enough to make them separate rows.
  const std::string kept = mention_of(theme, mention(note.id)).value.at("id");
  const std::string gone = mention_of(theme, mention(note.id, nullptr, "llm")).value.at("id");
  LogCapture logs("trace");
  EXPECT_EQ(run("delete_concept_mention", {{"mentionId", gone}}).value, json(nullptr));
  // An unknown id also succeeds with null, so deleting twice is no error. It logs its own
  // succeeded line, hence the count of 2.
  EXPECT_EQ(run("delete_concept_mention", {{"mentionId", "424242"}}).value, json(nullptr));
  // With one row left the concatenation is just its id; a second row would add a comma and another
  // id.
  EXPECT_EQ(text("SELECT group_concat(id) FROM concept_mention"), kept);
  EXPECT_EQ(logs.with_message("delete_concept_mention succeeded").size(), 2u);
  EXPECT_EQ(logs.with_message("delete_concept_mention started")[0].target, "concept");
}

TEST_F(ConceptCommands, IdsSentAsNumbersAreRefusedBeforeTheCommandRuns) {
  LogCapture logs("trace");
  // Each case has one argument of the wrong type while the others are well formed, so the message
  // has to name that one. A number is not turned into a string, even though the ids are numeric
  // text.
  const struct {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"list_patient_concepts",
       {{"patientId", 5}},
       "invalid args `patientId` for command `list_patient_concepts`: invalid type: integer `5`, expected a string"},
      {"get_concept_mentions",
       {{"patientId", "5"}, {"conceptId", 7}},
       "invalid args `conceptId` for command `get_concept_mentions`: invalid type: integer `7`, expected a string"},
      {"delete_concept_mention",
       {{"mentionId", 3}},
       "invalid args `mentionId` for command `delete_concept_mention`: invalid type: integer `3`, expected a string"},
      {"create_concept_mention",
       {{"conceptId", 1}, {"mention", mention("1")}},
       "invalid args `conceptId` for command `create_concept_mention`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto reply = run(c.command, c.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, json(c.error));
  }
  // The started line is the first sign of a command at work, so its absence shows that the
  // arguments were refused ahead of it.
  for (const auto& c : cases) EXPECT_TRUE(logs.with_message(std::string(c.command) + " started").empty()) << c.command;
}

TEST_F(ConceptCommands, ALockedVaultAnswersDatabaseNotUnlocked) {
  lock();
  // Type and label are both invalid, yet the lock's text is expected: the vault is checked before
  // the contents of the batch.
  const json invalid_batch = {{"note_id", "1"},
                              {"concepts", {{{"concept_type", "nope"}, {"label", ""}, {"mentions", json::array()}}}}};
  const std::pair<const char*, json> cases[] = {
      {"list_patient_concepts", {{"patientId", "1"}}},
      {"get_concept_mentions", {{"patientId", "1"}, {"conceptId", "1"}}},
      {"delete_concept_mention", {{"mentionId", "1"}}},
      {"upsert_concept", {{"input", {{"concept_type", "theme"}, {"label", "x"}}}}},
      {"create_concept_mention", {{"conceptId", "1"}, {"mention", mention("1")}}},
      {"upsert_concept_and_mentions", {{"input", invalid_batch}}},
  };
  for (const auto& [command, args] : cases) {
    LogCapture logs("trace");
    auto reply = run(command, args);
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_EQ(reply.value, json("database not unlocked")) << command;
    // A locked vault leaves no failed line, not even for the batch command, which does log one
    // when an entry is refused.
    EXPECT_TRUE(logs.with_message(std::string(command) + " failed").empty()) << command;
  }
}

}  // namespace
}  // namespace tolvarek_test
