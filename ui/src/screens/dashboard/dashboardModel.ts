import { personInitials } from "../../components/personName";
import type { DashboardStats, InvoiceSettings, PractitionerIdentityView, TariffItem } from "../../ipc/records";

export const EMPTY_STATS: DashboardStats = {
  total_patients: 0,
  sessions_this_week: 0,
  unpaid_sessions: 0,
  indexing_ready: false,
  embeddings_ready: false,
};

export type ChecklistKey = "tariff" | "identity" | "smtp";
export interface ChecklistItem {
  key: ChecklistKey;
  tab: "tariffs" | "billing" | "smtp";
  done: boolean;
}

const filled = (value: unknown) => typeof value === "string" && value.trim() !== "";

// The invoicing set-up still to do; a failed settings or identity read counts as empty fields. The
// billing identity is done once the invoice has a name and every number and address it needs.
export function billingChecklist(
  tariffs: readonly TariffItem[],
  settings: Partial<InvoiceSettings> | null | undefined,
  identity: Pick<PractitionerIdentityView, "complete"> | null | undefined,
): ChecklistItem[] {
  const s: Partial<InvoiceSettings> = settings ?? {};
  return [
    { key: "tariff", tab: "tariffs", done: tariffs.some((t) => t.is_active && !t.is_cancellation) },
    { key: "identity", tab: "billing", done: filled(s.display_name) && identity?.complete === true },
    { key: "smtp", tab: "smtp", done: filled(s.smtp_host) && filled(s.smtp_username) && filled(s.smtp_from_email) },
  ];
}

export const greetingName = (first?: string | null, last?: string | null) =>
  [first, last].filter((part): part is string => typeof part === "string" && part.trim() !== "").map((p) => p.trim()).join(" ");

export const recentInitials = (first: string | null | undefined, last: string | null | undefined) => personInitials({ first_name: first, last_name: last });

// Today as the local calendar date, "YYYY-MM-DD".
export function localDateText(date: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// A count as a plain decimal integer, without grouping; absent counts are 0.
export const countText = (value: number | null | undefined) => String(typeof value === "number" && Number.isFinite(value) ? value : 0);
