import type { TFunction } from "i18next";
import type { ExternalCalendarEventItem, SessionListItem } from "../../ipc/records";

// What the agenda grids need of the display preferences (application setting agenda_display_prefs).
export interface AgendaPrefs {
  externalEventColor: string;
  startHour: number;
  endHour: number;
  showWeekends: boolean;
}
export const DEFAULT_PREFS: AgendaPrefs = { externalEventColor: "#EA9D52", startHour: 7, endHour: 20, showWeekends: true };
export const HOUR_HEIGHT = 56;
export const MIN_EVENT_HEIGHT = 22;
export type AgendaView = "day" | "week" | "month";

export function readPrefs(raw: unknown): AgendaPrefs {
  let value = raw;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      value = null;
    }
  }
  const o = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const num = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
  return {
    externalEventColor: typeof o.externalEventColor === "string" ? o.externalEventColor : DEFAULT_PREFS.externalEventColor,
    startHour: num(o.startHour, DEFAULT_PREFS.startHour),
    endHour: num(o.endHour, DEFAULT_PREFS.endHour),
    showWeekends: typeof o.showWeekends === "boolean" ? o.showWeekends : DEFAULT_PREFS.showWeekends,
  };
}

// The settings card's draft: the hours as typed.
export interface PrefsDraft {
  startHour: string;
  endHour: string;
  showWeekends: boolean;
  externalEventColor: string;
}
export type PrefsErrors = Partial<Record<"startHour" | "endHour" | "externalEventColor", string>>;

export const draftOf = (p: AgendaPrefs): PrefsDraft => ({ ...p, startHour: String(p.startHour), endHour: String(p.endHour) });

const wholeHour = (text: string) => (/^\s*\d{1,2}\s*$/.test(text) ? Number(text) : null);

// The preferences a draft holds, or the dictionary key of each field's refusal.
export function checkPrefs(draft: PrefsDraft): { prefs: AgendaPrefs } | { errors: PrefsErrors } {
  const errors: PrefsErrors = {};
  const start = wholeHour(draft.startHour);
  const end = wholeHour(draft.endHour);
  if (start === null || start > 23) errors.startHour = "agenda.prefs.error_start_hour";
  if (end === null || end < 1 || end > 24) errors.endHour = "agenda.prefs.error_end_hour";
  else if (start !== null && start <= 23 && end <= start) errors.endHour = "agenda.prefs.error_end_before_start";
  const color = draft.externalEventColor.trim();
  if (!/^#[0-9a-fA-F]{6}$/.test(color)) errors.externalEventColor = "agenda.prefs.error_color";
  if (Object.keys(errors).length > 0) return { errors };
  return { prefs: { startHour: start!, endHour: end!, showWeekends: draft.showWeekends, externalEventColor: color.toUpperCase() } };
}

const startOfDay = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate());
const addDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);
export const mondayOf = (d: Date) => addDays(startOfDay(d), -((d.getDay() + 6) % 7));
export { addDays, startOfDay };

// The local period of a view, as the web engine writes dates (UTC, milliseconds, Z).
export function periodOf(view: AgendaView, current: Date): { from: string; to: string; start: Date; end: Date } {
  let start: Date;
  let endDay: Date;
  if (view === "day") {
    start = startOfDay(current);
    endDay = start;
  } else if (view === "week") {
    start = mondayOf(current);
    endDay = addDays(start, 6);
  } else {
    start = new Date(current.getFullYear(), current.getMonth(), 1);
    endDay = new Date(current.getFullYear(), current.getMonth() + 1, 0);
  }
  const end = new Date(endDay.getFullYear(), endDay.getMonth(), endDay.getDate(), 23, 59, 59, 999);
  return { from: start.toISOString(), to: end.toISOString(), start, end };
}

// The days drawn as columns: the day, or Monday to Sunday without the weekend when it is hidden.
export function columnDays(view: AgendaView, current: Date, showWeekends: boolean): Date[] {
  if (view === "day") return [startOfDay(current)];
  const monday = mondayOf(current);
  const days = Array.from({ length: 7 }, (_, i) => addDays(monday, i));
  return showWeekends ? days : days.filter((d) => d.getDay() !== 0 && d.getDay() !== 6);
}

export const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

// A stored session start ("YYYY-MM-DDTHHhMM", or with ":") as a local date; null when unreadable.
export function sessionStart(text: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2})[h:](\d{2})/.exec(text.trim());
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]));
  return Number.isNaN(d.getTime()) ? null : d;
}

// An external event time; a bare date is that local day at midnight.
export function eventTime(text: string): Date | null {
  const t = text.trim();
  const dateOnly = /^(\d{4})-(\d{2})-(\d{2})$/.exec(t);
  if (dateOnly) return new Date(Number(dateOnly[1]), Number(dateOnly[2]) - 1, Number(dateOnly[3]));
  const d = new Date(t);
  return Number.isNaN(d.getTime()) ? null : d;
}

export interface TimedBlock {
  event: ExternalCalendarEventItem;
  top: number;
  height: number;
  rightHalf: boolean;
}

interface SessionSpan {
  start: number;
  end: number;
  cancelled: boolean;
}

export function sessionSpan(s: Pick<SessionListItem, "date_start" | "duration_min" | "status">): SessionSpan | null {
  const start = sessionStart(s.date_start);
  if (!start) return null;
  return { start: start.getTime(), end: start.getTime() + s.duration_min * 60000, cancelled: s.status === "cancelled" };
}

// The timed events of one column, with their geometry and whether they share it with a session.
export function timedBlocks(
  day: Date,
  events: readonly ExternalCalendarEventItem[],
  sessions: readonly Pick<SessionListItem, "date_start" | "duration_min" | "status">[],
  prefs: AgendaPrefs,
): TimedBlock[] {
  const spans = sessions.map(sessionSpan).filter((s): s is SessionSpan => s !== null && !s.cancelled);
  const out: TimedBlock[] = [];
  for (const event of events) {
    if (event.all_day) continue;
    const start = eventTime(event.dtstart);
    const end = eventTime(event.dtend);
    if (!start || !end || !sameDay(start, day)) continue;
    const h = start.getHours() + start.getMinutes() / 60;
    const d = (end.getTime() - start.getTime()) / 3600000;
    if (!(h + d > prefs.startHour && h < prefs.endHour)) continue;
    const top = (((start.getHours() - prefs.startHour) * 60 + start.getMinutes()) / 60) * HOUR_HEIGHT;
    const height = Math.max((d * 60 * HOUR_HEIGHT) / 60, MIN_EVENT_HEIGHT);
    const rightHalf = spans.some((s) => s.start < end.getTime() && start.getTime() < s.end);
    out.push({ event, top, height, rightHalf });
  }
  return out;
}

// The all-day events shown in a column's header: those whose start falls on that day.
export function allDayChips(day: Date, events: readonly ExternalCalendarEventItem[]): ExternalCalendarEventItem[] {
  return events.filter((e) => {
    if (!e.all_day) return false;
    const start = eventTime(e.dtstart);
    return start !== null && sameDay(start, day);
  });
}

// Whether a session overlaps a timed event of the right half (it then keeps the left half).
export function sharesWithEvent(session: Pick<SessionListItem, "date_start" | "duration_min" | "status">, blocks: readonly TimedBlock[]): boolean {
  const span = sessionSpan(session);
  if (!span) return false;
  return blocks.some((b) => {
    if (!b.rightHalf) return false;
    const s = eventTime(b.event.dtstart);
    const e = eventTime(b.event.dtend);
    return s !== null && e !== null && span.start < e.getTime() && s.getTime() < span.end;
  });
}

// The agenda colour tinted as session blocks are: background 12 %, border 50 %, text at 35 % of each channel.
export function tint(color: string): { background: string; border: string; text: string } {
  const m = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec(color);
  const [r, g, b] = m ? [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)] : [72, 137, 132];
  const dark = (v: number) => Math.round(v * 0.35);
  return {
    background: `rgba(${r}, ${g}, ${b}, 0.12)`,
    border: `rgba(${r}, ${g}, ${b}, 0.5)`,
    text: `rgb(${dark(r)}, ${dark(g)}, ${dark(b)})`,
  };
}

// One formatter per locale and form: toLocaleDateString builds a new one at each call, which a
// week's hundred slot labels pay for at every drawing.
const formatters = new Map<string, Intl.DateTimeFormat>();
export function dateText(d: Date, locale: string, options: Intl.DateTimeFormatOptions): string {
  const key = `${locale}|${JSON.stringify(options)}`;
  let format = formatters.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, options);
    formatters.set(key, format);
  }
  return format.format(d);
}

const two = (n: number) => String(n).padStart(2, "0");
export const clock = (d: Date) => `${two(d.getHours())}:${two(d.getMinutes())}`;
export const range = (a: Date, b: Date) => `${clock(a)} – ${clock(b)}`;

// The words of one dictionary (a language change brings a new translation function), asked once:
// a month draws hundreds of blocks at each switch, each naming its modality, status and payment.
const wordCache = new WeakMap<TFunction, Map<string, string>>();
export function word(t: TFunction, key: string): string {
  let words = wordCache.get(t);
  if (!words) {
    words = new Map();
    wordCache.set(t, words);
  }
  let text = words.get(key);
  if (text === undefined) {
    text = t(key);
    words.set(key, text);
  }
  return text;
}

// What a session block says to a pointer's tooltip and to a screen reader: its colours in words.
// Kept per dictionary and session record: going back to a period draws its records again.
const labelCache = new WeakMap<TFunction, WeakMap<SessionListItem, { time: string; text: string }>>();
export function sessionLabel(t: TFunction, s: SessionListItem, time: string): string {
  let labels = labelCache.get(t);
  if (!labels) {
    labels = new WeakMap();
    labelCache.set(t, labels);
  }
  const kept = labels.get(s);
  if (kept && kept.time === time) return kept.text;
  const text = t("agenda.session.label", {
    time,
    patient: s.patient_display_name,
    modality: word(t, `sessions.modality.${s.modality}`),
    status: word(t, `sessions.status.${s.status}`),
    payment: word(t, `sessions.payment.${s.payment_status}`),
  });
  labels.set(s, { time, text });
  return text;
}
