import { formatDate, formatMonthYear } from "../../components";
import type { StatDelta } from "../../components";

export type Granularity = "week" | "month" | "quarter" | "year";
export type ComparisonMode = "previous_period" | "previous_year";
export const GRANULARITIES: readonly Granularity[] = ["week", "month", "quarter", "year"];

export interface DayRange {
  from: string;
  to: string;
}

const DAY_MS = 86_400_000;
const pad = (n: number) => String(n).padStart(2, "0");
export const dayText = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

// A "YYYY-MM-DD" day at local midnight, or null.
export function parseDay(text: string | null | undefined): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text ?? "");
  if (!m) return null;
  const d = new Date(+m[1], +m[2] - 1, +m[3]);
  return d.getMonth() === +m[2] - 1 && d.getDate() === +m[3] ? d : null;
}

const daysInMonth = (year: number, month: number) => new Date(year, month + 1, 0).getDate();
const addDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);

// Moves by whole months, keeping the day of the month within the target month's length.
export function addMonths(d: Date, n: number): Date {
  const target = new Date(d.getFullYear(), d.getMonth() + n, 1);
  return new Date(target.getFullYear(), target.getMonth(), Math.min(d.getDate(), daysInMonth(target.getFullYear(), target.getMonth())));
}

const monday = (d: Date) => addDays(d, -((d.getDay() + 6) % 7));
const quarterIndex = (d: Date) => Math.floor(d.getMonth() / 3);

function bounds(anchor: Date, granularity: Granularity): DayRange {
  const y = anchor.getFullYear();
  switch (granularity) {
    case "week": {
      const start = monday(anchor);
      return { from: dayText(start), to: dayText(addDays(start, 6)) };
    }
    case "month":
      return { from: dayText(new Date(y, anchor.getMonth(), 1)), to: dayText(new Date(y, anchor.getMonth() + 1, 0)) };
    case "quarter": {
      const first = quarterIndex(anchor) * 3;
      return { from: dayText(new Date(y, first, 1)), to: dayText(new Date(y, first + 3, 0)) };
    }
    case "year":
      return { from: `${y}-01-01`, to: `${y}-12-31` };
  }
}

// The period `offset` whole periods from the one containing today (offset 0 or below).
export function periodRange(granularity: Granularity, offset: number, today: Date): DayRange {
  const anchor =
    granularity === "week"
      ? addDays(today, offset * 7)
      : addMonths(today, offset * (granularity === "month" ? 1 : granularity === "quarter" ? 3 : 12));
  return bounds(anchor, granularity);
}

export function comparisonRange(range: DayRange, granularity: Granularity, mode: ComparisonMode): DayRange | null {
  const from = parseDay(range.from);
  const to = parseDay(range.to);
  if (!from || !to) return null;
  if (mode === "previous_year") {
    // Day for day: 29 February a year back is 1 March.
    const back = (d: Date) => dayText(new Date(d.getFullYear() - 1, d.getMonth(), d.getDate()));
    return { from: back(from), to: back(to) };
  }
  if (granularity === "week") return bounds(addDays(from, -7), "week");
  return bounds(addMonths(from, granularity === "month" ? -1 : granularity === "quarter" ? -3 : -12), granularity);
}

export function periodLabel(range: DayRange, granularity: Granularity, language?: string): string {
  const from = parseDay(range.from);
  if (!from) return "";
  switch (granularity) {
    case "year":
      return String(from.getFullYear());
    case "quarter":
      return `T${quarterIndex(from) + 1} ${from.getFullYear()}`;
    case "month":
      return formatMonthYear(from, language);
    case "week":
      return `${formatDate(range.from, language)} - ${formatDate(range.to, language)}`;
  }
}

// The latest activity as the backend answers it: a plain day at local midnight, or a date-time.
export function readActivityDate(text: string | null | undefined): Date | null {
  if (typeof text !== "string" || text === "") return null;
  if (!text.includes("T")) return parseDay(text.trim());
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

// Whole periods from the one containing today to the one containing `date` (0 for the same one).
export function periodsBetween(granularity: Granularity, today: Date, date: Date): number {
  const years = date.getFullYear() - today.getFullYear();
  switch (granularity) {
    case "year":
      return years;
    case "quarter":
      return years * 4 + quarterIndex(date) - quarterIndex(today);
    case "month":
      return years * 12 + date.getMonth() - today.getMonth();
    case "week":
      return Math.round((monday(date).getTime() - monday(today).getTime()) / (7 * DAY_MS));
  }
}

// The offset once held to the period of the latest activity: never past it, never moved forward.
export function clampToLatest(offset: number, granularity: Granularity, today: Date, latest: string | null | undefined): number {
  const date = readActivityDate(latest);
  return date ? Math.min(offset, periodsBetween(granularity, today, date)) : offset;
}

// A change chip: none without a comparison, flat 0 against a zero comparison.
export function changeChip(current: number, comparison: number | null | undefined): StatDelta | undefined {
  if (comparison === null || comparison === undefined) return undefined;
  if (Math.abs(comparison) < Number.EPSILON) return { value: 0, direction: "flat" };
  const value = ((current - comparison) / comparison) * 100;
  return { value, direction: value > 0 ? "up" : value < 0 ? "down" : "flat" };
}

// The practice's net revenue estimate: 22 % of contributions deducted.
export const NET_REVENUE_RATE = 1 - 0.22;
