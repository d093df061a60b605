import { invoke as call, type CommandArgs, type FallbackFontScript, type InvoiceMode, type InvokeOptions, type RepricingScope } from "./commands";
import { idText, parseNumericId } from "./ids";
import type {
  CreatePatientInput,
  CreateSessionInput,
  CreateTariffInput,
  DoctolibImportInput,
  InvoiceNumberingSettings,
  InvoiceSettings,
  PractitionerIdentity,
  SessionListQuery,
  TransactionResolutionInput,
  UpdatePatientInput,
  UpdateSessionInput,
  UpdateTariffInput,
} from "./records";

// One object per group of screens; every operation is one typed command call (commands.ts).
type Id = string | number;
const ids = (values: readonly Id[]) => values.map(parseNumericId);

export const updaterApi = {
  isAutoUpdateEnabled: () => call("auto_update_enabled"),
};

export const supportApi = {
  openSupportPage: (locale: string) => call("open_support_page", { locale }),
};

export const accountApi = {
  getSession: () => call("get_account_session"),
  getProfile: () => call("get_practitioner_profile"),
  loginWithPassword: (email: string, password: string) => call("login_with_password", { email, password }),
  triggerAuthFlow: () => call("trigger_auth_flow"),
  completeWithCallbackUrl: (url: string) => call("complete_auth_with_callback_url", { url }),
  openRegistration: () => call("open_registration_window"),
  openForgotPassword: () => call("open_forgot_password_window"),
};

export const onboardingApi = {
  getStatus: () => call("get_onboarding_status"),
  markComplete: () => call("mark_onboarding_complete"),
};

export const settingsApi = {
  getProfile: () => call("get_practitioner_profile", {}),
  getInvoiceSettings: () => call("get_invoice_settings", {}),
  updateInvoiceSettings: (settings: InvoiceSettings) => call("update_invoice_settings", { settings }),
  previewInvoice: () => call("preview_invoice", {}),
  setLocale: (locale: string) => call("set_app_locale", { locale }),
  // The account as typed is tested; without it, the stored one.
  testSmtpConnection: (settings?: InvoiceSettings) => call("test_smtp_connection", settings ? { settings } : {}),
  getAppSetting: (key: string) => call("get_app_setting", { key }),
  setAppSetting: (key: string, value: unknown) => call("set_app_setting", { key, value }),
  getPaymentMethods: () => call("get_payment_methods", {}),
  setPaymentMethods: (methods: unknown) => call("set_payment_methods", { methods }),
  getInvoiceNumbering: () => call("get_invoice_numbering", {}),
  setInvoiceNumbering: (settings: InvoiceNumberingSettings) => call("set_invoice_numbering", { settings }),
  detectInvoiceNumberDuplicates: () => call("detect_invoice_number_duplicates", {}),
};

export const recoveryApi = {
  getRecoveryStatus: () => call("get_recovery_status"),
  generateRecoveryCode: (currentPassword: string) => call("generate_recovery_code", { currentPassword }),
  regenerateRecoveryCode: (currentPassword: string) =>
    call("regenerate_recovery_code", { currentPassword }),
  unlockWithRecoveryCode: (recoveryCode: string) => call("unlock_with_recovery_code", { recoveryCode }),
  resetPasswordAfterRecovery: (newPassword: string) => call("reset_password_after_recovery", { newPassword }),
  lockDatabase: () => call("lock_database"),
};

export const biometricApi = {
  status: () => call("biometric_availability"),
  enable: (currentPassword: string) => call("enable_biometric_unlock", { currentPassword }),
  unlock: () => call("unlock_with_biometric"),
  disable: () => call("disable_biometric_unlock"),
};

export const patientsApi = {
  getAll: () => call("get_all_patients"),
  search: (query: string) => call("search_patients", { query }),
  get: (id: Id) => call("get_patient", { id: parseNumericId(id) }),
  create: (input: CreatePatientInput) => call("create_patient", { input }),
  update: (id: Id, fields: Omit<UpdatePatientInput, "id">) => call("update_patient", { input: { ...fields, id: parseNumericId(id) } }),
  delete: (id: Id) => call("delete_patient", { id: parseNumericId(id) }),
  getTimeline: (patientId: Id) =>
    call("get_patient_session_timeline", { patientId: parseNumericId(patientId) }),
  getBillingSummary: (patientId: Id) =>
    call("get_patient_billing_summary", { patientId: parseNumericId(patientId) }),
  getWithRemainingMutuelle: () => call("get_patients_with_remaining_mutuelle"),
  sendEmail: (patientId: Id, subject: string, body: string) =>
    call("send_patient_email", { patientId: parseNumericId(patientId), subject, body }),
};

export interface SessionListFilters {
  modality?: string | null;
  status?: string | null;
  paymentStatus?: string | null;
  emailStatus?: string | null;
  billingStatus?: string | null;
  dateFrom?: string | null;
  dateTo?: string | null;
  search?: string | null;
  hasMutuelle?: string | null;
  hasRemainingMutuelleSlots?: string | null;
}

export interface SessionListState {
  page: number;
  pageSize: number;
  sortBy: string;
  sortOrder: string;
  filters: SessionListFilters;
  fixedBillingStatus?: string | null;
  fixedPatientId?: Id | null;
}

const orNull = <T>(value: T | null | undefined | "") => (value === undefined || value === "" || value === null ? null : value);

export function buildSessionListQuery(state: SessionListState): SessionListQuery {
  const f = state.filters;
  const search = f.search?.trim();
  return {
    page: state.page,
    page_size: state.pageSize,
    sort_by: state.sortBy,
    sort_order: state.sortOrder,
    modality: orNull(f.modality),
    status: orNull(f.status),
    payment_status: orNull(f.paymentStatus),
    email_status: orNull(f.emailStatus),
    billing_status: orNull(state.fixedBillingStatus) ?? orNull(f.billingStatus),
    date_from: f.dateFrom ? `${f.dateFrom}T00:00:00.000Z` : null,
    date_to: f.dateTo ? `${f.dateTo}T23:59:59.999Z` : null,
    search: search ? search : null,
    has_mutuelle: orNull(f.hasMutuelle),
    has_remaining_mutuelle_slots: f.hasRemainingMutuelleSlots === "yes" ? true : null,
    patient_id:
      state.fixedPatientId === undefined || state.fixedPatientId === null ? null : parseNumericId(state.fixedPatientId),
  };
}

export const sessionsApi = {
  list: (state: SessionListState) => call("list_sessions", { query: buildSessionListQuery(state) }),
  // Every id the list's filters match, in its order: the all-filtered selection in one call.
  listIds: (state: Omit<SessionListState, "page" | "pageSize">) =>
    call("list_session_ids", { query: { ...buildSessionListQuery({ ...state, page: 1, pageSize: 1 }), page: null, page_size: null } }),
  // Every session whose local start date lies from `from` to `to` ("YYYY-MM-DD", both included).
  listInRange: (from: string, to: string) => call("list_sessions_in_range", { from, to }),
  get: (id: Id) => call("get_session", { id: parseNumericId(id) }),
  getProfile: (id: Id) => call("get_session_profile", { id: parseNumericId(id) }),
  create: (input: CreateSessionInput) => call("create_session", { input }),
  update: (input: UpdateSessionInput, options?: InvokeOptions) => call("update_session", { input }, options),
  delete: (id: Id) => call("delete_session", { id: parseNumericId(id) }),
  updatePaymentStatus: (sessionIds: readonly Id[], paymentStatus: string) =>
    call("update_sessions_payment_status", { sessionIds: ids(sessionIds), paymentStatus }),
  bulkUpdateTariff: (sessionIds: readonly Id[], tariffId: Id | null) =>
    call("bulk_update_sessions_tariff", {
      sessionIds: ids(sessionIds),
      tariffId: tariffId === null ? null : parseNumericId(tariffId),
    }),
  bulkUpdateModality: (sessionIds: readonly Id[], modality: string) =>
    call("bulk_update_sessions_modality", { sessionIds: ids(sessionIds), modality }),
  bulkResetBilling: (sessionIds: readonly Id[]) => call("reset_sessions_billing", { sessionIds: ids(sessionIds) }),
  updateSessionNote: (sessionId: Id, contentRaw: string, options?: InvokeOptions) =>
    call("update_session_note", { input: { session_id: parseNumericId(sessionId), content_raw: contentRaw } }, options),
  getUpdateTimeline: (sessionId: Id) =>
    call("get_session_update_timeline", { sessionId: parseNumericId(sessionId) }),
  resetBilling: (sessionId: Id) => call("reset_session_billing", { sessionId: parseNumericId(sessionId) }),
};

// The concept commands take their ids as decimal texts: a JSON number is refused before they run.
export const conceptsApi = {
  listPatientConcepts: (patientId: Id) => call("list_patient_concepts", { patientId: idText(patientId) }),
  getMentions: (patientId: Id, conceptId: Id, limit: number | null = 50) =>
    call("get_concept_mentions", { patientId: idText(patientId), conceptId: idText(conceptId), limit }),
};

export const tariffsApi = {
  list: () => call("list_tariffs"),
  listDetailed: () => call("list_tariffs"),
  create: (input: CreateTariffInput) => call("create_tariff", { input }),
  update: (input: UpdateTariffInput) => call("update_tariff", { input }),
  delete: (id: number) => call("delete_tariff", { id }),
  getPriceHistory: (tariffId: number) => call("list_tariff_price_history", { tariffId }),
  countAffectedSessions: (tariffId: number, scope: RepricingScope) => call("count_unpaid_unbilled_sessions", { tariffId, scope }),
  applyAmountToSessions: (tariffId: number, amount: number, scope: RepricingScope) =>
    call("apply_tariff_amount_to_sessions", { tariffId, amount, scope }),
};

export const dashboardApi = {
  getStats: () => call("get_dashboard_stats"),
  getRecentPatients: (limit: number) => call("get_recent_patients", { limit }),
};

interface DateRange {
  dateFrom: string;
  dateTo: string;
}

export const activityApi = {
  getNoShowStats: () => call("get_no_show_stats", {}),
  getSessionModalityStats: (range: DateRange) =>
    call("get_session_modality_stats", { dateFrom: range.dateFrom, dateTo: range.dateTo }),
  getSessionStatusStats: (range: DateRange) =>
    call("get_session_status_stats", { dateFrom: range.dateFrom, dateTo: range.dateTo }),
  getFinancialSummary: (params: CommandArgs<"get_financial_summary">) => call("get_financial_summary", { ...params }),
  getRevenueBuckets: (params: CommandArgs<"get_revenue_buckets">) => call("get_revenue_buckets", { ...params }),
  getRevenueByTariff: (params: CommandArgs<"get_revenue_by_tariff">) => call("get_revenue_by_tariff", { ...params }),
  getPatientEngagement: (params: CommandArgs<"get_patient_engagement">) => call("get_patient_engagement", { ...params }),
  getTherapyDurationStats: (params: CommandArgs<"get_therapy_duration_stats">) => call("get_therapy_duration_stats", { ...params }),
  getPatientFlow: (params: CommandArgs<"get_patient_flow">) => call("get_patient_flow", { ...params }),
  getLatestActivityDate: () => call("get_latest_activity_date"),
};

export const invoicesApi = {
  generate: (sessionIds: readonly number[], mode: InvoiceMode = "final") => call("generate_invoices", { sessionIds, mode }),
  prepareData: (sessionIds: readonly number[], mode: InvoiceMode = "final") =>
    call("prepare_invoice_data", { sessionIds, mode }),
  preparePreviewData: () => call("prepare_preview_invoice_data", {}),
  savePdf: (args: CommandArgs<"save_invoice_pdf">) => call("save_invoice_pdf", args),
  readWindowsFont: (name: string) => call("read_windows_font", { name }),
  readBundledInvoiceFont: (bold: boolean) => call("read_bundled_invoice_font", { bold }),
  readInvoiceFallbackFont: (script: FallbackFontScript, bold: boolean) => call("read_invoice_fallback_font", { script, bold }),
  openFile: (sessionId: Id) => call("open_invoice_file", { sessionId: parseNumericId(sessionId) }),
  openFilePath: (filePath: string) => call("open_file_path", { filePath }),
  cleanupOrphanInvoices: () => call("cleanup_orphan_invoices", {}),
  analyzePlan: (sessionIds: readonly number[]) => call("analyze_email_send_plan", { sessionIds }),
  previewPatient: (args: CommandArgs<"preview_email_send_for_patient">) => call("preview_email_send_for_patient", args),
  enqueueEmailBatch: (args: CommandArgs<"enqueue_send_invoice_email">) => call("enqueue_send_invoice_email", args),
  sendEmail: (sessionId: Id, fields: Omit<CommandArgs<"send_invoice_email">, "sessionId"> = {}) =>
    call("send_invoice_email", { ...fields, sessionId: parseNumericId(sessionId) }),
  getEmailTimeline: (sessionId: Id) =>
    call("get_session_email_timeline", { sessionId: parseNumericId(sessionId) }),
};

// The queue panel's two polls over the backend's registry of e-mail jobs.
export const emailJobsApi = {
  list: () => call("get_email_send_jobs", {}),
  summary: () => call("get_email_send_summary", {}),
};

export const portalApi = {
  activatePatient: (patientId: number) => call("activate_patient_portal", { patientId }),
  pushAppointments: (portalPatientId: string, patientId: number) =>
    call("push_portal_appointments", { portalPatientId, patientId }),
  uploadInvoice: (args: {
    patientId: number;
    pdfPath: string;
    invoiceRef: string;
    amountMinor: number;
    currency: string;
    sessionDate: string;
  }) =>
    call("upload_portal_invoice", {
      patientId: args.patientId,
      pdfPath: args.pdfPath,
      invoiceRef: args.invoiceRef,
      amountMinor: args.amountMinor,
      currency: args.currency,
      sessionDate: args.sessionDate,
    }),
  previewDeposit: (sessionIds: readonly number[]) => call("preview_portal_deposit", { sessionIds }),
  listUndepositedSessions: (patientId: number) =>
    call("list_undeposited_portal_sessions", { patientId }),
  uploadInvoicesBulk: (sessionIds: readonly number[]) =>
    call("upload_portal_invoices_bulk", { sessionIds }),
  regenerateMagicLink: (portalPatientId: string) =>
    call("regenerate_portal_magic_link", { portalPatientId }),
  hasPortalSpace: (patientId: number) => call("patient_has_portal_space", { patientId }),
};

export const restoreApi = {
  listRecoverableBackups: () => call("list_recoverable_backups"),
  restoreFromCloud: (snapshotId: string, password: string) =>
    call("restore_from_cloud_onboarding", { snapshotId, password }),
};

export const backupApi = {
  getStatus: () => call("get_backup_status"),
  getConfig: () => call("get_backup_config"),
  setBackupConfig: (config: { autoEnabled: boolean; intervalHours: number; cloudAutoEnabled: boolean }) =>
    call("set_backup_config", {
      autoEnabled: config.autoEnabled,
      intervalHours: config.intervalHours,
      cloudAutoEnabled: config.cloudAutoEnabled,
    }),
  listLocalBackups: () => call("list_local_backups"),
  revealBackup: (id: string) => call("reveal_backup", { id }),
  deleteLocalBackup: (id: string) => call("delete_local_backup", { id }),
  createLocalBackup: (destDir: string | null) => call("create_local_backup", { destDir }),
  checkBackupPassword: (filePath: string, password: string) => call("check_backup_password", { filePath, password }),
  restoreLocalBackup: (filePath: string, password: string) => call("restore_local_backup", { filePath, password }),
  createRemoteBackup: () => call("create_remote_backup"),
  listRemoteBackups: () => call("list_remote_backups"),
  restoreRemoteBackup: (snapshotId: string, password: string) =>
    call("restore_remote_backup", { snapshotId, password }),
};

export const calendarApi = {
  listExternalCalendarEvents: (from: string, to: string) =>
    call("list_external_calendar_events", { from, to }),
  triggerSync: () => call("trigger_calendar_sync"),
  checkConflictsForSlot: (dateStart: string, durationMin: number) =>
    call("check_calendar_conflicts_for_slot", { dateStart, durationMin }),
  listCalendarConflicts: (ignored: boolean) => call("list_calendar_conflicts", { ignored }),
  ignoreCalendarConflict: (sessionId: number, externalEventId: string, ignored: boolean) =>
    call("ignore_calendar_conflict", { sessionId, externalEventId, ignored }),
};

export const calendarExportApi = {
  getStatus: () => call("get_calendar_export_status"),
  setEnabled: (enabled: boolean) => call("set_calendar_export_enabled", { enabled }),
  triggerNow: () => call("trigger_calendar_export_now"),
};

export const bankImportApi = {
  scan: (csvContent: string) => call("transaction_scan_csv", { input: { csv_content: csvContent } }),
  import: (csvContent: string, resolutions: TransactionResolutionInput[], createTariffs: boolean) =>
    call("transaction_import_csv", { input: { csv_content: csvContent, resolutions, create_tariffs: createTariffs } }),
};

export const doctolibImportApi = {
  scan: (csvContent: string) => call("doctolib_scan_csv", { input: { csv_content: csvContent } }),
  import: (input: DoctolibImportInput) => call("doctolib_import_csv", { input }),
  listMergeEvents: (patientId: number) => call("list_patient_merge_events", { patientId }),
};

export const searchApi = {
  global: (query: string) => call("search_global", { query }),
  capabilities: () => call("get_search_capabilities"),
};

export const billingSettingsApi = {
  pickOutputFolder: () => call("pick_output_folder", {}),
  getPractitionerIdentity: () => call("get_practitioner_identity", {}),
  savePractitionerIdentity: (identity: PractitionerIdentity) => call("save_practitioner_identity", { identity }),
};
