// Query-cache keys. Screens invalidate by prefix, through the `all` entries.
type Key = readonly unknown[];
const k = <T extends unknown[]>(...parts: T) => parts as Readonly<T>;

export const queryKeys = {
  sessions: {
    all: k("sessions"),
    list: (
      filters: unknown,
      sortBy: unknown,
      sortOrder: unknown,
      page: unknown,
      fixedBillingStatus?: unknown,
      fixedPatientId?: unknown,
    ): Key => k("sessions", "list", filters, sortBy, sortOrder, page, fixedBillingStatus ?? null, fixedPatientId ?? null),
    details: k("sessions", "detail"),
    detail: (id: unknown): Key => k("sessions", "detail", id),
    agenda: (from: unknown, to: unknown): Key => k("sessions", "agenda", from, to),
  },
  invoices: { all: k("invoices") },
  patients: {
    all: k("patients"),
    list: (search?: string | null): Key => k("patients", "list", search || ""),
    detail: (id: unknown): Key => k("patients", "detail", id),
    timelines: k("patients", "timeline"),
    timeline: (id: unknown): Key => k("patients", "timeline", id),
    withRemainingMutuelle: k("patients", "with-remaining-mutuelle"),
  },
  concepts: {
    all: k("concepts"),
    patient: (patientId: unknown): Key => k("concepts", "patient", patientId),
    mentions: (patientId: unknown, conceptId: unknown): Key => k("concepts", "mentions", patientId, conceptId),
  },
  patientBilling: {
    all: k("patient"),
    summary: (id: unknown): Key => k("patient", id, "billing", "summary"),
  },
  patientPortal: {
    all: k("patientPortal"),
    undeposited: (id: unknown): Key => k("patientPortal", "undeposited", id),
    space: (id: unknown): Key => k("patientPortal", "space", id),
  },
  settings: {
    all: k("settings"),
    profile: (): Key => k("settings", "profile"),
    invoice: (): Key => k("settings", "invoice"),
    practitionerIdentity: (): Key => k("settings", "practitioner-identity"),
    agendaDisplay: k("settings", "agenda-display"),
    paymentMethods: k("settings", "paymentMethods"),
    invoiceNumbering: k("settings", "invoice-numbering"),
  },
  tariffs: { all: k("tariffs") },
  activity: {
    all: k("activity"),
    financialSummary: (dateFrom: unknown, dateTo: unknown, comparisonFrom: unknown, comparisonTo: unknown): Key =>
      k("activity", "financial-summary", dateFrom, dateTo, comparisonFrom, comparisonTo),
    revenueBuckets: (
      dateFrom: unknown,
      dateTo: unknown,
      granularity: unknown,
      comparisonFrom: unknown,
      comparisonTo: unknown,
    ): Key => k("activity", "revenue-buckets", dateFrom, dateTo, granularity, comparisonFrom, comparisonTo),
    revenueByTariff: (from: unknown, to: unknown): Key => k("activity", "revenue-by-tariff", from, to),
    patientEngagement: (from: unknown, to: unknown): Key => k("activity", "patient-engagement", from, to),
    therapyDuration: (from: unknown, to: unknown): Key => k("activity", "therapy-duration", from, to),
    patientFlow: (from: unknown, to: unknown): Key => k("activity", "patient-flow", from, to),
    latestActivityDate: k("activity", "latest-activity-date"),
  },
  security: {
    recoveryStatus: k("recovery_status"),
    biometricStatus: k("biometric_status"),
  },
  backup: {
    status: k("backup", "status"),
    config: k("backup", "config"),
    localBackups: k("backup", "local"),
    remoteSnapshots: k("backup", "remote_snapshots"),
    recoverable: k("backup", "recoverable"),
  },
  onboarding: { status: k("onboarding", "status") },
  externalCalendarEvents: {
    all: k("external-calendar-events"),
    range: (from: unknown, to: unknown): Key => k("external-calendar-events", from, to),
  },
  calendarConflicts: {
    all: k("calendar-conflicts"),
    list: (ignored: unknown): Key => k("calendar-conflicts", ignored),
  },
} as const;
