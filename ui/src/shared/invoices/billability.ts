// Which sessions the page offers to bill: the backend's rule, which refuses the others before any
// number is issued, seen from the list rows. French numbering allows no gap and no take-back, so a
// session that should not have an invoice is never offered one.
import { parseDate } from "../../components";

export type Billability = "billable" | "not_marked_held" | "not_yet_held" | "no_amount";

export interface BillabilityFields {
  status: string;
  date_start: string;
  tariff_amount_minor: number | null;
  billed_amount_minor?: number | null;
}

// The statuses that say the session took place (a cancellation or a no-show bills its fee).
const HELD_STATUSES: readonly string[] = ["completed", "cancelled", "no_show"];

// A session whose start is still ahead is never billable; one with nothing to bill neither; a
// cancelled or no-show session bills its fee like any other; a past session with any other status
// ("to_do", or none at all) is billable once the prompt has said it was never marked held. A start
// that cannot be read counts as ahead: the backend refuses it too.
export function sessionBillability(row: BillabilityFields, now: Date = new Date()): Billability {
  const start = parseDate(row.date_start);
  if (!start || start.getTime() > now.getTime()) return "not_yet_held";
  const amount = row.billed_amount_minor ?? row.tariff_amount_minor ?? 0;
  if (!(amount > 0)) return "no_amount";
  return HELD_STATUSES.includes(row.status) ? "billable" : "not_marked_held";
}

export interface TransmissionFields {
  billing_status?: string | null;
  email_status?: string | null;
  email_attempt_started_at?: string | null;
}

// The invoice reached the patient, or may have (a send the application did not see end): it is
// frozen, never generated again. Sending and depositing set the billing status "paid"; an e-mail
// marked sent counts even when the status went back.
export function isTransmitted(row: TransmissionFields): boolean {
  return row.billing_status === "paid" || row.email_status === "sent" || Boolean(row.email_attempt_started_at);
}

// A send the application did not see end: the server may have accepted it.
export const sendUncertain = (row: TransmissionFields): boolean => Boolean(row.email_attempt_started_at);
