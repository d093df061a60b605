import { parseDate } from "../../../components/format";
import { sessionsApi } from "../../../ipc/groups";

export interface PagePatient {
  id: number;
  first_name: string;
  last_name: string;
  preferred_first_name?: string | null;
  email?: string | null;
  phone?: string | null;
  birth_date?: string | null;
  mutuelle_sessions?: number | null;
  default_tariff_id?: number | null;
}

export interface TimelineItem {
  session_id: number;
  date_start: string;
  session_type: string;
  status?: string | null;
  note_snippet?: string | null;
  note_full?: string | null;
  modality: string;
  payment_status: string;
  duration_min: number;
}

export interface BillingSummary {
  revenue_total?: number;
  unpaid_amount?: number;
  sessions_to_bill?: number;
  mutuelle_remaining?: number | null;
}

export interface SessionListItem {
  session_id: number;
  date_start: string;
  billing_status?: string | null;
  email_status?: string | null;
  email_sent_at?: string | null;
  invoice_number?: string | null;
  invoice_file_path?: string | null;
  tariff_amount_minor?: number | null;
  billed_amount_minor?: number | null;
  currency?: string | null;
}

export interface SessionListResult {
  items: SessionListItem[];
  total: number;
  page: number;
  page_size: number;
}

export const firstName = (p: PagePatient) => (p.preferred_first_name?.trim() ? p.preferred_first_name : p.first_name);
export const displayName = (p: PagePatient) => `${firstName(p)} ${p.last_name}`.trim();

export const isPending = (s: SessionListItem) => !s.billing_status || s.billing_status === "pending";

const DAY_MS = 24 * 60 * 60 * 1000;

// Timeline is newest first: the average gap between the oldest and the newest start.
export function frequencyDays(timeline: readonly TimelineItem[]): number | null {
  if (timeline.length < 2) return null;
  const newest = parseDate(timeline[0].date_start);
  const oldest = parseDate(timeline[timeline.length - 1].date_start);
  if (!newest || !oldest || newest.getTime() <= oldest.getTime()) return null;
  const days = (newest.getTime() - oldest.getTime()) / DAY_MS / (timeline.length - 1);
  return Math.floor(days + 0.5);
}

export const sessionListQuery = (patientId: number, page: number, pageSize: number) => ({
  page,
  pageSize,
  sortBy: "date",
  sortOrder: "desc",
  filters: {},
  fixedPatientId: patientId,
});

// The listed page stops at the backend's page cap, so billing "everything pending" walks every page
// of the patient's sessions instead of trusting what is on screen.
export const PENDING_PAGE_SIZE = 100;
export async function collectPendingSessionIds(patientId: number): Promise<number[]> {
  const ids = new Set<number>();
  let seen = 0;
  for (let page = 1; ; page++) {
    const result = await sessionsApi.list<SessionListResult>(sessionListQuery(patientId, page, PENDING_PAGE_SIZE));
    const items = result?.items ?? [];
    for (const s of items) if (isPending(s)) ids.add(s.session_id);
    seen += items.length;
    if (items.length === 0 || seen >= (result?.total ?? 0)) break;
  }
  return [...ids];
}
