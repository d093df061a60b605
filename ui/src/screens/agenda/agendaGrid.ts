// The agenda's arithmetic without React: periods and their paging, the month's weeks, the slot
// under a pointer, side-by-side columns for overlapping sessions, and the keyboard's view keys.
import type { SessionListItem } from "../../ipc/records";
import { addDays, dateText, HOUR_HEIGHT, mondayOf, periodOf, sessionStart, startOfDay, type AgendaView } from "./agendaModel";

export const QUARTER_HEIGHT = HOUR_HEIGHT / 4;

const two = (n: number) => String(n).padStart(2, "0");
export const ymd = (d: Date) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;

// A "YYYY-MM-DD" route parameter as a local date; null when it is not a real day.
export function parseYmd(text: unknown): Date | null {
  if (typeof text !== "string") return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return d.getFullYear() === Number(m[1]) && d.getMonth() === Number(m[2]) - 1 && d.getDate() === Number(m[3]) ? d : null;
}

// The date shown after n steps of the view: a day, a week, or a month (the first of it, so that
// 31 January goes to February and not to March).
export function stepPeriod(view: AgendaView, current: Date, n: number): Date {
  if (view === "day") return addDays(current, n);
  if (view === "week") return addDays(current, 7 * n);
  return new Date(current.getFullYear(), current.getMonth() + n, 1);
}

// The month's weeks from Monday to Sunday, each day with whether it belongs to the month.
export function monthWeeks(year: number, month: number): { day: Date; inMonth: boolean }[][] {
  const first = new Date(year, month, 1);
  const last = new Date(year, month + 1, 0);
  const weeks: { day: Date; inMonth: boolean }[][] = [];
  for (let monday = mondayOf(first); monday <= last; monday = addDays(monday, 7)) {
    weeks.push(Array.from({ length: 7 }, (_, i) => addDays(monday, i)).map((day) => ({ day, inMonth: day.getMonth() === month })));
  }
  return weeks;
}

// The days whose sessions a view reads: its period, or for the month the whole weeks it draws, so
// that the neighbouring months' days show theirs.
export function readRange(view: AgendaView, current: Date): { from: string; to: string } {
  if (view !== "month") {
    const period = periodOf(view, current);
    return { from: ymd(period.start), to: ymd(period.end) };
  }
  const weeks = monthWeeks(current.getFullYear(), current.getMonth());
  return { from: ymd(weeks[0][0].day), to: ymd(weeks[weeks.length - 1][6].day) };
}

// The period's title: "lundi 3 mars 2025", "3 – 9 mars 2025" (or across months and years), "mars 2025".
export function periodTitle(view: AgendaView, current: Date, locale: string, showWeekends = true): string {
  if (view === "day") return dateText(current, locale, { weekday: "long", day: "numeric", month: "long", year: "numeric" });
  if (view === "month") return dateText(current, locale, { month: "long", year: "numeric" });
  const first = mondayOf(current);
  const last = addDays(first, showWeekends ? 6 : 4);
  const full = { day: "numeric", month: "long", year: "numeric" } as const;
  if (first.getFullYear() !== last.getFullYear()) return `${dateText(first, locale, full)} – ${dateText(last, locale, full)}`;
  if (first.getMonth() !== last.getMonth())
    return `${dateText(first, locale, { day: "numeric", month: "long" })} – ${dateText(last, locale, full)}`;
  return `${first.getDate()} – ${dateText(last, locale, full)}`;
}

// Minutes since midnight of the quarter hour under a pointer `y` pixels below the grid's top,
// rounded down, kept inside the grid (the last quarter starts 15 minutes before endHour).
export function slotMinutes(y: number, startHour: number, endHour: number): number {
  const quarters = Math.floor(y / QUARTER_HEIGHT);
  const max = Math.max(0, (endHour - startHour) * 4 - 1);
  return startHour * 60 + Math.min(Math.max(quarters, 0), max) * 15;
}

export const atMinutes = (day: Date, minutes: number) => new Date(day.getFullYear(), day.getMonth(), day.getDate(), 0, minutes);

// The form's start text ("YYYY-MM-DDTHH:MM") of a local date.
// The sessions of each day, by the day's "YYYY-MM-DD", in the order given; an unreadable start is left out.
export function sessionsByDay(sessions: readonly SessionListItem[]): Map<string, SessionListItem[]> {
  const map = new Map<string, SessionListItem[]>();
  for (const s of sessions) {
    const start = sessionStart(s.date_start);
    if (!start) continue;
    const key = ymd(start);
    const list = map.get(key);
    if (list) list.push(s);
    else map.set(key, [s]);
  }
  return map;
}

export const inputStart = (d: Date) => `${ymd(d)}T${two(d.getHours())}:${two(d.getMinutes())}`;

export interface Span {
  id: number;
  start: number; // epoch milliseconds
  end: number;
}

// Overlapping sessions share their column: each cluster of sessions linked by overlaps is cut in
// as many sub-columns as it needs at its busiest, and each session takes the first sub-column free
// at its start.
export function overlapLayout(spans: readonly Span[]): Map<number, { column: number; columns: number }> {
  const sorted = [...spans].sort((a, b) => a.start - b.start || b.end - a.end || a.id - b.id);
  const out = new Map<number, { column: number; columns: number }>();
  let cluster: { id: number; column: number }[] = [];
  let columnEnds: number[] = [];
  let clusterEnd = -Infinity;
  const close = () => {
    for (const c of cluster) out.set(c.id, { column: c.column, columns: columnEnds.length });
    cluster = [];
    columnEnds = [];
  };
  for (const s of sorted) {
    if (s.start >= clusterEnd) close();
    let column = columnEnds.findIndex((end) => end <= s.start);
    if (column === -1) {
      column = columnEnds.length;
      columnEnds.push(s.end);
    } else columnEnds[column] = s.end;
    cluster.push({ id: s.id, column });
    clusterEnd = cluster.length === 1 ? s.end : Math.max(clusterEnd, s.end);
  }
  close();
  return out;
}

// The first quarter hour at or after `now` that no session of the day covers; the same day only.
export function nextFreeQuarter(now: Date, spans: readonly Pick<Span, "start" | "end">[], durationMin: number): Date {
  const q = 15 * 60000;
  let t = Math.ceil(now.getTime() / q) * q;
  const dayEnd = startOfDay(addDays(now, 1)).getTime();
  for (let guard = 0; guard < 96 && t < dayEnd; guard++) {
    const end = t + durationMin * 60000;
    const clash = spans.find((s) => s.start < end && t < s.end);
    if (!clash) return new Date(t);
    t = Math.ceil(clash.end / q) * q;
  }
  return new Date(Math.ceil(now.getTime() / q) * q);
}

// The view a key chooses: the initials of the view names in the interface language.
export function viewForKey(key: string, language: string): AgendaView | null {
  const k = key.toLowerCase();
  const keys: Record<string, AgendaView> = language.startsWith("en") ? { d: "day", w: "week", m: "month" } : { j: "day", s: "week", m: "month" };
  return keys[k] ?? null;
}

// What Alt (and Shift) with an arrow does to a focused session.
export function keyStep(key: string, alt: boolean, shift: boolean): { days: number; minutes: number; lengthen: number } | null {
  if (!alt) return null;
  const vertical = key === "ArrowUp" ? -15 : key === "ArrowDown" ? 15 : 0;
  if (shift) return vertical ? { days: 0, minutes: 0, lengthen: vertical } : null;
  if (vertical) return { days: 0, minutes: vertical, lengthen: 0 };
  if (key === "ArrowLeft" || key === "ArrowRight") return { days: key === "ArrowLeft" ? -1 : 1, minutes: 0, lengthen: 0 };
  return null;
}

// Where the grid's now-line sits, or null outside the shown hours.
export function nowOffset(now: Date, startHour: number, endHour: number): number | null {
  const h = now.getHours() + now.getMinutes() / 60;
  if (h < startHour || h > endHour) return null;
  return (h - startHour) * HOUR_HEIGHT;
}
