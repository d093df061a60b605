import type { Query } from "@tanstack/react-query";
import { queryKeys } from "./queryKeys";
import { rawInvoke } from "./bridge";
import { invokeCommand } from "./invoke";
import { refreshStale, type Stale } from "./refresh";
import type {
  BiometricStatus,
  BulkUpdateResult,
  Concept,
  ConceptMention,
  ConceptMentionWithContext,
  CalendarConflictItem,
  CalendarExportStatus,
  CalendarSyncStatus,
  ConflictingEvent,
  ExternalCalendarEventItem,
  CreatePatientInput,
  CreateSessionInput,
  CreateTariffInput,
  DashboardStats,
  DatabaseState,
  DiagnosticsBundle,
  DoctolibImportInput,
  DoctolibImportOutput,
  DoctolibScanInput,
  DoctolibScanOutput,
  FinancialSummary,
  DuplicateInvoiceNumber,
  GenerateInvoicesResult,
  InvoiceRenderItem,
  NoShowStats,
  InvoiceNumberingSettings,
  InvoiceSettings,
  PractitionerIdentity,
  PractitionerIdentityView,
  InvoiceSettingsReply,
  MentionInput,
  Patient,
  PatientBillingSummary,
  PatientEngagement,
  PatientFlow,
  PatientListItem,
  PatientMergeEvent,
  PatientMutuelleItem,
  PatientSessionTimelineItem,
  PortalActivation,
  PortalBulkDepositResult,
  PortalDepositPlan,
  PractitionerProfile,
  AccountSession,
  RecentPatient,
  RecoveryStatus,
  RevenueBucket,
  RevenueByTariff,
  SearchCapabilities,
  SearchGlobalResult,
  SessionDetail,
  SessionEmailEvent,
  SessionListItem,
  SessionListQuery,
  SessionListResult,
  SessionModalityStat,
  SessionProfile,
  SessionStatusGroupStat,
  SessionUpdateEvent,
  TariffItem,
  TariffPriceHistoryItem,
  TherapyDurationStats,
  TransactionImportInput,
  TransactionImportOutput,
  TransactionScanInput,
  TransactionScanOutput,
  UpdatePatientInput,
  UpdateSessionInput,
  UpdateSessionNoteInput,
  UpdateTariffInput,
  UpsertConceptAndMentionsInput,
  UpsertConceptInput,
  BackupConfig,
  BackupRestored,
  BackupStatus,
  CheckedBackup,
  LocalBackupView,
  RemoteBackupCreated,
  RemoteSnapshot,
  EmailPatientPreview,
  EmailSendJobStatus,
  EmailSendPlan,
  EmailSendSummary,
  SendInvoiceEmailResult,
  SmtpTestConnectionResult,
} from "./records";

// Every backend command the page calls: its name, its argument object (the keys the backend reads)
// and its reply. `result: unknown` marks a reply the page does not read; give it a record in
// records.ts before a screen does.
type NoArgs = Record<string, never>;
interface Command<Args, Result> {
  args: Args;
  result: Result;
}
type Ids = readonly number[];
// The concept commands read every id as the decimal text of the row id, never as a JSON number.
type IdText = string;
type Range = { dateFrom: string; dateTo: string };
// A period whose bounds may be absent (null: the whole history).
type OpenRange = { dateFrom: string | null; dateTo: string | null };
type Comparison = { comparisonFrom?: string | null; comparisonTo?: string | null };
// "final" issues the invoices; "preview" only draws them into the temporary folder.
export type InvoiceMode = "final" | "preview";
// Which open sessions a tariff's new price reaches: those still to come, or every open one.
export type RepricingScope = "future" | "all";
// The scripts read_invoice_fallback_font serves.
export type FallbackFontScript = "arabic" | "hebrew" | "cjk" | "devanagari" | "thai";
type EmailSendOptions = { includePriorUnsent: boolean; autoGenerateMissing: boolean; sendMode: string };

export interface Commands {
  // Application
  auto_update_enabled: Command<NoArgs, boolean>;
  export_diagnostics_bundle: Command<NoArgs, DiagnosticsBundle>;
  get_app_setting: Command<{ key: string }, unknown>;
  get_onboarding_status: Command<NoArgs, boolean>;
  mark_onboarding_complete: Command<NoArgs, unknown>;
  open_support_page: Command<{ locale: string }, unknown>;
  set_app_locale: Command<{ locale: string }, unknown>;
  set_app_setting: Command<{ key: string; value: unknown }, unknown>;
  set_telemetry_consent: Command<{ granted: boolean }, unknown>;

  // Vault
  biometric_availability: Command<NoArgs, BiometricStatus>;
  change_master_password: Command<{ currentPassword: string; newPassword: string }, unknown>;
  check_database_state: Command<NoArgs, DatabaseState>;
  disable_biometric_unlock: Command<NoArgs, unknown>;
  enable_biometric_unlock: Command<{ currentPassword: string }, unknown>;
  generate_recovery_code: Command<{ currentPassword: string }, string>;
  get_recovery_status: Command<NoArgs, RecoveryStatus>;
  lock_database: Command<NoArgs, unknown>;
  open_vault_folder: Command<NoArgs, unknown>;
  regenerate_recovery_code: Command<{ currentPassword: string }, string>;
  reset_database: Command<NoArgs, unknown>;
  reset_password_after_recovery: Command<{ newPassword: string }, unknown>;
  save_master_password: Command<{ password: string }, unknown>;
  unlock_database: Command<{ password: string }, unknown>;
  unlock_with_biometric: Command<NoArgs, unknown>;
  unlock_with_recovery_code: Command<{ recoveryCode: string }, unknown>;

  // Patients
  create_patient: Command<{ input: CreatePatientInput }, Patient>;
  delete_patient: Command<{ id: number }, unknown>;
  get_all_patients: Command<NoArgs, PatientListItem[]>;
  get_patient: Command<{ id: number }, Patient>;
  get_patient_billing_summary: Command<{ patientId: number }, PatientBillingSummary>;
  get_patient_session_timeline: Command<{ patientId: number }, PatientSessionTimelineItem[]>;
  get_patients_with_remaining_mutuelle: Command<NoArgs, PatientMutuelleItem[]>;
  get_recent_patients: Command<{ limit: number }, RecentPatient[]>;
  patient_has_portal_space: Command<{ patientId: number }, boolean>;
  update_patient: Command<{ input: UpdatePatientInput }, Patient>;

  // Sessions and clinical concepts
  bulk_update_sessions_modality: Command<{ sessionIds: Ids; modality: string }, BulkUpdateResult>;
  bulk_update_sessions_tariff: Command<{ sessionIds: Ids; tariffId: number | null }, BulkUpdateResult>;
  create_session: Command<{ input: CreateSessionInput }, SessionDetail>;
  delete_session: Command<{ id: number }, unknown>;
  create_concept_mention: Command<{ conceptId: IdText; mention: MentionInput }, ConceptMention>;
  delete_concept_mention: Command<{ mentionId: IdText }, null>;
  get_concept_mentions: Command<{ patientId: IdText; conceptId: IdText; limit: number | null }, ConceptMentionWithContext[]>;
  get_session: Command<{ id: number }, SessionDetail>;
  get_session_email_timeline: Command<{ sessionId: number }, SessionEmailEvent[]>;
  get_session_profile: Command<{ id: number }, SessionProfile>;
  get_session_update_timeline: Command<{ sessionId: number }, SessionUpdateEvent[]>;
  list_patient_concepts: Command<{ patientId: IdText }, Concept[]>;
  list_sessions: Command<{ query: SessionListQuery }, SessionListResult>;
  list_session_ids: Command<{ query: SessionListQuery }, number[]>;
  list_sessions_in_range: Command<{ from: string; to: string }, SessionListItem[]>;
  reset_session_billing: Command<{ sessionId: number }, unknown>;
  reset_sessions_billing: Command<{ sessionIds: Ids }, BulkUpdateResult>;
  update_session: Command<{ input: UpdateSessionInput }, SessionDetail>;
  update_session_note: Command<{ input: UpdateSessionNoteInput }, unknown>;
  update_sessions_payment_status: Command<{ sessionIds: Ids; paymentStatus: string }, unknown>;
  upsert_concept: Command<{ input: UpsertConceptInput }, Concept>;
  upsert_concept_and_mentions: Command<{ input: UpsertConceptAndMentionsInput }, Concept[]>;

  // Tariffs, payment methods and statistics
  apply_tariff_amount_to_sessions: Command<{ tariffId: number; amount: number; scope?: RepricingScope }, number>;
  count_unpaid_unbilled_sessions: Command<{ tariffId: number; scope?: RepricingScope }, number>;
  create_tariff: Command<{ input: CreateTariffInput }, TariffItem>;
  delete_tariff: Command<{ id: number }, unknown>;
  get_dashboard_stats: Command<NoArgs, DashboardStats>;
  get_financial_summary: Command<OpenRange & Comparison, FinancialSummary[]>;
  get_latest_activity_date: Command<NoArgs, string | null>;
  get_no_show_stats: Command<NoArgs, NoShowStats>;
  get_patient_engagement: Command<OpenRange, PatientEngagement>;
  get_patient_flow: Command<OpenRange, PatientFlow>;
  get_payment_methods: Command<NoArgs, string[]>;
  get_revenue_buckets: Command<OpenRange & Comparison & { granularity: string }, RevenueBucket[]>;
  get_revenue_by_tariff: Command<OpenRange, RevenueByTariff[]>;
  get_session_modality_stats: Command<Range, SessionModalityStat[]>;
  get_session_status_stats: Command<Range, SessionStatusGroupStat[]>;
  get_therapy_duration_stats: Command<OpenRange, TherapyDurationStats>;
  list_tariff_price_history: Command<{ tariffId: number }, TariffPriceHistoryItem[]>;
  list_tariffs: Command<NoArgs, TariffItem[]>;
  set_payment_methods: Command<{ methods: unknown }, string[]>;
  update_tariff: Command<{ input: UpdateTariffInput }, TariffItem>;

  // Invoice settings and numbering
  detect_invoice_number_duplicates: Command<NoArgs, DuplicateInvoiceNumber[]>;
  get_invoice_numbering: Command<NoArgs, InvoiceNumberingSettings>;
  get_invoice_settings: Command<NoArgs, InvoiceSettingsReply>;
  get_practitioner_identity: Command<NoArgs, PractitionerIdentityView>;
  pick_output_folder: Command<NoArgs, string | null>;
  save_practitioner_identity: Command<{ identity: PractitionerIdentity }, PractitionerIdentityView>;
  set_invoice_numbering: Command<{ settings: InvoiceNumberingSettings }, InvoiceNumberingSettings>;
  update_invoice_settings: Command<{ settings: InvoiceSettings }, InvoiceSettingsReply>;

  // Invoices and their e-mail
  analyze_email_send_plan: Command<{ sessionIds: Ids }, EmailSendPlan>;
  cleanup_orphan_invoices: Command<NoArgs, number>;
  // The reply is the job's id.
  enqueue_send_invoice_email: Command<{ sessionIds: Ids } & EmailSendOptions, string>;
  generate_invoices: Command<{ sessionIds: Ids; mode: InvoiceMode }, GenerateInvoicesResult>;
  open_file_path: Command<{ filePath: string }, null>;
  open_invoice_file: Command<{ sessionId: number }, null>;
  prepare_invoice_data: Command<{ sessionIds: Ids; mode: InvoiceMode }, InvoiceRenderItem[]>;
  prepare_preview_invoice_data: Command<NoArgs, InvoiceRenderItem>;
  preview_email_send_for_patient: Command<{ sessionIds: Ids; patientId: number } & EmailSendOptions, EmailPatientPreview>;
  preview_invoice: Command<NoArgs, GenerateInvoicesResult>;
  read_bundled_invoice_font: Command<{ bold: boolean }, string>;
  // An installed Noto font for a script the built-in font lacks; "" when its package is missing.
  read_invoice_fallback_font: Command<{ script: FallbackFontScript; bold: boolean }, string>;
  read_windows_font: Command<{ name: string }, string>;
  // `pdfBytes`: the PDF in standard Base64; the reply is the path written.
  save_invoice_pdf: Command<
    { sessionId: number; pdfBytes: string; invoiceNumber: string; outputDir: string; baseFilename: string; mode: InvoiceMode },
    string
  >;
  send_invoice_email: Command<{ sessionId: number; to?: string; subject?: string; body?: string }, SendInvoiceEmailResult>;
  send_patient_email: Command<{ patientId: number; subject: string; body: string }, null>;
  test_smtp_connection: Command<{ settings?: InvoiceSettings }, SmtpTestConnectionResult>;
  // The registry of e-mail jobs, polled by the queue panel.
  get_email_send_job_status: Command<{ jobId: string }, EmailSendJobStatus>;
  get_email_send_jobs: Command<NoArgs, EmailSendJobStatus[]>;
  get_email_send_summary: Command<NoArgs, EmailSendSummary>;

  // Account
  get_practitioner_profile: Command<NoArgs, PractitionerProfile | null>;
  login_with_password: Command<{ email: string; password: string }, null>;
  trigger_auth_flow: Command<NoArgs, string>;
  complete_auth_with_code: Command<{ code: string; incomingState: string | null }, null>;
  complete_auth_with_callback_url: Command<{ url: string }, null>;
  open_registration_window: Command<NoArgs, null>;
  open_forgot_password_window: Command<NoArgs, null>;
  reset_device_identity: Command<NoArgs, null>;
  get_account_session: Command<NoArgs, AccountSession>;

  // Patient portal
  activate_patient_portal: Command<{ patientId: number }, PortalActivation>;
  list_undeposited_portal_sessions: Command<{ patientId: number }, Ids>;
  preview_portal_deposit: Command<{ sessionIds: Ids }, PortalDepositPlan>;
  push_portal_appointments: Command<{ portalPatientId: string; patientId: number }, unknown>;
  regenerate_portal_magic_link: Command<{ portalPatientId: string }, unknown>;
  upload_portal_invoice: Command<
    { patientId: number; pdfPath: string; invoiceRef: string; amountMinor: number; currency: string; sessionDate: string },
    null
  >;
  upload_portal_invoices_bulk: Command<{ sessionIds: Ids }, PortalBulkDepositResult>;

  // Backup and restore
  check_backup_password: Command<{ filePath: string; password: string }, CheckedBackup>;
  create_local_backup: Command<{ destDir: string | null }, string>;
  create_remote_backup: Command<NoArgs, RemoteBackupCreated>;
  delete_local_backup: Command<{ id: string }, unknown>;
  get_backup_config: Command<NoArgs, BackupConfig>;
  get_backup_status: Command<NoArgs, BackupStatus>;
  list_local_backups: Command<NoArgs, LocalBackupView[]>;
  list_recoverable_backups: Command<NoArgs, RemoteSnapshot[]>;
  list_remote_backups: Command<NoArgs, RemoteSnapshot[]>;
  restore_from_cloud_onboarding: Command<{ snapshotId: string; password: string }, BackupRestored>;
  restore_local_backup: Command<{ filePath: string; password: string }, BackupRestored>;
  restore_remote_backup: Command<{ snapshotId: string; password: string }, BackupRestored>;
  reveal_backup: Command<{ id: string }, unknown>;
  set_backup_config: Command<{ autoEnabled: boolean; intervalHours: number; cloudAutoEnabled: boolean }, unknown>;

  // Calendar sync and export
  check_calendar_conflicts_for_slot: Command<{ dateStart: string; durationMin: number }, ConflictingEvent[]>;
  get_calendar_export_status: Command<NoArgs, CalendarExportStatus>;
  get_calendar_sync_status: Command<NoArgs, CalendarSyncStatus>;
  ignore_calendar_conflict: Command<{ sessionId: number; externalEventId: string; ignored: boolean }, null>;
  list_calendar_conflicts: Command<{ ignored: boolean }, CalendarConflictItem[]>;
  list_external_calendar_events: Command<{ from: string; to: string }, ExternalCalendarEventItem[]>;
  set_calendar_export_enabled: Command<{ enabled: boolean }, CalendarExportStatus>;
  trigger_calendar_export_now: Command<NoArgs, null>;
  trigger_calendar_sync: Command<NoArgs, null>;

  // Imports
  doctolib_import_csv: Command<{ input: DoctolibImportInput }, DoctolibImportOutput>;
  doctolib_scan_csv: Command<{ input: DoctolibScanInput }, DoctolibScanOutput>;
  list_patient_merge_events: Command<{ patientId: number }, PatientMergeEvent[]>;
  transaction_import_csv: Command<{ input: TransactionImportInput }, TransactionImportOutput>;
  transaction_scan_csv: Command<{ input: TransactionScanInput }, TransactionScanOutput>;

  // Search
  search_global: Command<{ query: string }, SearchGlobalResult>;
  get_search_capabilities: Command<NoArgs, SearchCapabilities>;
  search_patients: Command<{ query: string }, PatientListItem[]>;
}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]["args"];
export type CommandResult<C extends CommandName> = Commands[C]["result"];

// How one call is made. `raw`: a failure reaches the caller exactly as the shell rejected it, for
// the callers that read rejected values themselves. `refreshed`: the call resolves only once what
// the write changed has been read again, for a screen that draws from that data at once.
export interface InvokeOptions {
  raw?: boolean;
  refreshed?: boolean;
}

// A command without required keys may be called with no argument object at all.
type InvokeParams<C extends CommandName> = NoArgs extends CommandArgs<C>
  ? [args?: CommandArgs<C>, options?: InvokeOptions]
  : [args: CommandArgs<C>, options?: InvokeOptions];

// The page's one way to call the backend: the name, the argument keys and the reply checked against
// the map. Once a write succeeds, what it changed is read again (`invalidates`), so no screen has to
// remember it; unless asked to wait, the caller goes on while it runs.
export async function invoke<C extends CommandName>(command: C, ...[args, options]: InvokeParams<C>): Promise<CommandResult<C>> {
  const sent = args as Record<string, unknown> | undefined;
  const reply = await (options?.raw ? rawInvoke<CommandResult<C>>(command, sent) : invokeCommand<CommandResult<C>>(command, sent));
  const refresh = refreshStale(staleAfter(command, args));
  if (options?.refreshed) await refresh;
  return reply;
}

// What a change of sessions moves: their lists and pages, the patients' timelines, counts and
// billing summaries, and the activity figures.
const sessionFigures = [queryKeys.sessions.all, queryKeys.patients.all, queryKeys.patientBilling.all, queryKeys.activity.all];
// A session whose slot may have moved also changes the agenda's overlaps with external events.
const sessionSlot = [...sessionFigures, queryKeys.calendarConflicts.all];
// An invoice run also spends invoice numbers and leaves invoices to deposit on the portal.
const invoiceRun = [...sessionFigures, queryKeys.invoices.all, queryKeys.patientPortal.all, queryKeys.settings.invoiceNumbering];

// The entries one session's note shows in: the session's page, whatever its id's spelling, and the
// timeline of the patient whose session it is (the only list that carries the note's text).
const noteViews = (sessionId: number): Stale[] => [
  { queryKey: queryKeys.sessions.details, predicate: (query: Query) => String(query.queryKey[2]) === String(sessionId) },
  { queryKey: queryKeys.patients.timelines, predicate: (query: Query) => holdsSession(query.state.data, sessionId) },
];
const holdsSession = (rows: unknown, sessionId: number) =>
  Array.isArray(rows) && rows.some((row: { session_id?: unknown }) => String(row?.session_id) === String(sessionId));

// What a command's success leaves stale: fixed query-key prefixes, or, where the arguments say
// which records changed, the entries that show those.
type Refresh<C extends CommandName> = readonly Stale[] | ((args: CommandArgs<C>) => readonly Stale[]);

// The cached data each mutating command changes, refreshed by `invoke` once it succeeds, so a
// screen never lists them itself. An empty list: the command changes nothing the page caches, or
// replaces the open vault, whose lock clears the whole cache.
export const invalidates: { [C in CommandName]?: Refresh<C> } = {
  // Application
  mark_onboarding_complete: [queryKeys.onboarding.status],
  set_app_locale: [],
  set_app_setting: [queryKeys.settings.agendaDisplay],
  set_telemetry_consent: [],

  // Vault
  change_master_password: [],
  disable_biometric_unlock: [queryKeys.security.biometricStatus],
  enable_biometric_unlock: [queryKeys.security.biometricStatus],
  generate_recovery_code: [queryKeys.security.recoveryStatus],
  lock_database: [],
  regenerate_recovery_code: [queryKeys.security.recoveryStatus],
  reset_database: [],
  reset_password_after_recovery: [queryKeys.security.recoveryStatus],
  save_master_password: [],
  unlock_database: [],
  unlock_with_biometric: [],
  unlock_with_recovery_code: [],

  // Sessions and clinical concepts
  bulk_update_sessions_modality: sessionFigures,
  bulk_update_sessions_tariff: sessionFigures,
  create_session: sessionSlot,
  delete_session: sessionSlot,
  reset_session_billing: invoiceRun,
  reset_sessions_billing: invoiceRun,
  update_session: sessionSlot,
  // The concepts a note mentions are indexed afterwards, and written by their own commands.
  update_session_note: ({ input }) => noteViews(input.session_id),
  update_sessions_payment_status: sessionFigures,
  create_concept_mention: [queryKeys.concepts.all],
  delete_concept_mention: [queryKeys.concepts.all],
  upsert_concept: [queryKeys.concepts.all],
  upsert_concept_and_mentions: [queryKeys.concepts.all],

  // Tariffs and payment methods
  apply_tariff_amount_to_sessions: [queryKeys.tariffs.all, ...sessionFigures],
  create_tariff: [queryKeys.tariffs.all],
  delete_tariff: [queryKeys.tariffs.all],
  set_payment_methods: [queryKeys.settings.paymentMethods],
  update_tariff: [queryKeys.tariffs.all],

  // Invoice settings and numbering
  save_practitioner_identity: [queryKeys.settings.practitionerIdentity()],
  set_invoice_numbering: [queryKeys.settings.invoiceNumbering],
  update_invoice_settings: [queryKeys.settings.invoice()],

  // Invoices and their e-mail
  cleanup_orphan_invoices: [queryKeys.invoices.all],
  // A send marks its sessions sent; the job's own sends (and the invoices it issues first) land
  // while it runs, and the e-mail queue refreshes these as each delivery is reported.
  enqueue_send_invoice_email: sessionFigures,
  generate_invoices: invoiceRun,
  save_invoice_pdf: invoiceRun,
  send_invoice_email: sessionFigures,
  send_patient_email: [],

  // Account
  complete_auth_with_callback_url: [queryKeys.settings.profile()],
  complete_auth_with_code: [queryKeys.settings.profile()],
  login_with_password: [queryKeys.settings.profile()],
  reset_device_identity: [],

  // Patient portal
  regenerate_portal_magic_link: [queryKeys.patientPortal.all],
  upload_portal_invoice: [queryKeys.patientPortal.all, ...sessionFigures],
  upload_portal_invoices_bulk: [queryKeys.patientPortal.all, ...sessionFigures],

  // Backup and restore
  create_local_backup: [queryKeys.backup.localBackups, queryKeys.backup.status],
  create_remote_backup: [queryKeys.backup.remoteSnapshots, queryKeys.backup.status],
  delete_local_backup: [queryKeys.backup.localBackups, queryKeys.backup.status],
  restore_from_cloud_onboarding: [],
  restore_local_backup: [],
  restore_remote_backup: [],
  set_backup_config: [queryKeys.backup.config, queryKeys.backup.status],

  // Calendar sync and export: a finished pull refreshes the external events and their overlaps.
  ignore_calendar_conflict: [queryKeys.calendarConflicts.all],
  set_calendar_export_enabled: [],
  trigger_calendar_export_now: [],
  trigger_calendar_sync: [queryKeys.externalCalendarEvents.all, queryKeys.calendarConflicts.all],

  // Imports
  doctolib_import_csv: [...sessionSlot, queryKeys.tariffs.all],
  transaction_import_csv: [...sessionFigures, queryKeys.tariffs.all],

  // Patients and their portal space
  create_patient: [queryKeys.patients.all, queryKeys.activity.all],
  update_patient: [queryKeys.patients.all, queryKeys.activity.all],
  delete_patient: [queryKeys.patients.all, queryKeys.activity.all],
  activate_patient_portal: [queryKeys.patientPortal.all, queryKeys.patients.all],
  push_portal_appointments: [queryKeys.patientPortal.all, queryKeys.patients.all],
};

// What `command` leaves stale once it succeeded with `args`.
export function staleAfter<C extends CommandName>(command: C, args: CommandArgs<C> | undefined): readonly Stale[] {
  const entry = invalidates[command] as Refresh<C> | undefined;
  if (typeof entry !== "function") return entry ?? [];
  return args === undefined ? [] : entry(args);
}

// A queued job's writes land after its command answered; whoever follows the job refreshes them as
// it learns of them.
export function refreshJobWrites(command: CommandName): Promise<void> {
  return refreshStale(staleAfter(command, undefined));
}
