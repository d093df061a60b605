// The schema history of the vault. Each entry is run once, in order, as one SQL batch; an entry
// is never edited after release, only new ones are appended.
#include <string_view>
#include <vector>

#include "database/migration.h"

namespace tolvarek_desktop::db {

namespace {

// Parents come before the tables that refer to them, ending with session, which refers to four of
// the others. Keys are text here, and m09 later replaces them with integers while keeping the old
// value in legacy_id. IF NOT EXISTS leaves a table that is already there exactly as it is,
// whatever its columns. The CHECK lists still admit NULL, because SQLite rejects a row only when
// the expression is false and NULL IN (...) is NULL. So a session may have no status, modality or
// payment_status, and readers have to handle that.
constexpr std::string_view m01 = R"SQL(
CREATE TABLE IF NOT EXISTS psychology_school (
  id TEXT PRIMARY KEY,
  label TEXT,
  created_at DATETIME
);
CREATE TABLE IF NOT EXISTS practitioner (
  id TEXT PRIMARY KEY,
  user_id TEXT UNIQUE,
  first_name TEXT,
  last_name TEXT,
  email TEXT UNIQUE,
  phone TEXT,
  city TEXT,
  rpps TEXT,
  practice_open_date DATE,
  psychology_school_id TEXT,
  created_at DATETIME,
  updated_at DATETIME,
  FOREIGN KEY (psychology_school_id) REFERENCES psychology_school(id)
);
CREATE TABLE IF NOT EXISTS patient (
  id TEXT PRIMARY KEY,
  practitioner_id TEXT,
  first_name TEXT,
  last_name TEXT,
  email TEXT,
  phone TEXT,
  sex TEXT CHECK (sex IN ('F', 'M', 'X')),
  birth_date DATE,
  tags TEXT,
  created_at DATETIME,
  updated_at DATETIME,
  deleted_at DATETIME,
  FOREIGN KEY (practitioner_id) REFERENCES practitioner(id)
);
CREATE TABLE IF NOT EXISTS tariff (
  id TEXT PRIMARY KEY,
  practitioner_id TEXT,
  label TEXT,
  amount NUMERIC,
  is_active BOOLEAN,
  created_at DATETIME,
  FOREIGN KEY (practitioner_id) REFERENCES practitioner(id)
);
CREATE TABLE IF NOT EXISTS cabinet (
  id TEXT PRIMARY KEY,
  practitioner_id TEXT,
  label TEXT,
  address_line1 TEXT,
  address_line2 TEXT,
  postcode TEXT,
  city TEXT,
  country TEXT,
  is_default BOOLEAN,
  created_at DATETIME,
  FOREIGN KEY (practitioner_id) REFERENCES practitioner(id)
);
CREATE TABLE IF NOT EXISTS session (
  id TEXT PRIMARY KEY,
  practitioner_id TEXT,
  patient_id TEXT,
  cabinet_id TEXT,
  agenda_id TEXT,
  date_start DATETIME,
  duration_min INTEGER,
  modality TEXT CHECK (modality IN ('in_person', 'remote')),
  motive TEXT CHECK (motive IN ('new_patient', 'follow_up')),
  status TEXT CHECK (status IN ('completed', 'cancelled', 'no_show')),
  payment_status TEXT CHECK (payment_status IN ('unpaid', 'paid')),
  has_third_party BOOLEAN,
  third_party_amount NUMERIC,
  tariff_id TEXT,
  billed_amount NUMERIC,
  billing_status TEXT CHECK (billing_status IN ('pending', 'invoiced', 'paid')),
  invoice_number TEXT,
  created_at DATETIME,
  updated_at DATETIME,
  FOREIGN KEY (practitioner_id) REFERENCES practitioner(id),
  FOREIGN KEY (patient_id) REFERENCES patient(id),
  FOREIGN KEY (cabinet_id) REFERENCES cabinet(id),
  FOREIGN KEY (tariff_id) REFERENCES tariff(id)
);
)SQL";

// Both columns are nullable without a default, so patients already stored read NULL in them. m09
// has to name them in its copy, since a rebuild carries over only the columns it lists, and m23
// later reads address to fill address_street.
constexpr std::string_view m02 = R"SQL(
ALTER TABLE patient ADD COLUMN address TEXT;
ALTER TABLE patient ADD COLUMN notes TEXT;
)SQL";

// SQLite accepts a NOT NULL column in ADD COLUMN only with a non-NULL default, so DEFAULT 0 is
// required and also marks every existing tariff as an ordinary one. The UPDATE then flags the one
// row with the fixed id, sets its amount to 0 and makes it active. When that row is absent the
// UPDATE changes nothing and the batch goes on; m07 inserts the row later.
constexpr std::string_view m03 = R"SQL(
ALTER TABLE tariff ADD COLUMN is_cancellation BOOLEAN NOT NULL DEFAULT 0;
UPDATE tariff SET is_cancellation = 1, amount = 0, is_active = 1 WHERE id = 'default-cancellation-tariff';
)SQL";

// A note carries the same id as its session: m09 relies on this when it joins notes to sessions on
// the note's own id. Deleting a note removes its chunks by cascade, while the patient references
// have no delete action, so a patient with notes or chunks cannot be deleted under enforcement.
// The unique index gives each chunk_index once per note, so re-chunking must remove or update the
// old chunks first. CHECK (id = 1) limits search_index_meta to a single row, and INSERT OR IGNORE
// keeps that row's state if it is already present.
constexpr std::string_view m04 = R"SQL(
CREATE TABLE IF NOT EXISTS session_note (
  id TEXT PRIMARY KEY,
  patient_id TEXT NOT NULL REFERENCES patient(id),
  session_date INTEGER NOT NULL,
  content_raw TEXT NOT NULL,
  content_rich TEXT,
  summary_text TEXT,
  summary_rich TEXT,
  content_hash TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_session_note_patient_id ON session_note(patient_id);
CREATE INDEX IF NOT EXISTS idx_session_note_session_date ON session_note(session_date DESC);
CREATE TABLE IF NOT EXISTS note_chunk (
  id TEXT PRIMARY KEY,
  note_id TEXT NOT NULL REFERENCES session_note(id) ON DELETE CASCADE,
  patient_id TEXT NOT NULL REFERENCES patient(id),
  chunk_index INTEGER NOT NULL,
  text_plain TEXT NOT NULL,
  start_ts REAL,
  end_ts REAL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_note_chunk_note_id ON note_chunk(note_id);
CREATE INDEX IF NOT EXISTS idx_note_chunk_patient_id ON note_chunk(patient_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_note_chunk_chunk_index ON note_chunk(note_id, chunk_index);
CREATE TABLE IF NOT EXISTS search_index_meta (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  schema_version INTEGER NOT NULL,
  last_rebuild_at TEXT,
  rebuild_required INTEGER NOT NULL DEFAULT 0,
  rebuild_in_progress INTEGER NOT NULL DEFAULT 0,
  last_indexed_at TEXT
);
INSERT OR IGNORE INTO search_index_meta (id, schema_version, last_rebuild_at, rebuild_required, rebuild_in_progress, last_indexed_at)
VALUES (1, 1, NULL, 0, 0, NULL);
)SQL";

// A person concept must belong to a patient, while themes and tags must have none and are shared;
// the table CHECK enforces both halves. SQLite treats NULLs in a unique index as different from
// each other, so the indexes use COALESCE to turn a missing patient_id or chunk_id into one fixed
// value. Without it, two rows ('tag', NULL, 'sleep') would both be accepted; with it the second is
// rejected. In the same way, a concept is recorded once per note, chunk and source, so 'llm' and
// 'user' may each hold a mention of it.
constexpr std::string_view m05 = R"SQL(
CREATE TABLE IF NOT EXISTS concept (
  id TEXT PRIMARY KEY,
  type TEXT NOT NULL CHECK (type IN ('theme', 'person', 'tag')),
  patient_id TEXT REFERENCES patient(id),
  label TEXT NOT NULL,
  normalized TEXT NOT NULL,
  created_at TEXT NOT NULL,
  CHECK ((type = 'person' AND patient_id IS NOT NULL) OR (type IN ('theme', 'tag') AND patient_id IS NULL))
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_concept_type_patient_normalized ON concept(type, COALESCE(patient_id, ''), normalized);
CREATE TABLE IF NOT EXISTS concept_mention (
  id TEXT PRIMARY KEY,
  note_id TEXT NOT NULL REFERENCES session_note(id) ON DELETE CASCADE,
  chunk_id TEXT REFERENCES note_chunk(id) ON DELETE CASCADE,
  concept_id TEXT NOT NULL REFERENCES concept(id) ON DELETE CASCADE,
  from_pos INTEGER,
  to_pos INTEGER,
  source TEXT NOT NULL CHECK (source IN ('llm', 'user', 'rule')),
  confidence REAL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_concept_mention_note_id ON concept_mention(note_id);
CREATE INDEX IF NOT EXISTS idx_concept_mention_concept_id ON concept_mention(concept_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_concept_mention_dedup ON concept_mention(note_id, COALESCE(chunk_id, ''), concept_id, source);
)SQL";

// A chunk whose embedding is NULL is still waiting for one, which is the state of every chunk
// stored before this step. The partial index holds only those chunks: a row leaves it once its
// embedding is written, so finding pending work stays cheap as the table grows. vector_index_meta
// is limited to one row like search_index_meta, but starts with rebuild_required = 1 where the
// search index starts with 0. The model name and the dimension 384 belong together and have to
// change together.
constexpr std::string_view m06 = R"SQL(
ALTER TABLE note_chunk ADD COLUMN embedding BLOB;
ALTER TABLE note_chunk ADD COLUMN embedding_model TEXT;
ALTER TABLE note_chunk ADD COLUMN embedding_model_version TEXT;
ALTER TABLE note_chunk ADD COLUMN embedding_dim INTEGER;
ALTER TABLE note_chunk ADD COLUMN embedding_norm REAL;
CREATE INDEX IF NOT EXISTS idx_note_chunk_embedding_pending ON note_chunk(note_id) WHERE embedding IS NULL;
CREATE TABLE IF NOT EXISTS vector_index_meta (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  schema_version INTEGER NOT NULL DEFAULT 1,
  model_id TEXT NOT NULL DEFAULT 'AllMiniLML6V2',
  embedding_dim INTEGER NOT NULL DEFAULT 384,
  rebuild_required INTEGER NOT NULL DEFAULT 1,
  rebuild_in_progress INTEGER NOT NULL DEFAULT 0,
  last_indexed_at TEXT,
  last_rebuild_at TEXT
);
INSERT OR IGNORE INTO vector_index_meta (id, schema_version, model_id, embedding_dim, rebuild_required, rebuild_in_progress, last_indexed_at, last_rebuild_at)
VALUES (1, 1, 'AllMiniLML6V2', 384, 1, 0, NULL, NULL);
)SQL";

// Makes sure the tariff that m03 updates by its fixed id exists. WHERE NOT EXISTS yields no row
// when it is already there, so its label is kept and the primary key is not violated, which would
// fail the whole batch. The practitioner is NULL, so the row belongs to no one in particular.
// After m09 this text id is found in legacy_id, no longer in id.
constexpr std::string_view m07 = R"SQL(
INSERT INTO tariff (id, practitioner_id, label, amount, is_active, is_cancellation, created_at)
SELECT 'default-cancellation-tariff', NULL, 'Cancellation (default)', 0, 1, 1, CURRENT_TIMESTAMP
WHERE NOT EXISTS (SELECT 1 FROM tariff WHERE id = 'default-cancellation-tariff');
)SQL";

// local_id names a patient or a session depending on entity_type, so it cannot carry a foreign
// key, and the database neither checks it nor clears it when that row goes. The unique index lets
// one external id of a source and entity type point to one local row only; the same external id
// under another source is a separate entry. The lookup index for the other direction is not
// unique, so one local row may have several external ids.
constexpr std::string_view m08 = R"SQL(
CREATE TABLE IF NOT EXISTS external_mapping (
  id TEXT PRIMARY KEY,
  local_id TEXT NOT NULL,
  external_id TEXT NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('doctolib', 'perfactive', 'other')),
  entity_type TEXT NOT NULL CHECK (entity_type IN ('patient', 'session')),
  created_at TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_external_mapping_source_entity_external ON external_mapping(source, entity_type, external_id);
CREATE INDEX IF NOT EXISTS idx_external_mapping_local_lookup ON external_mapping(source, entity_type, local_id);
)SQL";

// Integer identity: create, copy (in rowid order, so new ids follow the old row order), swap.
// The mapping rows' text local_id named rows by their old key: it is translated to the new id.
constexpr std::string_view m09 = R"SQL(
CREATE TABLE psychology_school_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  legacy_id TEXT UNIQUE NOT NULL,
  label TEXT,
  created_at DATETIME
);
CREATE TABLE practitioner_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  legacy_id TEXT UNIQUE NOT NULL,
  user_id TEXT UNIQUE,
  first_name TEXT,
  last_name TEXT,
  email TEXT UNIQUE,
  phone TEXT,
  city TEXT,
  rpps TEXT,
  practice_open_date DATE,
  psychology_school_id INTEGER,
  created_at DATETIME,
  updated_at DATETIME,
  FOREIGN KEY (psychology_school_id) REFERENCES psychology_school_new(id)
);
CREATE TABLE patient_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  legacy_id TEXT UNIQUE NOT NULL,
  practitioner_id INTEGER,
  first_name TEXT,
  last_name TEXT,
  email TEXT,
  phone TEXT,
  sex TEXT CHECK (sex IN ('F', 'M', 'X')),
  birth_date DATE,
  tags TEXT,
  created_at DATETIME,
  updated_at DATETIME,
  deleted_at DATETIME,
  address TEXT,
  notes TEXT,
  FOREIGN KEY (practitioner_id) REFERENCES practitioner_new(id)
);
CREATE TABLE tariff_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  legacy_id TEXT UNIQUE NOT NULL,
  practitioner_id INTEGER,
  label TEXT,
  amount NUMERIC,
  is_active BOOLEAN,
  created_at DATETIME,
  is_cancellation BOOLEAN NOT NULL DEFAULT 0,
  FOREIGN KEY (practitioner_id) REFERENCES practitioner_new(id)
);
CREATE TABLE cabinet_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  legacy_id TEXT UNIQUE NOT NULL,
  practitioner_id INTEGER,
  label TEXT,
  address_line1 TEXT,
  address_line2 TEXT,
  postcode TEXT,
  city TEXT,
  country TEXT,
  is_default BOOLEAN,
  created_at DATETIME,
  FOREIGN KEY (practitioner_id) REFERENCES practitioner_new(id)
);
CREATE TABLE session_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  legacy_id TEXT UNIQUE NOT NULL,
  practitioner_id INTEGER,
  patient_id INTEGER,
  cabinet_id INTEGER,
  agenda_id TEXT,
  date_start DATETIME,
  duration_min INTEGER,
  modality TEXT CHECK (modality IN ('in_person', 'remote')),
  motive TEXT CHECK (motive IN ('new_patient', 'follow_up')),
  status TEXT CHECK (status IN ('completed', 'cancelled', 'no_show')),
  payment_status TEXT CHECK (payment_status IN ('unpaid', 'paid')),
  has_third_party BOOLEAN,
  third_party_amount NUMERIC,
  tariff_id INTEGER,
  billed_amount NUMERIC,
  billing_status TEXT CHECK (billing_status IN ('pending', 'invoiced', 'paid')),
  invoice_number TEXT,
  created_at DATETIME,
  updated_at DATETIME,
  FOREIGN KEY (practitioner_id) REFERENCES practitioner_new(id),
  FOREIGN KEY (patient_id) REFERENCES patient_new(id),
  FOREIGN KEY (cabinet_id) REFERENCES cabinet_new(id),
  FOREIGN KEY (tariff_id) REFERENCES tariff_new(id)
);
CREATE TABLE session_note_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  legacy_id TEXT UNIQUE NOT NULL,
  session_id INTEGER NOT NULL UNIQUE REFERENCES session_new(id) ON DELETE CASCADE,
  patient_id INTEGER NOT NULL REFERENCES patient_new(id),
  session_date INTEGER NOT NULL,
  content_raw TEXT NOT NULL,
  content_rich TEXT,
  summary_text TEXT,
  summary_rich TEXT,
  content_hash TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT
);
CREATE TABLE note_chunk_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  legacy_id TEXT UNIQUE NOT NULL,
  note_id INTEGER NOT NULL REFERENCES session_note_new(id) ON DELETE CASCADE,
  patient_id INTEGER NOT NULL REFERENCES patient_new(id),
  chunk_index INTEGER NOT NULL,
  text_plain TEXT NOT NULL,
  start_ts REAL,
  end_ts REAL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  embedding BLOB,
  embedding_model TEXT,
  embedding_model_version TEXT,
  embedding_dim INTEGER,
  embedding_norm REAL
);
CREATE TABLE concept_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  legacy_id TEXT UNIQUE NOT NULL,
  type TEXT NOT NULL CHECK (type IN ('theme', 'person', 'tag')),
  patient_id INTEGER REFERENCES patient_new(id),
  label TEXT NOT NULL,
  normalized TEXT NOT NULL,
  created_at TEXT NOT NULL,
  CHECK ((type = 'person' AND patient_id IS NOT NULL) OR (type IN ('theme', 'tag') AND patient_id IS NULL))
);
CREATE TABLE concept_mention_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  legacy_id TEXT UNIQUE NOT NULL,
  note_id INTEGER NOT NULL REFERENCES session_note_new(id) ON DELETE CASCADE,
  chunk_id INTEGER REFERENCES note_chunk_new(id) ON DELETE CASCADE,
  concept_id INTEGER NOT NULL REFERENCES concept_new(id) ON DELETE CASCADE,
  from_pos INTEGER,
  to_pos INTEGER,
  source TEXT NOT NULL CHECK (source IN ('llm', 'user', 'rule')),
  confidence REAL,
  created_at TEXT NOT NULL
);
CREATE TABLE external_mapping_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  legacy_id TEXT UNIQUE NOT NULL,
  local_id TEXT NOT NULL,
  external_id TEXT NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('doctolib', 'perfactive', 'other')),
  entity_type TEXT NOT NULL CHECK (entity_type IN ('patient', 'session')),
  created_at TEXT NOT NULL
);

INSERT INTO psychology_school_new (legacy_id, label, created_at)
SELECT id, label, created_at FROM psychology_school ORDER BY rowid;
CREATE TEMP TABLE tmp_psychology_school_map (legacy_id TEXT PRIMARY KEY, id INTEGER NOT NULL);
INSERT INTO tmp_psychology_school_map SELECT legacy_id, id FROM psychology_school_new;

INSERT INTO practitioner_new (legacy_id, user_id, first_name, last_name, email, phone, city, rpps,
                              practice_open_date, psychology_school_id, created_at, updated_at)
SELECT p.id, p.user_id, p.first_name, p.last_name, p.email, p.phone, p.city, p.rpps,
       p.practice_open_date, m.id, p.created_at, p.updated_at
FROM practitioner p LEFT JOIN tmp_psychology_school_map m ON m.legacy_id = p.psychology_school_id
ORDER BY p.rowid;
CREATE TEMP TABLE tmp_practitioner_map (legacy_id TEXT PRIMARY KEY, id INTEGER NOT NULL);
INSERT INTO tmp_practitioner_map SELECT legacy_id, id FROM practitioner_new;

INSERT INTO patient_new (legacy_id, practitioner_id, first_name, last_name, email, phone, sex, birth_date,
                         tags, created_at, updated_at, deleted_at, address, notes)
SELECT p.id, m.id, p.first_name, p.last_name, p.email, p.phone, p.sex, p.birth_date,
       p.tags, p.created_at, p.updated_at, p.deleted_at, p.address, p.notes
FROM patient p LEFT JOIN tmp_practitioner_map m ON m.legacy_id = p.practitioner_id
ORDER BY p.rowid;
CREATE TEMP TABLE tmp_patient_map (legacy_id TEXT PRIMARY KEY, id INTEGER NOT NULL);
INSERT INTO tmp_patient_map SELECT legacy_id, id FROM patient_new;

INSERT INTO tariff_new (legacy_id, practitioner_id, label, amount, is_active, created_at, is_cancellation)
SELECT t.id, m.id, t.label, t.amount, t.is_active, t.created_at, COALESCE(t.is_cancellation, 0)
FROM tariff t LEFT JOIN tmp_practitioner_map m ON m.legacy_id = t.practitioner_id
ORDER BY t.rowid;
CREATE TEMP TABLE tmp_tariff_map (legacy_id TEXT PRIMARY KEY, id INTEGER NOT NULL);
INSERT INTO tmp_tariff_map SELECT legacy_id, id FROM tariff_new;

INSERT INTO cabinet_new (legacy_id, practitioner_id, label, address_line1, address_line2, postcode, city,
                         country, is_default, created_at)
SELECT c.id, m.id, c.label, c.address_line1, c.address_line2, c.postcode, c.city,
       c.country, c.is_default, c.created_at
FROM cabinet c LEFT JOIN tmp_practitioner_map m ON m.legacy_id = c.practitioner_id
ORDER BY c.rowid;
CREATE TEMP TABLE tmp_cabinet_map (legacy_id TEXT PRIMARY KEY, id INTEGER NOT NULL);
INSERT INTO tmp_cabinet_map SELECT legacy_id, id FROM cabinet_new;

INSERT INTO session_new (legacy_id, practitioner_id, patient_id, cabinet_id, agenda_id, date_start, duration_min,
                         modality, motive, status, payment_status, has_third_party, third_party_amount, tariff_id,
                         billed_amount, billing_status, invoice_number, created_at, updated_at)
SELECT s.id, pr.id, pa.id, ca.id, s.agenda_id, s.date_start, s.duration_min,
       s.modality, s.motive, s.status, s.payment_status, s.has_third_party, s.third_party_amount, ta.id,
       s.billed_amount, s.billing_status, s.invoice_number, s.created_at, s.updated_at
FROM session s
LEFT JOIN tmp_practitioner_map pr ON pr.legacy_id = s.practitioner_id
LEFT JOIN tmp_patient_map pa ON pa.legacy_id = s.patient_id
LEFT JOIN tmp_cabinet_map ca ON ca.legacy_id = s.cabinet_id
LEFT JOIN tmp_tariff_map ta ON ta.legacy_id = s.tariff_id
ORDER BY s.rowid;
CREATE TEMP TABLE tmp_session_map (legacy_id TEXT PRIMARY KEY, id INTEGER NOT NULL);
INSERT INTO tmp_session_map SELECT legacy_id, id FROM session_new;

INSERT INTO session_note_new (legacy_id, session_id, patient_id, session_date, content_raw, content_rich,
                              summary_text, summary_rich, content_hash, created_at, updated_at, deleted_at)
SELECT n.id, s.id, p.id, n.session_date, n.content_raw, n.content_rich,
       n.summary_text, n.summary_rich, n.content_hash, n.created_at, n.updated_at, n.deleted_at
FROM session_note n
JOIN tmp_session_map s ON s.legacy_id = n.id
JOIN tmp_patient_map p ON p.legacy_id = n.patient_id
ORDER BY n.rowid;
CREATE TEMP TABLE tmp_note_map (legacy_id TEXT PRIMARY KEY, id INTEGER NOT NULL);
INSERT INTO tmp_note_map SELECT legacy_id, id FROM session_note_new;

INSERT INTO note_chunk_new (legacy_id, note_id, patient_id, chunk_index, text_plain, start_ts, end_ts, created_at,
                            updated_at, embedding, embedding_model, embedding_model_version, embedding_dim,
                            embedding_norm)
SELECT c.id, n.id, p.id, c.chunk_index, c.text_plain, c.start_ts, c.end_ts, c.created_at,
       c.updated_at, c.embedding, c.embedding_model, c.embedding_model_version, c.embedding_dim,
       c.embedding_norm
FROM note_chunk c
JOIN tmp_note_map n ON n.legacy_id = c.note_id
JOIN tmp_patient_map p ON p.legacy_id = c.patient_id
ORDER BY c.rowid;
CREATE TEMP TABLE tmp_chunk_map (legacy_id TEXT PRIMARY KEY, id INTEGER NOT NULL);
INSERT INTO tmp_chunk_map SELECT legacy_id, id FROM note_chunk_new;

INSERT INTO concept_new (legacy_id, type, patient_id, label, normalized, created_at)
SELECT c.id, c.type, p.id, c.label, c.normalized, c.created_at
FROM concept c LEFT JOIN tmp_patient_map p ON p.legacy_id = c.patient_id
ORDER BY c.rowid;
CREATE TEMP TABLE tmp_concept_map (legacy_id TEXT PRIMARY KEY, id INTEGER NOT NULL);
INSERT INTO tmp_concept_map SELECT legacy_id, id FROM concept_new;

INSERT INTO concept_mention_new (legacy_id, note_id, chunk_id, concept_id, from_pos, to_pos, source, confidence,
                                 created_at)
SELECT m.id, n.id, ch.id, co.id, m.from_pos, m.to_pos, m.source, m.confidence, m.created_at
FROM concept_mention m
JOIN tmp_note_map n ON n.legacy_id = m.note_id
JOIN tmp_concept_map co ON co.legacy_id = m.concept_id
LEFT JOIN tmp_chunk_map ch ON ch.legacy_id = m.chunk_id
ORDER BY m.rowid;

INSERT INTO external_mapping_new (legacy_id, local_id, external_id, source, entity_type, created_at)
SELECT e.id,
       COALESCE(CASE e.entity_type
                  WHEN 'patient' THEN (SELECT CAST(id AS TEXT) FROM tmp_patient_map WHERE legacy_id = e.local_id)
                  WHEN 'session' THEN (SELECT CAST(id AS TEXT) FROM tmp_session_map WHERE legacy_id = e.local_id)
                END, e.local_id),
       e.external_id, e.source, e.entity_type, e.created_at
FROM external_mapping e
ORDER BY e.rowid;

DROP TABLE concept_mention;
DROP TABLE concept;
DROP TABLE note_chunk;
DROP TABLE session_note;
DROP TABLE session;
DROP TABLE cabinet;
DROP TABLE tariff;
DROP TABLE patient;
DROP TABLE practitioner;
DROP TABLE psychology_school;
DROP TABLE external_mapping;

ALTER TABLE psychology_school_new RENAME TO psychology_school;
ALTER TABLE practitioner_new RENAME TO practitioner;
ALTER TABLE patient_new RENAME TO patient;
ALTER TABLE tariff_new RENAME TO tariff;
ALTER TABLE cabinet_new RENAME TO cabinet;
ALTER TABLE session_new RENAME TO session;
ALTER TABLE session_note_new RENAME TO session_note;
ALTER TABLE note_chunk_new RENAME TO note_chunk;
ALTER TABLE concept_new RENAME TO concept;
ALTER TABLE concept_mention_new RENAME TO concept_mention;
ALTER TABLE external_mapping_new RENAME TO external_mapping;

DROP TABLE temp.tmp_psychology_school_map;
DROP TABLE temp.tmp_practitioner_map;
DROP TABLE temp.tmp_patient_map;
DROP TABLE temp.tmp_tariff_map;
DROP TABLE temp.tmp_cabinet_map;
DROP TABLE temp.tmp_session_map;
DROP TABLE temp.tmp_note_map;
DROP TABLE temp.tmp_chunk_map;
DROP TABLE temp.tmp_concept_map;

CREATE INDEX idx_session_note_patient_id ON session_note(patient_id);
CREATE INDEX idx_session_note_session_date ON session_note(session_date DESC);
CREATE INDEX idx_note_chunk_note_id ON note_chunk(note_id);
CREATE INDEX idx_note_chunk_patient_id ON note_chunk(patient_id);
CREATE UNIQUE INDEX idx_note_chunk_chunk_index ON note_chunk(note_id, chunk_index);
CREATE INDEX idx_note_chunk_embedding_pending ON note_chunk(note_id) WHERE embedding IS NULL;
CREATE UNIQUE INDEX idx_concept_type_patient_normalized ON concept(type, COALESCE(patient_id, -1), normalized);
CREATE INDEX idx_concept_mention_note_id ON concept_mention(note_id);
CREATE INDEX idx_concept_mention_concept_id ON concept_mention(concept_id);
CREATE UNIQUE INDEX idx_concept_mention_dedup ON concept_mention(note_id, COALESCE(chunk_id, -1), concept_id, source);
CREATE UNIQUE INDEX idx_external_mapping_source_entity_external ON external_mapping(source, entity_type, external_id);
CREATE INDEX idx_external_mapping_local_lookup ON external_mapping(source, entity_type, local_id);
)SQL";

// The unique index is partial: it sees only rows with is_default = 1, so at most one tariff in the
// whole table can be the default while any number hold 0. To move the default, the old row has to
// be cleared before the new one is set, as SQLite checks uniqueness row by row. The limit is not
// per practitioner. m17 replaces this index.
constexpr std::string_view m10 = R"SQL(
ALTER TABLE tariff ADD COLUMN is_default BOOLEAN NOT NULL DEFAULT 0;
UPDATE tariff SET is_default = 0 WHERE is_default IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_tariff_single_default ON tariff(is_default) WHERE is_default = 1;
)SQL";

// NULL for the sessions already stored. The path is plain text that the database cannot check
// against the disk, so a reader must expect a file that has since been moved or deleted.
constexpr std::string_view m11 = R"SQL(
ALTER TABLE session ADD COLUMN invoice_file_path TEXT;
)SQL";

// The four columns start as NULL on existing sessions, and NULL passes the CHECK, so a session
// with no e-mail state is a fourth case beside 'pending', 'sent' and 'failed'. They hold one state
// per session; a new attempt overwrites the last, and m13 adds a table that can keep several
// outcomes.
constexpr std::string_view m12 = R"SQL(
ALTER TABLE session ADD COLUMN email_status TEXT CHECK (email_status IN ('pending', 'sent', 'failed'));
ALTER TABLE session ADD COLUMN email_sent_at DATETIME;
ALTER TABLE session ADD COLUMN email_message_id TEXT;
ALTER TABLE session ADD COLUMN email_recipient TEXT;
)SQL";

// A session may have many events here, so earlier outcomes remain when the state on the session
// row changes. Success is spelled 'completed' in this table but 'sent' in session.email_status,
// and the CHECKs reject one in place of the other. The index lists a session's events newest
// first, with id settling equal sent_at values, so the latest outcome is its first entry. Deleting
// the session deletes its events; m24 rebuilds session and keeps its ids so that these rows still
// match.
constexpr std::string_view m13 = R"SQL(
CREATE TABLE IF NOT EXISTS session_email_delivery_event (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL REFERENCES session(id) ON DELETE CASCADE,
  job_id TEXT,
  delivery_status TEXT NOT NULL CHECK (delivery_status IN ('completed', 'failed')),
  recipient TEXT,
  error_message TEXT,
  sent_at DATETIME NOT NULL,
  delivery_group_size INTEGER NOT NULL DEFAULT 1,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_session_email_delivery_event_session_sent_at
  ON session_email_delivery_event(session_id, sent_at DESC, id DESC);
)SQL";

// Optional: existing patients get NULL, and first_name is left as it was, so a reader needs a
// fallback when no preferred name is set.
constexpr std::string_view m14 = R"SQL(
ALTER TABLE patient ADD COLUMN preferred_first_name TEXT;
)SQL";

// Deleting a tariff clears it from the patients who have it as default instead of blocking the
// delete. This concerns patients only: session.tariff_id has no delete action, nor has the price
// history added in m19, so a tariff they refer to still cannot be deleted under enforcement. A
// REFERENCES column added by ALTER TABLE must default to NULL when enforcement is on, which it
// does here.
constexpr std::string_view m15 = R"SQL(
ALTER TABLE patient ADD COLUMN default_tariff_id INTEGER REFERENCES tariff(id) ON DELETE SET NULL;
)SQL";

// Both columns begin as NULL for existing patients. Only mutuelle_sessions outlives m22, which
// turns its NULLs into 0 and drops mutuelle_name, so new queries must not use the name.
constexpr std::string_view m16 = R"SQL(
ALTER TABLE patient ADD COLUMN mutuelle_name TEXT;
ALTER TABLE patient ADD COLUMN mutuelle_sessions INTEGER;
)SQL";

// The old index has to go first, since it would still refuse a second default of any kind. The new
// one makes the pair (is_default, is_cancellation) unique among default rows: (1, 0) and (1, 1)
// can each occur once, giving one default ordinary tariff and one default cancellation tariff.
// Data that satisfied the old index has at most one default row, so creating the new index cannot
// fail on it.
constexpr std::string_view m17 = R"SQL(
DROP INDEX IF EXISTS idx_tariff_single_default;
CREATE UNIQUE INDEX IF NOT EXISTS idx_tariff_default_per_category ON tariff(is_default, is_cancellation) WHERE is_default = 1;
)SQL";

// Each setting is one row, and its value is text that may not be NULL: 'false' here is a word to
// compare with, not a number or a BOOLEAN. INSERT OR IGNORE supplies a starting value without
// replacing one already stored. m31 and m32 add their settings to this table in the same way.
constexpr std::string_view m18 = R"SQL(
CREATE TABLE IF NOT EXISTS app_settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
INSERT OR IGNORE INTO app_settings (key, value) VALUES ('onboarding_completed', 'false');
)SQL";

// The history starts with one row per tariff, holding its current amount dated at the tariff's
// creation; price changes made before this step were not recorded and cannot be recovered.
// Inserting in id order gives the history ids the same order. The reference to tariff has no
// delete action, so a tariff keeps its history and cannot be deleted under enforcement while rows
// for it remain.
constexpr std::string_view m19 = R"SQL(
CREATE TABLE tariff_price_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  tariff_id INTEGER NOT NULL REFERENCES tariff(id),
  amount NUMERIC NOT NULL,
  changed_at DATETIME NOT NULL
);
INSERT INTO tariff_price_history (tariff_id, amount, changed_at) SELECT id, amount, created_at FROM tariff ORDER BY id;
)SQL";

// Copies the tariff's price onto the session, so that a later change of the tariff does not alter
// what an older session cost. A session on a tariff of 60 gets 60, and still reads 60 after the
// tariff rises to 70. For sessions that already exist, the copy is today's price, not the one in
// force on their date. Sessions without a tariff keep NULL, as do those whose tariff has no
// amount.
constexpr std::string_view m20 = R"SQL(
ALTER TABLE session ADD COLUMN tariff_amount NUMERIC;
UPDATE session SET tariff_amount = (SELECT t.amount FROM tariff t WHERE t.id = session.tariff_id) WHERE tariff_id IS NOT NULL;
)SQL";

// Entries are grouped by tariff and run from the newest change to the oldest, so the latest price,
// or the latest before a given moment, is found without sorting. The id in last place settles two
// changes with the same changed_at: the row inserted later comes first.
constexpr std::string_view m21 = R"SQL(
CREATE INDEX IF NOT EXISTS idx_tariff_price_history_tariff_id ON tariff_price_history(tariff_id, changed_at DESC, id DESC);
)SQL";

// The UPDATE fills existing rows only. The column remains nullable and has no default, so a
// patient inserted later without a value still gets NULL, and readers cannot count on a number.
// Dropping mutuelle_name discards its contents for good. SQLite refuses to drop a column that an
// index, trigger or table constraint uses; this one appears in none of those defined in the list.
constexpr std::string_view m22 = R"SQL(
UPDATE patient SET mutuelle_sessions = 0 WHERE mutuelle_sessions IS NULL;
ALTER TABLE patient DROP COLUMN mutuelle_name;
)SQL";

// The old address is copied whole into address_street, with no attempt to split it, so for these
// patients the street holds everything and the number, type, postal code, city and complement stay
// NULL. Patients without an address are skipped. The address column itself is kept and nothing
// here ties it to the new ones, so a change to one side does not reach the other.
constexpr std::string_view m23 = R"SQL(
ALTER TABLE patient ADD COLUMN address_number TEXT;
ALTER TABLE patient ADD COLUMN address_type TEXT;
ALTER TABLE patient ADD COLUMN address_street TEXT;
ALTER TABLE patient ADD COLUMN address_postal_code TEXT;
ALTER TABLE patient ADD COLUMN address_city TEXT;
ALTER TABLE patient ADD COLUMN address_complement TEXT;
UPDATE patient SET address_street = address WHERE address IS NOT NULL AND address <> '';
)SQL";

// Widening a CHECK means rebuilding the table. Foreign-key enforcement is off while migrations
// run, so dropping the old table does not cascade into notes and delivery events.
constexpr std::string_view m24 = R"SQL(
CREATE TABLE session_corrected (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  legacy_id TEXT UNIQUE NOT NULL,
  practitioner_id INTEGER,
  patient_id INTEGER,
  cabinet_id INTEGER,
  agenda_id TEXT,
  date_start DATETIME,
  duration_min INTEGER,
  modality TEXT CHECK (modality IN ('in_person', 'remote')),
  motive TEXT CHECK (motive IN ('new_patient', 'follow_up')),
  status TEXT CHECK (status IN ('to_do', 'completed', 'cancelled', 'no_show')),
  payment_status TEXT CHECK (payment_status IN ('unpaid', 'paid')),
  has_third_party BOOLEAN,
  third_party_amount NUMERIC,
  tariff_id INTEGER,
  billed_amount NUMERIC,
  billing_status TEXT CHECK (billing_status IN ('pending', 'invoiced', 'paid')),
  invoice_number TEXT,
  created_at DATETIME,
  updated_at DATETIME,
  invoice_file_path TEXT,
  email_status TEXT CHECK (email_status IN ('pending', 'sent', 'failed')),
  email_sent_at DATETIME,
  email_message_id TEXT,
  email_recipient TEXT,
  tariff_amount NUMERIC,
  FOREIGN KEY (practitioner_id) REFERENCES practitioner(id),
  FOREIGN KEY (patient_id) REFERENCES patient(id),
  FOREIGN KEY (cabinet_id) REFERENCES cabinet(id),
  FOREIGN KEY (tariff_id) REFERENCES tariff(id)
);
INSERT INTO session_corrected (id, legacy_id, practitioner_id, patient_id, cabinet_id, agenda_id, date_start,
                               duration_min, modality, motive, status, payment_status, has_third_party,
                               third_party_amount, tariff_id, billed_amount, billing_status, invoice_number,
                               created_at, updated_at, invoice_file_path, email_status, email_sent_at,
                               email_message_id, email_recipient, tariff_amount)
SELECT id, legacy_id, practitioner_id, patient_id, cabinet_id, agenda_id, date_start,
       duration_min, modality, motive, status, payment_status, has_third_party,
       third_party_amount, tariff_id, billed_amount, billing_status, invoice_number,
       created_at, updated_at, invoice_file_path, email_status, email_sent_at,
       email_message_id, email_recipient, tariff_amount
FROM session ORDER BY id;
DROP TABLE session;
ALTER TABLE session_corrected RENAME TO session;
)SQL";

// One row per recorded update, where updated_at on the session row can hold only the last.
// updated_at is the time of the update and created_at the time the row was written, filled in by
// the database. The index serves a session's updates newest first, with id breaking ties. Rows go
// with their session by cascade, and any further rebuild of session must keep its ids, as m24
// does, or these rows would point at the wrong one.
constexpr std::string_view m25 = R"SQL(
CREATE TABLE IF NOT EXISTS session_update_event (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL REFERENCES session(id) ON DELETE CASCADE,
  updated_at DATETIME NOT NULL,
  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_session_update_event_session_updated_at
  ON session_update_event(session_id, updated_at DESC, id DESC);
)SQL";

// Free text without a CHECK, unlike sex. New values therefore need no schema change, whereas
// widening a CHECK would mean rebuilding the patient table as m24 does for session. Existing
// patients get NULL.
constexpr std::string_view m26 = R"SQL(
ALTER TABLE patient ADD COLUMN civility TEXT;
)SQL";

// The id is text and has no default, so the writer must supply it; uid is not unique, and several
// rows may share one. The two indexes serve searches for a period, which compare both ends of an
// event. dtstart and dtend are text and compare character by character, so such a search is right
// only if the stored values and the bounds use the same format and time zone. An event's status is
// not limited by a CHECK.
constexpr std::string_view m27 = R"SQL(
CREATE TABLE IF NOT EXISTS external_calendar_events (
  id TEXT NOT NULL PRIMARY KEY,
  agenda_id TEXT NOT NULL,
  uid TEXT NOT NULL,
  summary TEXT NOT NULL,
  dtstart TEXT NOT NULL,
  dtend TEXT NOT NULL,
  all_day INTEGER NOT NULL DEFAULT 0,
  status TEXT NOT NULL DEFAULT 'CONFIRMED',
  agenda_name TEXT,
  agenda_color TEXT,
  synced_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_ece_dtstart ON external_calendar_events(dtstart);
CREATE INDEX IF NOT EXISTS idx_ece_dtend ON external_calendar_events(dtend);
)SQL";

// Events already stored get sequence 0. A conflict is a pair of session and event, kept once by
// the UNIQUE constraint, so the ignored flag has a single place and detecting the pair again must
// update the row or skip the insert. Neither id is a foreign key: deleting a session or an event
// is not blocked by its conflicts and does not remove them either. The event index is needed
// because the constraint's own index starts with session_id and cannot serve a search by event
// alone.
constexpr std::string_view m28 = R"SQL(
ALTER TABLE external_calendar_events ADD COLUMN sequence INTEGER NOT NULL DEFAULT 0;
CREATE TABLE IF NOT EXISTS calendar_conflicts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id INTEGER NOT NULL,
  external_event_id TEXT NOT NULL,
  ignored INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (session_id, external_event_id)
);
CREATE INDEX IF NOT EXISTS idx_cc_session ON calendar_conflicts(session_id);
CREATE INDEX IF NOT EXISTS idx_cc_event ON calendar_conflicts(external_event_id);
)SQL";

// Both are NULL for a patient with no such identifiers. They are neither unique nor indexed, so
// the database accepts the same value on two patients, and a search by either of them reads the
// whole patient table.
constexpr std::string_view m29 = R"SQL(
ALTER TABLE patient ADD COLUMN portal_patient_id TEXT;
ALTER TABLE patient ADD COLUMN portal_token_id TEXT;
)SQL";

// NULL on every existing tariff, the default cancellation tariff included. The label column is
// untouched, so a reader has to decide what to show when there is no separate invoice label.
constexpr std::string_view m30 = R"SQL(
ALTER TABLE tariff ADD COLUMN invoice_label TEXT;
)SQL";

// The choices are held as a JSON array in one settings value, so payment_method has no CHECK: the
// database accepts any text, and removing a choice from the setting leaves sessions that use it
// unchanged. An existing list is kept by OR IGNORE. The accented names are stored with the bytes
// they have in the source, so this file has to stay in UTF-8.
constexpr std::string_view m31 = R"SQL(
ALTER TABLE session ADD COLUMN payment_method TEXT;
INSERT OR IGNORE INTO app_settings (key, value) VALUES ('payment_methods', '["Espèces","Carte bancaire","Chèque","Virement"]');
)SQL";

// Starting values only; any that are already stored win. All three are text, as app_settings
// requires: the padding is the string '4', which a reader has to convert, and the sequences start
// as an empty JSON object. The table comes from m18, so these rows cannot be inserted any earlier
// in the list.
constexpr std::string_view m32 = R"SQL(
INSERT OR IGNORE INTO app_settings (key, value) VALUES ('invoice_number_format', 'YEAR_SEQ');
INSERT OR IGNORE INTO app_settings (key, value) VALUES ('invoice_seq_padding', '4');
INSERT OR IGNORE INTO app_settings (key, value) VALUES ('invoice_sequences', '{}');
)SQL";

// NULL until a time is written, which is the case for every session that exists at this point.
// Like the other columns added to session since m24, it has to be named in both the table
// definition and the copy of any later rebuild, or its values are lost.
constexpr std::string_view m33 = R"SQL(
ALTER TABLE session ADD COLUMN portal_invoice_uploaded_at TEXT;
)SQL";

// No column may be NULL and none has a default, so a record can be inserted only when everything
// about the backup, including its size and hash, is known. created_at is an integer here, unlike
// the date columns of most other tables, and must not be compared with their text values. The
// index on it serves listing by age. kind and reason are not limited by a CHECK.
constexpr std::string_view m34 = R"SQL(
CREATE TABLE IF NOT EXISTS backup_records (
  id TEXT NOT NULL PRIMARY KEY,
  kind TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  size_bytes INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  location TEXT NOT NULL,
  reason TEXT NOT NULL,
  app_version TEXT NOT NULL,
  db_schema_version INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_backup_records_created_at ON backup_records(created_at);
)SQL";

// Amounts stored so far are euros with two decimals.
constexpr std::string_view m35 = R"SQL(
ALTER TABLE tariff ADD COLUMN currency TEXT NOT NULL DEFAULT 'EUR';
ALTER TABLE tariff ADD COLUMN amount_minor INTEGER;
ALTER TABLE session ADD COLUMN currency TEXT NOT NULL DEFAULT 'EUR';
ALTER TABLE session ADD COLUMN tariff_amount_minor INTEGER;
ALTER TABLE session ADD COLUMN billed_amount_minor INTEGER;
ALTER TABLE session ADD COLUMN third_party_amount_minor INTEGER;
ALTER TABLE tariff_price_history ADD COLUMN amount_minor INTEGER;
ALTER TABLE patient ADD COLUMN expected_currency TEXT;
UPDATE tariff SET amount_minor = CAST(ROUND(amount * 100) AS INTEGER) WHERE amount IS NOT NULL;
UPDATE session SET tariff_amount_minor = CAST(ROUND(tariff_amount * 100) AS INTEGER) WHERE tariff_amount IS NOT NULL;
UPDATE session SET billed_amount_minor = CAST(ROUND(billed_amount * 100) AS INTEGER) WHERE billed_amount IS NOT NULL;
UPDATE session SET third_party_amount_minor = CAST(ROUND(third_party_amount * 100) AS INTEGER) WHERE third_party_amount IS NOT NULL;
UPDATE tariff_price_history SET amount_minor = CAST(ROUND(amount * 100) AS INTEGER) WHERE amount IS NOT NULL;
)SQL";

// existing_patient_id is not a foreign key, so the record of a merge neither blocks the deletion
// of the patient nor disappears with it; a reader must expect ids that no longer exist.
// external_source accepts any text, whereas external_mapping.source is limited to a list.
// merged_at defaults to CURRENT_TIMESTAMP, which SQLite gives in UTC. The index returns a
// patient's merges newest first, with id settling equal times.
constexpr std::string_view m36 = R"SQL(
CREATE TABLE IF NOT EXISTS patient_merge_event (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  existing_patient_id INTEGER NOT NULL,
  external_source TEXT NOT NULL,
  external_patient_id TEXT NOT NULL,
  merge_kind TEXT NOT NULL CHECK (merge_kind IN ('auto','manual')),
  data_source TEXT,
  had_data_conflict INTEGER NOT NULL DEFAULT 0,
  request_id TEXT,
  merged_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX IF NOT EXISTS idx_patient_merge_event_patient ON patient_merge_event(existing_patient_id, merged_at DESC, id DESC);
)SQL";

// When an invoice e-mail's send began, cleared once its outcome is written: still set after a
// restart, the server may have accepted the message while the application died.
constexpr std::string_view m37 = R"SQL(
ALTER TABLE session ADD COLUMN email_attempt_started_at TEXT;
)SQL";

}  // namespace

// To add a migration, define the next constant, append it to the end of the list and raise
// kSchemaVersion by one in the header; the list now has 37 entries, the same as that constant.
// Nothing in this function compares the two. The returned reference is to a single shared list
// that lives until the program ends, so callers need not copy it.
const std::vector<std::string_view>& migration_list() {
  // Built once, on the first call, and C++ guarantees that this is done by one thread even if
  // several call together. Position alone gives an entry its number: m24 is element 23, and a
  // database at version 24 continues with element 24, which is m25. Leaving out or swapping an
  // entry would renumber those after it and make existing databases skip or repeat steps. The
  // views point at string literals, which last as long as the program.
  static const std::vector<std::string_view> list{m01, m02, m03, m04, m05, m06, m07, m08, m09, m10, m11, m12, m13,
                                                  m14, m15, m16, m17, m18, m19, m20, m21, m22, m23, m24, m25, m26,
                                                  m27, m28, m29, m30, m31, m32, m33, m34, m35, m36, m37};
  return list;
}

}  // namespace tolvarek_desktop::db
