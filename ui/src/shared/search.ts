// Search parameters of the routes, read leniently: anything unexpected takes its default.
type Raw = Record<string, unknown>;
const text = (v: unknown) => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

export interface SessionListSearch {
  modality: string;
  status: string;
  paymentStatus: string;
  billingStatus: string;
  emailStatus: string;
  dateFrom: string;
  dateTo: string;
  search: string;
  hasMutuelle: "yes" | "no" | "";
  hasRemainingMutuelleSlots: "yes" | "";
  sortBy: "patient" | "date";
  sortOrder: "asc" | "desc";
  page: number;
}

export interface SessionsSearch extends SessionListSearch {
  action?: "create" | "import";
  patientId?: string;
}

export function sessionListSearch(raw: Raw): SessionListSearch {
  const page = Number(raw.page);
  const mutuelle = text(raw.hasMutuelle);
  return {
    modality: text(raw.modality),
    status: text(raw.status),
    paymentStatus: text(raw.paymentStatus),
    billingStatus: text(raw.billingStatus),
    emailStatus: text(raw.emailStatus),
    dateFrom: text(raw.dateFrom),
    dateTo: text(raw.dateTo),
    search: text(raw.search),
    hasMutuelle: mutuelle === "yes" || mutuelle === "no" ? mutuelle : "",
    hasRemainingMutuelleSlots: text(raw.hasRemainingMutuelleSlots) === "yes" ? "yes" : "",
    sortBy: raw.sortBy === "patient" ? "patient" : "date",
    sortOrder: raw.sortOrder === "asc" ? "asc" : "desc",
    page: Number.isInteger(page) && page > 0 ? page : 1,
  };
}

// The billing-tracking page opens on the sessions to bill, paid or not: those held up to today
// (one still to come is never billed). Once the end date is in the address (even emptied) it stays
// as chosen.
export function billingTrackingSearch(raw: Raw, today: Date = new Date()): SessionListSearch {
  const pad = (n: number) => String(n).padStart(2, "0");
  const day = `${today.getFullYear()}-${pad(today.getMonth() + 1)}-${pad(today.getDate())}`;
  return sessionListSearch("dateTo" in raw ? raw : { ...raw, dateTo: day });
}

export function sessionsSearch(raw: Raw): SessionsSearch {
  const out: SessionsSearch = sessionListSearch(raw);
  if (raw.action === "create" || raw.action === "import") out.action = raw.action;
  const patientId = text(raw.patientId);
  if (patientId) out.patientId = patientId;
  return out;
}

export const SETTINGS_TABS = ["general", "security", "privacy", "billing", "smtp", "email_templates", "tariffs", "backup"] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

export function settingsSearch(raw: Raw): { tab?: SettingsTab } {
  return (SETTINGS_TABS as readonly unknown[]).includes(raw.tab) ? { tab: raw.tab as SettingsTab } : {};
}

export interface AgendaSearchParams {
  view: "day" | "week" | "month";
  showCancelled: boolean;
  date?: string; // "YYYY-MM-DD", the shown day; today when absent
}

export function agendaSearch(raw: Raw): AgendaSearchParams {
  const out: AgendaSearchParams = {
    view: raw.view === "day" || raw.view === "month" ? raw.view : "week",
    showCancelled: raw.showCancelled === true || raw.showCancelled === "true",
  };
  if (typeof raw.date === "string" && /^\d{4}-\d{2}-\d{2}$/.test(raw.date)) out.date = raw.date;
  return out;
}

export function notesSearch(raw: Raw): { sessionId?: string } {
  const id = text(raw.sessionId);
  return id ? { sessionId: id } : {};
}
