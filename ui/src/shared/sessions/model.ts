import { personMatches, personName } from "../../components/personName";
import { parseDate } from "../../components/format";
import { CommandError, validationMessageKeys } from "../../ipc/errors";
import type { PatientListItem, SessionDetail, SessionListItem, SessionProfile, TariffItem } from "../../ipc/records";

// The session form's values, all as the controls hold them.
export interface SessionFormValues {
  patientId: string;
  dateStart: string; // "YYYY-MM-DDTHH:MM", the date field's value
  durationMin: string;
  modality: string;
  motive: string;
  status: string;
  paymentStatus: string;
  tariffId: string;
  paymentMethod: string;
}

export const MIN_DURATION = 15;
export const MAX_DURATION = 300;
export const DURATION_STEP = 15;
export const STATUSES = ["to_do", "completed", "cancelled", "no_show"] as const;

const pad = (n: number) => String(n).padStart(2, "0");
const inputValue = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;

export function nowInputValue(now: Date = new Date()): string {
  return inputValue(now);
}

export function emptyForm(now: Date = new Date(), patientId = ""): SessionFormValues {
  return {
    patientId,
    dateStart: nowInputValue(now),
    durationMin: "45",
    modality: "in_person",
    motive: "follow_up",
    status: "to_do",
    paymentStatus: "unpaid",
    tariffId: "",
    paymentMethod: "",
  };
}

// Stored starts are local wall-clock texts "YYYY-MM-DDTHHhMM"; anything else is read the lenient
// way (as given, a bare date, "date time" with or without a zone, the blank taken for a "T").
function readStart(text: string): Date | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const direct = parseDate(trimmed);
  if (direct) return direct;
  const withT = new Date(trimmed.replace(" ", "T"));
  return Number.isNaN(withT.getTime()) ? null : withT;
}

export function toInputStart(stored: string | null | undefined): string {
  if (!stored) return "";
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2})h(\d{2})$/.exec(stored.trim());
  if (m) return `${m[1]}T${m[2]}:${m[3]}`;
  const date = readStart(stored);
  return date ? inputValue(date) : "";
}

export function toStoredStart(value: string): string {
  const text = value.trim();
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}):(\d{2})(?::\d{2}(?:\.\d+)?)?$/.exec(text);
  if (m) return `${m[1]}T${m[2]}h${m[3]}`;
  if (/^\d{4}-\d{2}-\d{2}T\d{2}h\d{2}$/.test(text)) return text;
  const date = readStart(text);
  if (!date) return "";
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}h${pad(date.getMinutes())}`;
}

// The session is over when its local start plus its duration is at or before now.
export function hasEnded(dateStart: string, durationMin: string | number, now: Date = new Date()): boolean {
  const start = readStart(toStoredStart(dateStart));
  const minutes = typeof durationMin === "number" ? durationMin : Number.parseInt(durationMin, 10);
  if (!start || !Number.isFinite(minutes) || minutes <= 0) return false;
  return start.getTime() + minutes * 60_000 <= now.getTime();
}

export const isCancellationStatus = (status: string) => status === "cancelled" || status === "no_show";

export function eligibleTariffs(tariffs: readonly TariffItem[], status: string): TariffItem[] {
  const cancellation = isCancellationStatus(status);
  return tariffs.filter((t) => t.is_active && t.is_cancellation === cancellation);
}

// The tariffs a row's select offers: the compatible active ones, its own first when it is not among them.
export function rowTariffOptions(row: Pick<SessionListItem, "status" | "tariff_id">, tariffs: readonly TariffItem[]): TariffItem[] {
  const options = eligibleTariffs(tariffs, row.status);
  const own = row.tariff_id === null ? undefined : tariffs.find((t) => t.id === row.tariff_id);
  return own && !options.some((t) => t.id === own.id) ? [own, ...options] : options;
}

// A listed row as the session update expects it, with one change.
export function rowInput(
  row: SessionListItem,
  change: Partial<{ modality: string; status: string; tariff_id: number | null }>,
) {
  return {
    id: row.session_id,
    patient_id: row.patient_id,
    date_start: row.date_start,
    duration_min: row.duration_min,
    modality: row.modality,
    motive: row.motive,
    status: row.status,
    payment_status: row.payment_status,
    tariff_id: row.tariff_id,
    payment_method: row.payment_method,
    ...change,
  };
}

export function preferredTariffId(eligible: readonly TariffItem[]): string {
  const chosen = eligible.find((t) => t.is_default) ?? eligible[0];
  return chosen ? String(chosen.id) : "";
}

type Labelled = Pick<PatientListItem, "first_name" | "last_name" | "email"> & { preferred_first_name?: string | null };
export function patientLabel(p: Labelled): string {
  const name = personName(p);
  return p.email ? `${name} (${p.email})` : name;
}

// The picker's filter: every word typed, accents and case folded, in the legal or preferred
// first name, the last name or the address, in any order.
export function filterPatients<P extends Labelled>(patients: readonly P[], search: string): P[] {
  if (search.trim() === "") return [...patients];
  return patients.filter((p) => personMatches(p, search, [p.email, patientLabel(p)]));
}

// The automatic adjustments after a change: status follows the clock, tariff follows the status.
export function reconcileForm(form: SessionFormValues, ended: boolean, tariffs: readonly TariffItem[]): SessionFormValues {
  let status = form.status;
  if (ended && status === "to_do") status = "completed";
  else if (!ended && status !== "to_do" && status !== "cancelled") status = "to_do";
  const eligible = eligibleTariffs(tariffs, status);
  let tariffId = form.tariffId;
  if (tariffId === "" || !eligible.some((t) => String(t.id) === tariffId)) tariffId = preferredTariffId(eligible);
  return status === form.status && tariffId === form.tariffId ? form : { ...form, status, tariffId };
}

export function durationError(durationMin: string): string | undefined {
  const minutes = Number.parseInt(durationMin, 10);
  if (Number.isNaN(minutes)) return undefined;
  if (minutes < MIN_DURATION) return "sessions.form.validation.duration_min_not_reached";
  if (minutes > MAX_DURATION) return "sessions.form.validation.duration_max_exceeded";
  return undefined;
}

// The form's own checks, in order; `banner` is the first one that is not about the duration.
export function validateSessionForm(form: SessionFormValues, ended: boolean): { banner?: string; duration?: string; blocked: boolean } {
  if (form.patientId === "") return { banner: "sessions.form.validation.patient_required", blocked: true };
  const duration = durationError(form.durationMin);
  let banner: string | undefined;
  if (!ended && form.status !== "to_do" && form.status !== "cancelled") banner = "sessions.form.validation.future_status_to_do_only";
  else if (ended && form.status === "to_do") banner = "sessions.form.validation.past_status_requires_result";
  else if (form.paymentStatus === "paid" && form.tariffId === "") banner = "sessions.form.validation.paid_requires_tariff";
  return { banner, duration, blocked: Boolean(banner || duration) };
}

export function buildSessionInput(form: SessionFormValues) {
  const method = form.paymentMethod.trim();
  return {
    patient_id: Number.parseInt(form.patientId, 10),
    date_start: toStoredStart(form.dateStart),
    duration_min: Number.parseInt(form.durationMin, 10),
    modality: form.modality,
    motive: form.motive,
    status: form.status,
    payment_status: form.paymentStatus,
    tariff_id: form.tariffId === "" ? null : Number.parseInt(form.tariffId, 10),
    payment_method: method === "" ? null : method,
  };
}

export function formFromSession(s: SessionDetail): SessionFormValues {
  return {
    patientId: String(s.patient_id),
    dateStart: toInputStart(s.date_start),
    durationMin: String(s.duration_min),
    modality: s.modality,
    motive: s.motive,
    status: s.status,
    paymentStatus: s.payment_status,
    tariffId: s.tariff_id === null ? "" : String(s.tariff_id),
    paymentMethod: s.payment_method ?? "",
  };
}

export function formFromProfile(p: SessionProfile): SessionFormValues {
  return {
    patientId: String(p.patient_id),
    dateStart: toInputStart(p.date_start),
    durationMin: String(p.duration_min),
    modality: p.modality === "remote" ? "remote" : "in_person",
    motive: p.motive === "new_patient" ? "new_patient" : "follow_up",
    status: (STATUSES as readonly string[]).includes(p.status) ? p.status : "completed",
    paymentStatus: p.payment_status === "paid" ? "paid" : "unpaid",
    paymentMethod: p.payment_method ?? "",
    tariffId: p.tariff_id === null ? "" : String(p.tariff_id),
  };
}

// The text the form's banner shows for a failed save: a key (it holds a dot) or the text itself.
export function saveErrorText(error: unknown): string {
  if (!(error instanceof Error)) return "sessions.save.error";
  const raw = error instanceof CommandError && error.raw && typeof error.raw === "object" ? (error.raw as Record<string, unknown>).ValidationError : undefined;
  const message = typeof raw === "string" ? raw : error.message;
  const reason = message.replace(/^\[[^\]]*\]\s*/, "");
  return Object.prototype.hasOwnProperty.call(validationMessageKeys, reason) ? validationMessageKeys[reason] : reason;
}

// The detail page's save failures, matched by what the message contains.
export function profileSaveErrorKey(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  const raw = error instanceof CommandError && error.raw && typeof error.raw === "object" ? Object.values(error.raw as Record<string, unknown>).join(" ") : "";
  const text = `${message} ${raw}`;
  if (text.includes("future sessions must use to_do or cancelled status")) return "sessions.form.validation.future_status_to_do_only";
  if (text.includes("to_do status is only allowed for future sessions")) return "sessions.form.validation.past_status_requires_result";
  if (text.includes("a tariff is required to mark a session as paid")) return "sessions.form.validation.paid_requires_tariff";
  if (text.includes("overlap")) return "sessions.form.validation.overlap";
  return "sessions.profile.save_error";
}

type BillingFields = Pick<SessionListItem, "billing_status" | "invoice_number" | "invoice_file_path">;
export function isBilled(s: BillingFields): boolean {
  return s.billing_status === "invoiced" || s.billing_status === "paid" || Boolean(s.invoice_number) || Boolean(s.invoice_file_path);
}

export const STATUS_TONE: Record<string, "info" | "success" | "danger" | "warning"> = {
  to_do: "info",
  completed: "success",
  cancelled: "danger",
  no_show: "warning",
};

export interface HistoryEntry {
  date: string;
  key: string;
  params?: Record<string, string | number>;
  priority: number;
}

interface TimelineUpdate {
  updated_at: string;
}
interface TimelineEmail {
  delivery_status: string;
  recipient: string | null;
  error_message: string | null;
  sent_at: string;
  delivery_group_size: number;
}

const timeOf = (date: string) => parseDate(date)?.getTime() ?? 0;

// The detail page's action history: built from the record and its two timelines, newest first,
// the higher priority first at equal dates, otherwise in the order built. A translated recipient
// or reason is left to the page (`unknown_recipient`, `error_unknown`).
export function buildHistory(
  p: Pick<SessionProfile, "created_at" | "updated_at" | "tariff_id" | "tariff_label" | "billing_status" | "invoice_number" | "payment_status" | "email_sent_at">,
  updates: readonly TimelineUpdate[],
  emails: readonly TimelineEmail[],
  fallback: { recipient: string; reason: string },
): HistoryEntry[] {
  const out: HistoryEntry[] = [{ date: p.created_at, key: "sessions.profile.history.created", priority: 10 }];
  if (p.tariff_id !== null) out.push({ date: p.created_at, key: "sessions.profile.history.tariff_applied", params: { tariff: p.tariff_label ?? "" }, priority: 20 });
  for (const u of updates) out.push({ date: u.updated_at, key: "sessions.profile.history.updated", priority: 30 });
  if (updates.length === 0 && p.updated_at !== p.created_at) out.push({ date: p.updated_at, key: "sessions.profile.history.updated", priority: 30 });
  if (p.billing_status === "invoiced" || p.billing_status === "paid" || p.invoice_number) {
    out.push(
      p.invoice_number
        ? { date: p.updated_at, key: "sessions.profile.history.invoice_generated_number", params: { number: p.invoice_number }, priority: 40 }
        : { date: p.updated_at, key: "sessions.profile.history.invoice_generated", priority: 40 },
    );
  }
  for (const e of emails) {
    const recipient = e.recipient || fallback.recipient;
    if (e.delivery_status === "completed") {
      out.push(
        e.delivery_group_size > 1
          ? { date: e.sent_at, key: "sessions.profile.history.email_sent_grouped", params: { recipient, count: e.delivery_group_size }, priority: 60 }
          : { date: e.sent_at, key: "sessions.profile.history.email_sent", params: { recipient }, priority: 60 },
      );
    } else {
      out.push({ date: e.sent_at, key: "sessions.profile.history.email_failed", params: { recipient, reason: e.error_message || fallback.reason }, priority: 60 });
    }
  }
  if (p.payment_status === "paid") out.push({ date: p.email_sent_at || p.updated_at, key: "sessions.profile.history.paid", priority: 99 });
  return out
    .map((entry, index) => ({ entry, index, time: timeOf(entry.date) }))
    .sort((a, b) => b.time - a.time || b.entry.priority - a.entry.priority || a.index - b.index)
    .map(({ entry }) => entry);
}

// The detail page's trailing amount: what the session will be billed or was billed.
export function profileAmount(
  p: Pick<SessionProfile, "tariff_id" | "billing_status" | "billed_amount_minor" | "tariff_amount_minor" | "currency">,
  chosen: TariffItem | null,
): { minor: number; currency: string } | null {
  if (!chosen && p.tariff_id === null) return null;
  if (chosen && chosen.id !== p.tariff_id) return { minor: chosen.amount_minor, currency: chosen.currency };
  if ((p.billing_status === "invoiced" || p.billing_status === "paid") && p.billed_amount_minor !== null) return { minor: p.billed_amount_minor, currency: p.currency };
  if (p.tariff_amount_minor !== null) return { minor: p.tariff_amount_minor, currency: p.currency };
  return chosen ? { minor: chosen.amount_minor, currency: chosen.currency } : null;
}
