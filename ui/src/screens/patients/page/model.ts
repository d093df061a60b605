import { parseDate } from "../../../components/format";
import { givenName, personName } from "../../../components/personName";
import { sessionsApi } from "../../../ipc/groups";
import type { Patient, PatientBillingSummary, PatientNames, PatientSessionTimelineItem, SessionListItem as SessionRow } from "../../../ipc/records";

export type TimelineItem = PatientSessionTimelineItem;
export type BillingSummary = PatientBillingSummary;

// The fields of a session row that the billing tab reads.
export type SessionListItem = Pick<
  SessionRow,
  | "session_id"
  | "date_start"
  | "billing_status"
  | "email_status"
  | "email_sent_at"
  | "invoice_number"
  | "invoice_file_path"
  | "tariff_amount_minor"
  | "billed_amount_minor"
  | "currency"
  | "patient_display_name"
  | "tariff_label"
  | "payment_status"
  | "status"
  | "email_attempt_started_at"
>;

export const firstName = (p: PatientNames) => givenName(p);
export const displayName = (p: PatientNames) => personName(p);

// The postal address as one line ("12 rue des Lilas, Bât. B, 75011 Paris"); empty when nothing was typed.
export function addressLine(p: Pick<Patient, "address_number" | "address_type" | "address_street" | "address_complement" | "address_postal_code" | "address_city">): string {
  const join = (parts: (string | null)[]) => parts.map((x) => x?.trim() ?? "").filter(Boolean).join(" ");
  return [join([p.address_number, p.address_type, p.address_street]), join([p.address_complement]), join([p.address_postal_code, p.address_city])]
    .filter(Boolean)
    .join(", ");
}

export const isPending = (s: Pick<SessionListItem, "billing_status">) => !s.billing_status || s.billing_status === "pending";

// The state a card shows: how far the invoice went and, once issued, whether the session is paid.
// Paid is the session's payment status whoever set it (the list, the billing prompt, the bank
// import), the field the figures above the cards add up. Transmitted is a billing status of "paid"
// (set by the e-mail and the portal) or an e-mail sent: an invoice issued again after its e-mail
// is back to "invoiced" but was sent all the same.
export type InvoiceState = "to_bill" | "invoiced" | "invoiced_paid" | "sent_unpaid" | "sent_paid";
export function invoiceState(s: Pick<SessionListItem, "billing_status" | "payment_status" | "email_status">): InvoiceState {
  const paid = s.payment_status === "paid";
  if (isPending(s)) return "to_bill";
  if (s.billing_status === "paid" || s.email_status === "sent") return paid ? "sent_paid" : "sent_unpaid";
  if (s.billing_status === "invoiced") return paid ? "invoiced_paid" : "invoiced";
  return "to_bill";
}

const DAY_MS = 24 * 60 * 60 * 1000;

// The session the notes open on: the last one held (started and completed), as the figures
// count it; else the last one started; a timeline of sessions still to come opens on the
// nearest. The timeline is newest first.
export function lastHeldSession(timeline: readonly TimelineItem[], now: Date = new Date()): TimelineItem | null {
  const started = timeline.filter((s) => {
    const start = parseDate(s.date_start);
    return start !== null && start.getTime() <= now.getTime();
  });
  return started.find((s) => s.status === "completed") ?? started[0] ?? timeline[timeline.length - 1] ?? null;
}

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
export async function collectPendingSessions(patientId: number): Promise<SessionListItem[]> {
  const found = new Map<number, SessionListItem>();
  let seen = 0;
  for (let page = 1; ; page++) {
    const result = await sessionsApi.list(sessionListQuery(patientId, page, PENDING_PAGE_SIZE));
    const items = result?.items ?? [];
    for (const s of items) if (isPending(s) && !found.has(s.session_id)) found.set(s.session_id, s);
    seen += items.length;
    if (items.length === 0 || seen >= (result?.total ?? 0)) break;
  }
  return [...found.values()];
}

export async function collectPendingSessionIds(patientId: number): Promise<number[]> {
  return (await collectPendingSessions(patientId)).map((s) => s.session_id);
}
