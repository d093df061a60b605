import { parseNumericId } from "./ids";
import { invokeCommand } from "./invoke";

// One object per group of screens; every operation is one call of invokeCommand.
type Args = Record<string, unknown>;
type Id = string | number;
const call = <T = unknown>(command: string, args?: Args) => invokeCommand<T>(command, args);
const ids = (values: readonly Id[]) => values.map(parseNumericId);

export const updaterApi = {
  isAutoUpdateEnabled: () => call<boolean>("auto_update_enabled"),
};

export const supportApi = {
  openSupportPage: (locale: string) => call("open_support_page", { locale }),
};

export const onboardingApi = {
  getStatus: <T = unknown>() => call<T>("get_onboarding_status"),
  markComplete: () => call("mark_onboarding_complete"),
};

export const settingsApi = {
  getProfile: <T = unknown>() => call<T>("get_practitioner_profile", {}),
  getInvoiceSettings: <T = unknown>() => call<T>("get_invoice_settings", {}),
  updateInvoiceSettings: (settings: unknown) => call("update_invoice_settings", { settings }),
  previewInvoice: () => call("preview_invoice", {}),
  setLocale: (locale: string) => call("set_app_locale", { locale }),
  testSmtpConnection: () => call("test_smtp_connection", {}),
  getAppSetting: <T = unknown>(key: string) => call<T>("get_app_setting", { key }),
  setAppSetting: (key: string, value: unknown) => call("set_app_setting", { key, value }),
  getPaymentMethods: <T = unknown>() => call<T>("get_payment_methods", {}),
  setPaymentMethods: (methods: unknown) => call("set_payment_methods", { methods }),
  getInvoiceNumbering: <T = unknown>() => call<T>("get_invoice_numbering", {}),
  setInvoiceNumbering: (settings: unknown) => call("set_invoice_numbering", { settings }),
  detectInvoiceNumberDuplicates: <T = unknown>() => call<T>("detect_invoice_number_duplicates", {}),
};

export const recoveryApi = {
  getRecoveryStatus: <T = unknown>() => call<T>("get_recovery_status"),
  generateRecoveryCode: <T = unknown>(currentPassword: string) => call<T>("generate_recovery_code", { currentPassword }),
  regenerateRecoveryCode: <T = unknown>(currentPassword: string) =>
    call<T>("regenerate_recovery_code", { currentPassword }),
  unlockWithRecoveryCode: (recoveryCode: string) => call("unlock_with_recovery_code", { recoveryCode }),
  resetPasswordAfterRecovery: (newPassword: string) => call("reset_password_after_recovery", { newPassword }),
  lockDatabase: () => call("lock_database"),
};

export const biometricApi = {
  status: <T = unknown>() => call<T>("biometric_availability"),
  enable: (currentPassword: string) => call("enable_biometric_unlock", { currentPassword }),
  unlock: () => call("unlock_with_biometric"),
  disable: () => call("disable_biometric_unlock"),
};

export const patientsApi = {
  getAll: <T = unknown>() => call<T>("get_all_patients"),
  search: <T = unknown>(query: string) => call<T>("search_patients", { query }),
  get: <T = unknown>(id: Id) => call<T>("get_patient", { id: parseNumericId(id) }),
  create: <T = unknown>(input: unknown) => call<T>("create_patient", { input }),
  update: <T = unknown>(id: Id, fields: Args) => call<T>("update_patient", { input: { ...fields, id: parseNumericId(id) } }),
  delete: (id: Id) => call("delete_patient", { id: parseNumericId(id) }),
  getTimeline: <T = unknown>(patientId: Id) =>
    call<T>("get_patient_session_timeline", { patientId: parseNumericId(patientId) }),
  getBillingSummary: <T = unknown>(patientId: Id) =>
    call<T>("get_patient_billing_summary", { patientId: parseNumericId(patientId) }),
  getWithRemainingMutuelle: <T = unknown>() => call<T>("get_patients_with_remaining_mutuelle"),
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
  hasMutuelle?: boolean | string | null;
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

export function buildSessionListQuery(state: SessionListState): Record<string, unknown> {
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
  list: <T = unknown>(state: SessionListState) => call<T>("list_sessions", { query: buildSessionListQuery(state) }),
  get: <T = unknown>(id: Id) => call<T>("get_session", { id: parseNumericId(id) }),
  create: <T = unknown>(input: unknown) => call<T>("create_session", { input }),
  update: <T = unknown>(input: unknown) => call<T>("update_session", { input }),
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
  updateSessionNote: (sessionId: Id, contentRaw: string) =>
    call("update_session_note", { input: { session_id: parseNumericId(sessionId), content_raw: contentRaw } }),
  getUpdateTimeline: <T = unknown>(sessionId: Id) =>
    call<T>("get_session_update_timeline", { sessionId: parseNumericId(sessionId) }),
  resetBilling: (sessionId: Id) => call("reset_session_billing", { sessionId: parseNumericId(sessionId) }),
};

export const conceptsApi = {
  listPatientConcepts: <T = unknown>(patientId: number) => call<T>("list_patient_concepts", { patientId }),
  getMentions: <T = unknown>(patientId: number, conceptId: number, limit = 50) =>
    call<T>("get_concept_mentions", { patientId, conceptId, limit }),
};

export const tariffsApi = {
  list: <T = unknown>() => call<T>("list_tariffs"),
  listDetailed: <T = unknown>() => call<T>("list_tariffs"),
  create: <T = unknown>(input: unknown) => call<T>("create_tariff", { input }),
  update: <T = unknown>(input: unknown) => call<T>("update_tariff", { input }),
  delete: (id: number) => call("delete_tariff", { id }),
  getPriceHistory: <T = unknown>(tariffId: number) => call<T>("list_tariff_price_history", { tariffId }),
  countAffectedSessions: <T = unknown>(tariffId: number) => call<T>("count_unpaid_unbilled_sessions", { tariffId }),
  applyAmountToSessions: (tariffId: number, amount: number) =>
    call("apply_tariff_amount_to_sessions", { tariffId, amount }),
};

export const dashboardApi = {
  getStats: <T = unknown>() => call<T>("get_dashboard_stats"),
  getRecentPatients: <T = unknown>(limit: number) => call<T>("get_recent_patients", { limit }),
};

interface DateRange {
  dateFrom: string;
  dateTo: string;
}

export const activityApi = {
  getNoShowStats: <T = unknown>() => call<T>("get_no_show_stats", {}),
  getSessionModalityStats: <T = unknown>(range: DateRange) =>
    call<T>("get_session_modality_stats", { dateFrom: range.dateFrom, dateTo: range.dateTo }),
  getSessionStatusStats: <T = unknown>(range: DateRange) =>
    call<T>("get_session_status_stats", { dateFrom: range.dateFrom, dateTo: range.dateTo }),
  getFinancialSummary: <T = unknown>(params: Args) => call<T>("get_financial_summary", { ...params }),
  getRevenueBuckets: <T = unknown>(params: Args) => call<T>("get_revenue_buckets", { ...params }),
  getRevenueByTariff: <T = unknown>(params: Args) => call<T>("get_revenue_by_tariff", { ...params }),
  getPatientEngagement: <T = unknown>(params: Args) => call<T>("get_patient_engagement", { ...params }),
  getTherapyDurationStats: <T = unknown>(params: Args) => call<T>("get_therapy_duration_stats", { ...params }),
  getPatientFlow: <T = unknown>(params: Args) => call<T>("get_patient_flow", { ...params }),
  getLatestActivityDate: <T = unknown>() => call<T>("get_latest_activity_date"),
};

export const invoicesApi = {
  generate: <T = unknown>(sessionIds: readonly number[], mode = "final") => call<T>("generate_invoices", { sessionIds, mode }),
  prepareData: <T = unknown>(sessionIds: readonly number[], mode = "final") =>
    call<T>("prepare_invoice_data", { sessionIds, mode }),
  preparePreviewData: <T = unknown>() => call<T>("prepare_preview_invoice_data", {}),
  savePdf: <T = unknown>(args: Args) => call<T>("save_invoice_pdf", args),
  readWindowsFont: <T = unknown>(name: string) => call<T>("read_windows_font", { name }),
  readBundledInvoiceFont: <T = unknown>(bold: boolean) => call<T>("read_bundled_invoice_font", { bold }),
  openFile: (sessionId: Id) => call("open_invoice_file", { sessionId: parseNumericId(sessionId) }),
  openFilePath: (filePath: string) => call("open_file_path", { filePath }),
  cleanupOrphanInvoices: <T = unknown>() => call<T>("cleanup_orphan_invoices", {}),
  analyzePlan: <T = unknown>(sessionIds: readonly number[]) => call<T>("analyze_email_send_plan", { sessionIds }),
  previewPatient: <T = unknown>(args: Args) => call<T>("preview_email_send_for_patient", args),
  enqueueEmailBatch: <T = unknown>(args: Args) => call<T>("enqueue_send_invoice_email", args),
  sendEmail: <T = unknown>(sessionId: Id, fields: Args = {}) =>
    call<T>("send_invoice_email", { ...fields, sessionId: parseNumericId(sessionId) }),
  getEmailTimeline: <T = unknown>(sessionId: Id) =>
    call<T>("get_session_email_timeline", { sessionId: parseNumericId(sessionId) }),
};

export const portalApi = {
  activatePatient: <T = unknown>(patientId: number) => call<T>("activate_patient_portal", { patientId }),
  pushAppointments: <T = unknown>(portalPatientId: string, patientId: number) =>
    call<T>("push_portal_appointments", { portalPatientId, patientId }),
  uploadInvoice: <T = unknown>(args: {
    patientId: number;
    pdfPath: string;
    invoiceRef: string;
    amountMinor: number;
    currency: string;
    sessionDate: string;
  }) =>
    call<T>("upload_portal_invoice", {
      patientId: args.patientId,
      pdfPath: args.pdfPath,
      invoiceRef: args.invoiceRef,
      amountMinor: args.amountMinor,
      currency: args.currency,
      sessionDate: args.sessionDate,
    }),
  previewDeposit: <T = unknown>(sessionIds: readonly number[]) => call<T>("preview_portal_deposit", { sessionIds }),
  listUndepositedSessions: <T = unknown>(patientId: number) =>
    call<T>("list_undeposited_portal_sessions", { patientId }),
  uploadInvoicesBulk: <T = unknown>(sessionIds: readonly number[]) =>
    call<T>("upload_portal_invoices_bulk", { sessionIds }),
  regenerateMagicLink: <T = unknown>(portalPatientId: string) =>
    call<T>("regenerate_portal_magic_link", { portalPatientId }),
  hasPortalSpace: <T = unknown>(patientId: number) => call<T>("patient_has_portal_space", { patientId }),
};

export const restoreApi = {
  listRecoverableBackups: <T = unknown>() => call<T>("list_recoverable_backups"),
  restoreFromCloud: (snapshotId: string, password: string) =>
    call("restore_from_cloud_onboarding", { snapshotId, password }),
};

export const backupApi = {
  getStatus: <T = unknown>() => call<T>("get_backup_status"),
  getConfig: <T = unknown>() => call<T>("get_backup_config"),
  setBackupConfig: (config: { autoEnabled: boolean; intervalHours: number; cloudAutoEnabled: boolean }) =>
    call("set_backup_config", {
      autoEnabled: config.autoEnabled,
      intervalHours: config.intervalHours,
      cloudAutoEnabled: config.cloudAutoEnabled,
    }),
  listLocalBackups: <T = unknown>() => call<T>("list_local_backups"),
  revealBackup: (id: string) => call("reveal_backup", { id }),
  deleteLocalBackup: (id: string) => call("delete_local_backup", { id }),
  createLocalBackup: <T = unknown>(destDir: string | null) => call<T>("create_local_backup", { destDir }),
  restoreLocalBackup: (filePath: string, password: string) => call("restore_local_backup", { filePath, password }),
  createRemoteBackup: <T = unknown>() => call<T>("create_remote_backup"),
  listRemoteBackups: <T = unknown>() => call<T>("list_remote_backups"),
  restoreRemoteBackup: (snapshotId: string, password: string) =>
    call("restore_remote_backup", { snapshotId, password }),
};

export const calendarApi = {
  listExternalCalendarEvents: <T = unknown>(from: string, to: string) =>
    call<T>("list_external_calendar_events", { from, to }),
  triggerSync: () => call("trigger_calendar_sync"),
  checkConflictsForSlot: <T = unknown>(dateStart: string, durationMin: number) =>
    call<T>("check_calendar_conflicts_for_slot", { dateStart, durationMin }),
  listCalendarConflicts: <T = unknown>(ignored: boolean) => call<T>("list_calendar_conflicts", { ignored }),
  ignoreCalendarConflict: (sessionId: number, externalEventId: string, ignored: boolean) =>
    call("ignore_calendar_conflict", { sessionId, externalEventId, ignored }),
};

export const calendarExportApi = {
  getStatus: <T = unknown>() => call<T>("get_calendar_export_status"),
  setEnabled: (enabled: boolean) => call("set_calendar_export_enabled", { enabled }),
  triggerNow: () => call("trigger_calendar_export_now"),
};

export const bankImportApi = {
  scan: <T = unknown>(csvContent: string) => call<T>("transaction_scan_csv", { input: { csv_content: csvContent } }),
  import: <T = unknown>(csvContent: string, resolutions: unknown) =>
    call<T>("transaction_import_csv", { input: { csv_content: csvContent, resolutions } }),
};

export const doctolibImportApi = {
  scan: <T = unknown>(csvContent: string) => call<T>("doctolib_scan_csv", { input: { csv_content: csvContent } }),
  import: <T = unknown>(input: unknown) => call<T>("doctolib_import_csv", { input }),
  listMergeEvents: <T = unknown>(patientId: number) => call<T>("list_patient_merge_events", { patientId }),
};

export const searchApi = {
  global: <T = unknown>(query: string) => call<T>("search_global", { query }),
};

export const billingSettingsApi = {
  pickOutputFolder: <T = unknown>() => call<T>("pick_output_folder", {}),
};
