// The JSON form of every record the backend exchanges with the page: one type per record, with the
// backend's own field names. A reply's optional field is always present, null when empty; an
// input's optional field may be left out. Screens read these types and never redeclare a shape.

// ==== Patients ====

// The argument `input` of create_patient. The reader checks presence and kind only; the field
// rules belong to the command.
export interface CreatePatientInput {
  first_name: string;
  last_name: string;
  civility?: string | null; // "mr", "mme" or "dr"
  preferred_first_name?: string | null; // shown in place of first_name where set
  default_tariff_id?: number | null;
  mutuelle_sessions: number; // sessions per calendar year covered by the mutual insurer; 0 means no cover
  email?: string | null;
  phone?: string | null;
  sex?: string | null; // "F", "M" or "X"
  birth_date?: string | null; // "%Y-%m-%d"
  address_number?: string | null;
  address_type?: string | null;
  address_street?: string | null;
  address_postal_code?: string | null;
  address_city?: string | null;
  address_complement?: string | null;
  notes?: string | null;
  expected_currency?: string | null; // ISO code: "EUR", "CHF" or "MGA"
}

// The argument `input` of update_patient: the patient to edit, then every editable field (an
// absent optional clears its column).
export interface UpdatePatientInput {
  id: number;
  first_name: string;
  last_name: string;
  civility?: string | null;
  preferred_first_name?: string | null;
  default_tariff_id?: number | null;
  mutuelle_sessions: number;
  email?: string | null;
  phone?: string | null;
  sex?: string | null;
  birth_date?: string | null;
  address_number?: string | null;
  address_type?: string | null;
  address_street?: string | null;
  address_postal_code?: string | null;
  address_city?: string | null;
  address_complement?: string | null;
  notes?: string | null;
  expected_currency?: string | null;
}

// The whole patient file.
export interface Patient {
  id: number;
  practitioner_id: number | null; // only on patients carried over from an older layout
  first_name: string;
  last_name: string;
  civility: string | null;
  preferred_first_name: string | null;
  default_tariff_id: number | null;
  mutuelle_sessions: number; // 0 when the column is empty
  email: string | null;
  phone: string | null;
  sex: string | null;
  birth_date: string | null;
  address_number: string | null;
  address_type: string | null;
  address_street: string | null;
  address_postal_code: string | null;
  address_city: string | null;
  address_complement: string | null;
  notes: string | null;
  tags: string | null; // only on patients carried over from an older layout; no input writes it
  expected_currency: string | null;
  created_at: string; // UTC, RFC 3339
  updated_at: string; // UTC, RFC 3339
  deleted_at: string | null; // null in every reply: deleted patients are never returned
}

// One row of the patient list (get_all_patients, search_patients).
export interface PatientListItem {
  id: number;
  first_name: string;
  last_name: string;
  preferred_first_name: string | null;
  default_tariff_id: number | null;
  email: string | null;
  phone: string | null;
  created_at: string;
  session_count: number; // every session, whatever its status
  last_session_date: string | null; // start of the latest session as sessions store it; null without sessions
  remaining_mutuelle: number; // never below 0
  has_portal_space: boolean;
}

// One row of the recent-patient list.
export interface RecentPatient {
  id: number;
  first_name: string;
  last_name: string;
  last_session_date: string | null;
  preferred_first_name: string | null;
}

// A patient who still has insurer-covered sessions this year.
export interface PatientMutuelleItem {
  id: number;
  first_name: string;
  last_name: string;
  preferred_first_name: string | null;
  email: string | null;
  mutuelle_sessions: number;
  invoiced_this_year: number; // sessions of the current year invoiced or paid
  remaining_sessions: number; // never below 0
}

// One session of a patient's timeline (newest first).
export interface PatientSessionTimelineItem {
  session_id: number;
  date_start: string;
  session_type: string; // "new_patient" or "follow_up"
  status: string | null;
  note_snippet: string | null; // null when there is no note or it is blank
  note_full: string | null;
  modality: string;
  payment_status: string;
  duration_min: number;
}

// Billing figures of one patient. Amounts are in currency units summed over every currency;
// the record carries no currency code.
export interface PatientBillingSummary {
  revenue_total: number;
  revenue_ytd: number;
  unpaid_amount: number;
  unpaid_count: number;
  mutuelle_total: number;
  mutuelle_used_ytd: number;
  mutuelle_remaining: number;
  sessions_to_bill: number;
  invoiced_amount: number;
  invoiced_unpaid_amount: number;
}

// One entry of the patient-merge audit trail (newest first).
export interface PatientMergeEvent {
  id: number;
  existing_patient_id: number;
  external_source: string; // "doctolib" for the appointment-export import
  external_patient_id: string;
  merge_kind: string; // "auto" or "manual"
  data_source: string | null; // "csv" or "tolvaerk"; null when none was recorded
  had_data_conflict: boolean;
  request_id: string | null;
  merged_at: string;
}

// ==== Sessions ====

// The argument `query` of list_sessions. Nothing is required; every filter that is set narrows
// the list.
export interface SessionListQuery {
  page?: number | null; // from 1
  page_size?: number | null;
  sort_by?: string | null; // "date" or "patient"
  sort_order?: string | null; // "asc" or "desc"
  modality?: string | null;
  status?: string | null;
  payment_status?: string | null;
  billing_status?: string | null;
  email_status?: string | null; // "sent" or "not_sent" from the interface
  date_from?: string | null;
  date_to?: string | null;
  search?: string | null; // part of the patient's name
  has_mutuelle?: string | null; // "yes" or "no"
  has_remaining_mutuelle_slots?: boolean | null;
  patient_id?: number | null;
}

// The argument `input` of create_session.
export interface CreateSessionInput {
  patient_id: number;
  date_start: string; // local wall-clock text; an empty text is the command's to refuse
  duration_min: number;
  modality: string;
  motive: string;
  status: string;
  payment_status: string;
  tariff_id?: number | null;
  payment_method?: string | null;
}

// The argument `input` of update_session: the session to edit, then the whole session.
export interface UpdateSessionInput {
  id: number;
  patient_id: number;
  date_start: string;
  duration_min: number;
  modality: string;
  motive: string;
  status: string;
  payment_status: string;
  tariff_id?: number | null;
  payment_method?: string | null;
}

// The argument `input` of update_session_note; the text replaces the stored note.
export interface UpdateSessionNoteInput {
  session_id: number;
  content_raw: string;
}

// The session as the session form reads it.
export interface SessionDetail {
  id: number;
  patient_id: number;
  date_start: string; // "%Y-%m-%dT%Hh%M", local
  duration_min: number;
  modality: string;
  motive: string;
  status: string;
  payment_status: string;
  tariff_id: number | null;
  tariff_amount: number | null; // currency units
  tariff_amount_minor: number | null;
  currency: string;
  payment_method: string | null;
}

// The session with its patient, tariff, billing and e-mail state (session detail view).
export interface SessionProfile {
  id: number;
  patient_id: number;
  patient_display_name: string; // preferred or first name, a blank, the last name
  date_start: string;
  duration_min: number;
  modality: string;
  motive: string;
  status: string;
  payment_status: string;
  billing_status: string | null;
  email_status: string | null;
  email_sent_at: string | null;
  email_recipient: string | null;
  invoice_number: string | null;
  invoice_file_path: string | null;
  tariff_id: number | null;
  tariff_label: string | null;
  tariff_amount: number | null;
  billed_amount: number | null; // null until invoiced
  tariff_amount_minor: number | null;
  billed_amount_minor: number | null;
  currency: string;
  created_at: string;
  updated_at: string;
  payment_method: string | null;
  email_attempt_started_at?: string | null; // set while a send runs; still set after, its outcome is unknown
}

// One row of the session list. Unlike SessionDetail, `motive` comes before `modality`.
export interface SessionListItem {
  session_id: number;
  patient_id: number;
  patient_display_name: string;
  patient_first_name: string; // preferred first name, else first name
  patient_last_name: string;
  date_start: string;
  duration_min: number;
  motive: string;
  modality: string;
  status: string;
  payment_status: string;
  billing_status: string | null;
  email_status: string | null;
  email_sent_at: string | null;
  invoice_number: string | null;
  invoice_file_path: string | null;
  tariff_id: number | null;
  tariff_label: string | null;
  tariff_amount: number | null;
  tariff_amount_minor: number | null;
  billed_amount_minor: number | null;
  currency: string;
  payment_method: string | null;
  email_attempt_started_at?: string | null; // set while a send runs; still set after, its outcome is unknown
}

// The reply of list_sessions.
export interface SessionListResult {
  items: SessionListItem[];
  total: number; // matches over all pages
  page: number;
  page_size: number; // rows per page actually applied
}

// One delivery attempt of the session's invoice e-mail.
export interface SessionEmailEvent {
  id: number;
  session_id: number;
  job_id: string | null;
  delivery_status: string; // "completed" or "failed"
  recipient: string | null;
  error_message: string | null;
  sent_at: string;
  delivery_group_size: number; // sessions whose invoices went in the same e-mail
}

// One edit of a session.
export interface SessionUpdateEvent {
  id: number;
  session_id: number;
  updated_at: string;
}

// The reply of a bulk session edit.
export interface BulkUpdateResult {
  updated: number;
  skipped: number; // requested sessions left unchanged
}

// ==== Calendar ====

// A timed event of the external agenda that overlaps a proposed session slot.
export interface ConflictingEvent {
  id: string;
  summary: string;
  dtstart: string;
  dtend: string;
  agenda_name: string | null;
}

// Records of the online service's calendar protocol, read and written by the backend only.
export interface ApiAgenda {
  name: string | null;
  color: string | null;
}
export interface ApiCalendarEvent {
  id: string;
  agenda_id: string;
  uid: string;
  summary: string;
  dtstart: string;
  dtend: string;
  all_day: boolean;
  status: string | null;
  sequence: number | null;
  agenda: ApiAgenda | null;
}
export interface ExportSessionSlot {
  uid: string;
  dtstart: string;
  dtend: string;
  status: string;
}
export interface ExportSessionsResponse {
  ical_token: string;
}

// A stored event of the practitioner's external agenda.
export interface ExternalCalendarEventItem {
  id: string;
  agenda_id: string;
  uid: string;
  summary: string;
  dtstart: string;
  dtend: string;
  all_day: boolean;
  status: string;
  agenda_name: string | null;
  agenda_color: string | null;
}

// The event store's size, the last pull and whether the worker runs.
export interface CalendarSyncStatus {
  last_synced_at: string | null;
  event_count: number;
  worker_running: boolean;
}

// A recorded overlap of a session and an external event.
export interface CalendarConflictItem {
  session_id: number;
  session_date_start: string;
  session_duration_min: number;
  patient_display_name: string;
  external_event_id: string;
  external_event_summary: string;
  external_event_dtstart: string;
  external_event_dtend: string;
  external_event_agenda_name: string | null;
  ignored: boolean;
}

// Whether the private feed is published, and its address.
export interface CalendarExportStatus {
  enabled: boolean;
  ical_url: string | null;
}

// ==== Tariffs ====

// The argument `input` of create_tariff.
export interface CreateTariffInput {
  label: string;
  invoice_label?: string | null; // printed on invoices instead of the label
  amount: number; // major units
  amount_minor: number; // required, but the commands compute the stored value from amount and currency
  currency: string;
  is_active: boolean;
  is_cancellation: boolean;
  is_default: boolean;
}

// The argument `input` of update_tariff.
export interface UpdateTariffInput {
  id: number;
  label: string;
  invoice_label?: string | null;
  amount: number;
  amount_minor: number;
  currency: string;
  is_active: boolean;
  is_cancellation: boolean;
  is_default: boolean;
}

// A tariff as the backend reports it.
export interface TariffItem {
  id: number;
  legacy_id: string; // "tariff-" + UUID, or "default-cancellation-tariff"
  label: string;
  invoice_label: string | null;
  amount: number;
  amount_minor: number;
  currency: string;
  is_active: boolean;
  is_cancellation: boolean;
  is_default: boolean;
  is_used: boolean; // a session refers to it
  created_at: string;
}

// One price change of a tariff; shown with the tariff's own currency.
export interface TariffPriceHistoryItem {
  id: number;
  tariff_id: number;
  amount: number; // price from then on, major units
  changed_at: string;
}

// ==== Statistics ====

// The reply of get_dashboard_stats.
export interface DashboardStats {
  total_patients: number;
  sessions_this_week: number;
  unpaid_sessions: number;
  indexing_ready: boolean;
  embeddings_ready: boolean;
}

// One currency of the financial summary; the comparison figures are null without a comparison
// period.
export interface FinancialSummary {
  currency: string;
  total_revenue: number;
  session_count: number;
  average_revenue_per_session: number;
  unpaid_session_count: number;
  lost_revenue_cancelled: number;
  lost_revenue_no_show_unpaid: number;
  comparison_total_revenue: number | null;
  comparison_session_count: number | null;
  comparison_average_revenue: number | null;
}

// Revenue of one bucket (day, week of month or month) in one currency.
export interface RevenueBucket {
  label: string;
  currency: string;
  revenue: number;
  session_count: number;
  unpaid_count: number;
  comparison_revenue: number | null;
}

// Revenue of one tariff in one currency.
export interface RevenueByTariff {
  tariff_id: number;
  tariff_label: string;
  currency: string;
  revenue: number;
  session_count: number;
  percentage: number; // share of the period's revenue in that currency
}

// Spans from first to last completed session over the patients with at least two.
export interface TherapyDurationStats {
  sample_size: number;
  avg_days: number;
  min_days: number;
  max_days: number;
  median_days: number;
  avg_sessions: number;
  min_sessions: number;
  max_sessions: number;
  median_sessions: number;
}

// Patients by number of sessions that are not cancelled; the thresholds are strict
// (`above_3_sessions` counts 4 and more).
export interface PatientEngagement {
  total_patients: number;
  zero_session_patients: number;
  total_active_patients: number;
  single_session_patients: number;
  above_3_sessions: number;
  above_5_sessions: number;
  above_10_sessions: number;
  above_20_sessions: number;
}

// Patients seen through completed sessions: first seen in the period, or already followed
// before it.
export interface PatientFlow {
  new_patients: number;
  returning_patients: number;
}

// No-shows of one calendar month; `label` is the French month name and the year ("Mars 2026").
export interface NoShowPeriodStats {
  label: string;
  rate: number; // percent of the completed and no-show sessions
  no_show_count: number;
  total_count: number;
}

// The current month, the month before it and the same month a year earlier.
export interface NoShowStats {
  current: NoShowPeriodStats;
  previous_month: NoShowPeriodStats;
  previous_year: NoShowPeriodStats;
  regional_average: number | null; // always null
}

// Sessions of a period by status group.
export interface SessionStatusGroupStat {
  group: "completed" | "to_do" | "cancelled_no_show";
  count: number;
  percentage: number;
}

// Sessions of a period by modality; a session without one counts as "in_person".
export interface SessionModalityStat {
  modality: string;
  count: number;
  percentage: number;
}

// ==== Practitioner ====

// The practice's address; nothing is required.
export interface CabinetInfo {
  id: string | null; // identifier at the account service
  label: string | null;
  address_line1: string | null;
  address_line2: string | null;
  postcode: string | null;
  city: string | null;
  country: string | null;
}

// The practitioner as the online account knows it; also the cache file "practitioner.json".
// The account service may name the identifier `id`.
export interface PractitionerProfile {
  practitioner_id: string;
  first_name: string;
  last_name: string;
  email: string;
  rpps: string | null; // printed on invoices
  siren: string | null;
  phone: string | null;
  city: string | null;
  cabinet: CabinetInfo | null;
}

// The billing identity the practitioner types where the account's profile has none; the same
// fields as the profile's `siren`, `rpps` and `cabinet`, and the ADELI apart. Its keys arrive sorted.
export interface PractitionerIdentity {
  adeli: string | null; // ADELI (9 digits)
  cabinet: CabinetInfo | null; // only the address parts are read
  rpps: string | null; // RPPS (11 digits)
  siren: string | null; // SIREN (9 digits) or SIRET (14 digits)
}

// The account's values of the identity's fields (null where it has none), whether every field a
// French invoice needs is filled, and the typed identity. Its keys arrive sorted.
export interface PractitionerIdentityView {
  account: PractitionerIdentity;
  complete: boolean;
  local: PractitionerIdentity;
}

// ==== Account session ====

// Whether the build names an online service, and whether an access token is stored.
export interface AccountSession {
  online: boolean;
  signedIn: boolean;
}

// What this build can search: `semantic` is false without a model source (word search only).
export interface SearchCapabilities {
  semantic: boolean;
}

// ==== Invoice numbering ====

// The numbering scheme, read by set_invoice_numbering and written by both numbering commands.
export interface InvoiceNumberingSettings {
  format: string; // "YEAR_SEQ", "YEARMONTH_SEQ", "SEQ" or "CUSTOM"
  custom_template: string | null; // "{prefix}", "{year}", "{month}", "{seq}"
  padding: number;
  current_period: string; // "2026", "2026-03" or "all"; required on input though the command works it out itself
  current_next_number: number;
}

// ==== Search ====

// A patient found by the global search.
export interface PatientHit {
  patient_id: number;
  first_name: string;
  last_name: string;
  snippet: string | null; // null for patients found by name
  preferred_first_name: string | null;
}

// A note passage found by the global search.
export interface NoteHit {
  note_id: number;
  patient_id: number;
  patient_first_name: string;
  patient_last_name: string;
  session_date: string;
  chunk_id: number | null;
  chunk_index: number | null;
  snippet: string;
  score: number; // higher is better
  match_source: string | null; // "lexical", "semantic" or "hybrid"
  patient_preferred_first_name: string | null;
}

// The reply of search_global: two arrays, empty when nothing is found.
export interface SearchGlobalResult {
  patients: PatientHit[];
  notes: NoteHit[];
}

// ==== Appointment-export import ====

// The argument `input` of doctolib_scan_csv.
export interface DoctolibScanInput {
  csv_content: string;
}

// A patient of the file that matches one on record.
export interface DoctolibPatientConflict {
  csv_patient_id: string; // the key of the conflict
  csv_first_name: string;
  csv_last_name: string;
  csv_birth_date: string | null;
  csv_email: string | null;
  csv_phone: string | null;
  existing_patient_id: number;
  existing_first_name: string;
  existing_last_name: string;
  existing_birth_date: string | null;
  existing_email: string | null;
  existing_phone: string | null;
  has_data_conflict: boolean;
  auto_merge: boolean;
  matched_by_doctolib_id: boolean; // matched through the stored export-identifier mapping
}

// The reply of doctolib_scan_csv.
export interface DoctolibScanOutput {
  total_rows: number;
  agendas: string[]; // in order of first appearance
  upcoming_rows: number;
  conflicts: DoctolibPatientConflict[];
  future_rows: number; // the start still ahead, whatever their status: imported as to do
  errors: DoctolibImportRowError[]; // rows the import would refuse
  // Rows whose start has passed, not upcoming, by the status their wording stands for.
  completed_rows: number;
  no_show_rows: number;
  cancelled_rows: number;
  // Rows an earlier import brought in: the session still here, or deleted in Tolvarek.
  already_imported_rows: number;
  deleted_rows: number;
}

// The practitioner's decision on one conflict.
export interface DoctolibPatientResolution {
  csv_patient_id: string;
  action: string; // "merge" or "create_new"
  data_source?: string | null; // "csv" or "tolvaerk"
  existing_patient_id?: number | null;
  merge_kind?: string | null; // "auto" or "manual"
}

// The argument `input` of doctolib_import_csv; every field is required.
export interface DoctolibImportInput {
  csv_content: string;
  honored_tariff_id: number;
  no_show_tariff_id: number;
  cancelled_tariff_id: number;
  mark_honored_as_paid: boolean;
  upcoming_status_action: string; // "skip", "completed", "cancelled" or "no_show"
  resolutions: DoctolibPatientResolution[];
}

// A row of the file that failed to import.
export interface DoctolibImportRowError {
  row_num: number;
  reason: string;
  patient_name: string | null;
  date: string | null;
}

// The reply of doctolib_import_csv.
export interface DoctolibImportOutput {
  total_rows: number;
  inserted_rows: number;
  skipped_rows: number;
  error_rows: number;
  patients_created: number;
  errors: DoctolibImportRowError[];
  // Of skipped_rows: already imported, and deleted in Tolvarek; the rest are skipped upcoming rows.
  already_imported_rows: number;
  deleted_rows: number;
}

// ==== Bank-transaction import ====

// The argument `input` of transaction_scan_csv.
export interface TransactionScanInput {
  csv_content: string;
}

// A session of the named patient on the row's date.
export interface TransactionCandidateSession {
  session_id: number;
  patient_display_name: string;
  date_start: string;
  status: string;
  payment_status: string;
}

// One data row of the bank export; a row of another type than a payment is "skipped".
export interface TransactionScanRow {
  row_num: number; // the key of a resolution
  date: string;
  patient_name: string;
  amount: number;
  match_status: string; // "unique", "ambiguous", "unmatched", "invalid", or "skipped" for another type
  reason: string | null; // null for a unique match
  candidate_sessions: TransactionCandidateSession[];
  matched_session_id: number | null;
  tariff_id: number | null; // a tariff whose amount equals the payment
  tariff_label: string | null;
  tariff_will_create: boolean;
}

// The reply of transaction_scan_csv.
export interface TransactionScanOutput {
  total_rows: number;
  payment_rows: number;
  skipped_type_rows: number;
  invalid_rows: number;
  unique_matches: number;
  ambiguous_matches: number;
  unmatched_rows: number;
  rows: TransactionScanRow[]; // file order
}

// The session chosen for an ambiguous row.
export interface TransactionResolutionInput {
  row_num: number;
  session_id: number;
}

// The argument `input` of transaction_import_csv.
export interface TransactionImportInput {
  csv_content: string;
  resolutions: TransactionResolutionInput[];
  create_tariffs?: boolean | null; // false: the tariffs the scan would create were declined
}

// A payment row that failed.
export interface TransactionImportRowError {
  row_num: number;
  reason: string;
  patient_name: string | null;
  date: string | null;
  amount: number | null;
}

// The reply of transaction_import_csv.
export interface TransactionImportOutput {
  processed_rows: number;
  updated_sessions: number;
  unmatched_rows: number;
  ambiguous_rows: number; // left without a resolution
  error_rows: number;
  created_tariffs: number;
  errors: TransactionImportRowError[];
}

// ==== Replies without a record of their own ====

// The three name fields every patient record carries, for helpers that take any of them.
export type PatientNames = Pick<Patient, "first_name" | "last_name" | "preferred_first_name">;

// The vault's state before unlock.
export type DatabaseState = "first_run" | "corrupted" | "vault_missing" | "inconsistent" | "ready";

export interface RecoveryStatus {
  has_recovery_code: boolean;
  generated_at: number | null; // seconds since the epoch
}

export interface BiometricStatus {
  availability: string;
  is_enabled: boolean;
}

// ==== Invoices ====

// The invoice settings file as the page sends it back.
export interface InvoiceSettings {
  invoice_prefix: string;
  document_type: string; // "note" or "invoice"
  paid_label: string;
  vat_statement: string;
  logo_path: string | null;
  signature_path: string | null;
  civility: string; // "none", "mr", "mme" or "dr"
  display_name: string;
  professional_title: string;
  structure_name: string;
  smtp_provider: string;
  smtp_host: string;
  smtp_port: number;
  smtp_security: string;
  smtp_username: string;
  smtp_password: string;
  smtp_from_email: string;
  email_subject_template_single: string;
  email_subject_template_multiple: string;
  email_body_template_single: string;
  email_body_template_multiple: string;
  open_invoice_after_generate: boolean;
  output_dir: string | null;
  use_libreoffice: boolean;
}

// The settings as the commands answer them: the password always "", and whether one is stored.
export interface InvoiceSettingsReply extends InvoiceSettings {
  smtp_password_set: boolean;
}

// What the page draws for one invoice; `output_dir` and `base_filename` say where it is saved.
export interface InvoiceRenderItem {
  session_id: number; // 0 in the settings preview
  invoice_number: string;
  output_dir: string;
  base_filename: string; // without ".pdf"
  type_document: string;
  invoiced_date: string;
  paid_invoice_label: string;
  vat_statement: string;
  displayed_name: string;
  professional_title: string;
  cabinet_name: string;
  address_line1: string;
  address_line2: string;
  postcode: string;
  city: string;
  email_pro: string;
  phone: string;
  siret: string;
  rpps: string;
  adeli: string; // printed under "N° ADELI", beside the RPPS when both are known
  siret_label: string; // "SIREN" or "SIRET", by the number's length
  rpps_label: string; // "N° RPPS"
  motif: string;
  session_date: string; // long French date
  price_ht: string; // decimal text, two decimals
  patient_firstname: string;
  patient_lastname: string;
  patient_email: string;
  logo_base64: string | null;
  signature_base64: string | null;
  currency?: string; // ISO code of the session's amount; absent counts as "EUR"
}

// The result of a billing run, on both roads; the drawn road leaves out `missing_fields`.
export interface GenerateInvoicesResult {
  generated_count: number;
  output_files: string[];
  output_dir: string;
  warnings: string[];
  missing_fields?: string[];
  invoice_numbers: string[];
}

// What the clean-up at unlock removed, by kind; deleted_count is their sum.
export interface InvoiceCleanupResult {
  deleted_count: number;
  template_files: number;
  invoice_copies: number;
  unissued_files: number;
}

export interface DuplicateInvoiceNumber {
  invoice_number: string;
  count: number;
}

// ==== Clinical concepts: every id is the decimal text of the row id ====

export interface Concept {
  id: string;
  type: string; // "theme", "person" or "tag"
  patient_id: string | null; // person concepts only
  label: string;
  normalized: string;
  created_at: string;
}

export interface ConceptMention {
  id: string;
  note_id: string;
  chunk_id: string | null;
  concept_id: string;
  from_pos: number | null;
  to_pos: number | null;
  source: string; // "llm", "user" or "rule"
  confidence: number | null;
  created_at: string;
}

// One place a concept is mentioned, with the first 120 characters of its chunk or note: a raw
// prefix of the note's markup, which may end inside a tag.
export interface ConceptMentionWithContext {
  mention_id: string;
  note_id: string;
  chunk_id: string | null;
  from_pos: number | null;
  to_pos: number | null;
  source: string;
  confidence: number | null;
  session_date: number | null; // epoch milliseconds
  note_snippet: string | null;
}

// The argument `input` of upsert_concept.
export interface UpsertConceptInput {
  concept_type: string;
  label: string;
  patient_id: string | null;
}

// The argument `mention` of create_concept_mention, and each mention of a batch entry.
export interface MentionInput {
  note_id: string;
  chunk_id: string | null;
  from_pos: number | null;
  to_pos: number | null;
  source: string;
  confidence: number | null;
}

export interface ConceptWithMentions {
  concept_type: string;
  label: string;
  patient_id: string | null;
  mentions: MentionInput[];
}

// The argument `input` of upsert_concept_and_mentions: every mention is recorded against `note_id`.
export interface UpsertConceptAndMentionsInput {
  note_id: string;
  concepts: ConceptWithMentions[];
}

export interface PortalActivation {
  portal_patient_id: string;
  portal_token_id: string;
}

// The bundle made for support: the report's path, the log files' names, the folder.
export interface DiagnosticsBundle {
  schema_version: number;
  diagnostics_path: string;
  logs: string[];
  bundle_dir: string;
}

// Backup and restore
export interface BackupInclude {
  db: boolean;
  invoices: boolean;
  attachments: boolean;
}

export interface BackupStatus {
  state: "idle" | "running" | "error" | "disabled";
  progress: number | null;
  last_backup_at: number | null;
  last_backup_type: string | null;
  last_error: string | null;
  next_backup_at: number | null;
  include: BackupInclude;
  auto_enabled: boolean;
}

// The settings tab's include flags, in alphabetical order.
export interface BackupConfigInclude {
  attachments: boolean;
  db: boolean;
  invoices: boolean;
}

export interface BackupSchedule {
  auto_enabled: boolean;
  cloud_auto_enabled: boolean;
  interval_hours: number; // 12, 24 or 168
}

export interface BackupConfig {
  include: BackupConfigInclude;
  last_backup_at: number | null;
  last_backup_type: string | null;
  next_backup_at: number | null;
  schedule: BackupSchedule;
}

export interface LocalBackupView {
  id: string;
  kind: "managed" | "portable";
  created_at: number;
  size_bytes: number;
  sha256: string;
  location: string;
  reason: string;
  app_version: string;
  db_schema_version: number;
  present: boolean;
}

export interface RemoteSnapshot {
  snapshot_id: string;
  size_bytes: number;
  sha256: string;
  created_at: string;
}

// A restore's reply once the vault is replaced (and left locked).
export interface BackupRestored {
  restored: boolean;
}

// A backup file whose password was checked before a restore: its date (UNIX seconds, from its
// manifest) and the file's size in bytes, for the confirmation to name.
export interface CheckedBackup {
  created_at: number;
  size_bytes: number;
}

// The snapshot a remote backup created.
export interface RemoteBackupCreated {
  snapshot_id: string;
}

// The marker of a restore's swap under way ("restore.marker"), read and written by the backend only.
export interface RestoreTarget {
  dir: boolean;
  existed: boolean;
  live: string;
  saved: string;
}
export interface RestoreMarker {
  targets: RestoreTarget[];
  version: number;
}

// Portal deposits: the preview of a deposit and the counts of a bulk run.
export interface PortalDepositPatient {
  patient_id: number;
  patient_name: string;
  invoice_count: number;
  will_create_space: boolean;
}

export interface PortalDepositPlan {
  deposit_count: number;
  spaces_to_create: number;
  patients: PortalDepositPatient[];
}

export interface PortalBulkDepositResult {
  deposited: number;
  skipped: number;
  failed: number;
}

// Records of the patient portal's protocol, written by the backend only; the absent values are
// left out of the body.
export interface ActivatePatientPayload {
  desktopPatientId: string;
  firstName: string;
  lastName: string;
  email: string;
  phone?: string | null;
  birthDate?: string | null;
  address?: string | null;
  city?: string | null;
  postalCode?: string | null;
  patientSince: string;
}
export interface PortalAppointment {
  desktopSessionId: string;
  scheduledAt: string;
  durationMinutes: number;
  mode: string; // "visio" | "cabinet"
  status: string; // "past" | "cancelled" | "upcoming"
  invoiceRef?: string | null;
}
export interface PortalAppointmentsPush {
  appointments: PortalAppointment[];
}
// ==== Invoice e-mail ====

// One patient of a send plan: its selected sessions and the month's others not yet sent.
export interface EmailSendPlanPatient {
  patient_id: number;
  patient_name: string;
  has_email: boolean; // false: nothing can be sent to this patient
  selected_session_ids: number[]; // request order, duplicates kept
  prior_missing_invoice_ids: number[]; // same month, completed, no invoice yet
  prior_unsent_invoice_ids: number[]; // same month, invoiced, not e-mailed
}

export interface EmailSendPlan {
  patients: EmailSendPlanPatient[];
  selected_total: number;
  prior_missing_invoice_total: number;
  prior_unsent_invoice_total: number;
}

// What one patient's (first) e-mail would carry.
export interface EmailPatientPreview {
  patient_id: number;
  patient_name: string;
  recipient: string; // "" when the patient has none
  invoice_count: number;
  email_count: number;
  subject: string;
  body: string;
  body_is_html?: boolean; // decided by the template; plain text is shown as written
  session_ids: number[];
}

// One e-mail a job attempted.
export interface EmailSendDeliveryEvent {
  session_ids: number[];
  status: string; // "completed" or "failed"
  recipient: string | null;
  error: string | null;
  sent_at: string; // RFC 3339, UTC
}

export interface EmailSendJobStatus {
  job_id: string;
  status: string; // "running", "completed" or "failed"
  sent: number;
  total: number;
  error: string | null;
  recipient: string | null;
  deliveries: EmailSendDeliveryEvent[];
}

// Jobs of the backend's registry by status.
export interface EmailSendSummary {
  total: number;
  running: number;
  completed: number;
  failed: number;
}

export interface SendInvoiceEmailResult {
  status: string;
  warnings: string[];
  message_id: string | null;
  sent_at: string;
  recipient: string;
}

export interface SmtpTestConnectionResult {
  status: string;
  detail: string | null;
}
