import { describe, expect, it } from "vitest";
import type { SessionListItem } from "../../ipc/records";
import { keyStep, monthWeeks, nextFreeQuarter, overlapLayout, parseYmd, periodTitle, sessionsByDay, slotMinutes, stepPeriod, viewForKey, ymd, type Span } from "./agendaGrid";

const at = (h: number, m = 0) => new Date(2025, 5, 2, h, m).getTime();
const span = (id: number, h1: number, m1: number, h2: number, m2: number): Span => ({ id, start: at(h1, m1), end: at(h2, m2) });

describe("the month's weeks", () => {
  it.each([
    // year, month (0-based), weeks, first shown day, last shown day
    [2025, 5, 6, "2025-05-26", "2025-07-06"], // June 2025 starts on a Sunday
    [2025, 8, 5, "2025-09-01", "2025-10-05"], // September 2025 starts on a Monday
    [2027, 1, 4, "2027-02-01", "2027-02-28"], // February 2027: four full weeks from a Monday
    [2024, 1, 5, "2024-01-29", "2024-03-03"], // leap February 2024 starts on a Thursday
  ])("%i-%i has its days under their weekdays", (year, month, weeks, first, last) => {
    const grid = monthWeeks(year, month);
    expect(grid).toHaveLength(weeks);
    expect(ymd(grid[0][0].day)).toBe(first);
    expect(ymd(grid[grid.length - 1][6].day)).toBe(last);
    for (const week of grid) expect(week.map((c) => c.day.getDay())).toEqual([1, 2, 3, 4, 5, 6, 0]);
    const inMonth = grid.flat().filter((c) => c.inMonth);
    expect(inMonth).toHaveLength(new Date(year, month + 1, 0).getDate());
    expect(inMonth[0].day.getDate()).toBe(1);
  });
});

describe("paging the periods", () => {
  it.each([
    ["day", "2025-03-01", -1, "2025-02-28"],
    ["day", "2024-12-31", 1, "2025-01-01"],
    ["week", "2025-03-30", 1, "2025-04-06"], // across the clocks' change
    ["week", "2025-01-02", -1, "2024-12-26"],
    ["month", "2025-01-31", 1, "2025-02-01"], // never skips February
    ["month", "2025-01-15", -1, "2024-12-01"],
    ["month", "2025-03-31", 12, "2026-03-01"],
  ] as const)("%s from %s by %i gives %s", (view, from, n, expected) => {
    expect(ymd(stepPeriod(view, parseYmd(from)!, n))).toBe(expected);
  });

  it("reads only real days from the route", () => {
    expect(parseYmd("2025-02-29")).toBeNull();
    expect(parseYmd("2025-2-3")).toBeNull();
    expect(parseYmd(20250203)).toBeNull();
    expect(ymd(parseYmd("2024-02-29")!)).toBe("2024-02-29");
  });

  it.each([
    ["day", "2025-03-03", "fr-FR", true, "lundi 3 mars 2025"],
    ["week", "2025-03-05", "fr-FR", true, "3 – 9 mars 2025"],
    ["week", "2025-03-05", "fr-FR", false, "3 – 7 mars 2025"],
    ["week", "2025-03-31", "en-GB", true, "31 March – 6 April 2025"],
    ["week", "2025-12-31", "en-GB", true, "29 December 2025 – 4 January 2026"],
    ["month", "2025-03-18", "fr-FR", true, "mars 2025"],
    ["month", "2025-03-18", "en-GB", true, "March 2025"],
  ] as const)("titles the %s of %s in %s", (view, day, locale, weekends, title) => {
    expect(periodTitle(view, parseYmd(day)!, locale, weekends)).toBe(title);
  });
});

describe("the slot under a pointer", () => {
  it.each([
    // y in pixels from the grid's top, startHour, endHour, minutes since midnight
    [0, 7, 20, 7 * 60],
    [13.9, 7, 20, 7 * 60], // still the first quarter (14 px each)
    [14, 7, 20, 7 * 60 + 15],
    [56 * 2 + 27, 7, 20, 9 * 60 + 15],
    [-5, 7, 20, 7 * 60], // above the grid: its first quarter
    [56 * 13 + 3, 7, 20, 19 * 60 + 45], // below the last hour: the last quarter
    [56 * 23.9, 0, 24, 23 * 60 + 45],
  ])("y %f (%i–%i h) is minute %i", (y, start, end, minutes) => {
    expect(slotMinutes(y, start, end)).toBe(minutes);
  });
});

describe("overlapping sessions", () => {
  it.each<[string, Span[], Record<number, [number, number]>]>([
    ["one alone takes the column", [span(1, 9, 0, 9, 45)], { 1: [0, 1] }],
    ["touching sessions do not overlap", [span(1, 9, 0, 10, 0), span(2, 10, 0, 11, 0)], { 1: [0, 1], 2: [0, 1] }],
    ["two overlapping share it in halves", [span(1, 9, 0, 10, 0), span(2, 9, 30, 10, 30)], { 1: [0, 2], 2: [1, 2] }],
    [
      "a chain reuses the column freed before it",
      [span(1, 9, 0, 10, 0), span(2, 9, 30, 11, 0), span(3, 10, 0, 10, 45)],
      { 1: [0, 2], 2: [1, 2], 3: [0, 2] },
    ],
    [
      "three at once make thirds, a later one stands alone",
      [span(3, 9, 15, 9, 45), span(1, 9, 0, 10, 0), span(2, 9, 0, 9, 30), span(4, 14, 0, 15, 0)],
      { 1: [0, 3], 2: [1, 3], 3: [2, 3], 4: [0, 1] },
    ],
  ])("%s", (_label, spans, expected) => {
    const layout = overlapLayout(spans);
    const got = Object.fromEntries([...layout].map(([id, p]) => [id, [p.column, p.columns]]));
    expect(got).toEqual(expected);
  });
});

describe("the next free quarter hour", () => {
  const busy = [span(1, 9, 0, 9, 45), span(2, 9, 45, 10, 30)];
  it.each([
    [at(8, 2), 45, at(8, 15)],
    [at(8, 30), 45, at(10, 30)], // 8:30 + 45 min would run into 9:00
    [at(9, 10), 45, at(10, 30)],
    [at(10, 30), 45, at(10, 30)],
  ])("from %i", (now, duration, expected) => {
    expect(nextFreeQuarter(new Date(now), busy, duration).getTime()).toBe(expected);
  });
});

describe("the view keys", () => {
  it.each([
    ["j", "fr", "day"],
    ["S", "fr", "week"],
    ["m", "fr", "month"],
    ["d", "fr", null],
    ["d", "en", "day"],
    ["w", "en", "week"],
    ["M", "en", "month"],
    ["j", "en", null],
  ])("%s in %s", (key, language, view) => {
    expect(viewForKey(key, language)).toBe(view);
  });
});

describe("moving a focused session from the keyboard", () => {
  it.each([
    ["ArrowUp", true, false, { days: 0, minutes: -15, lengthen: 0 }],
    ["ArrowDown", true, false, { days: 0, minutes: 15, lengthen: 0 }],
    ["ArrowLeft", true, false, { days: -1, minutes: 0, lengthen: 0 }],
    ["ArrowRight", true, false, { days: 1, minutes: 0, lengthen: 0 }],
    ["ArrowDown", true, true, { days: 0, minutes: 0, lengthen: 15 }],
    ["ArrowUp", true, true, { days: 0, minutes: 0, lengthen: -15 }],
    ["ArrowRight", true, true, null], // a length has no sideways
    ["ArrowDown", false, false, null], // without Alt the arrows page the period
    ["Enter", true, false, null],
  ])("%s (Alt %s, Shift %s)", (key, alt, shift, step) => {
    expect(keyStep(key, alt, shift)).toEqual(step);
  });
});

describe("the sessions of each day", () => {
  it("groups by the local day of the start, keeps the given order and leaves out an unreadable start", () => {
    const at = (id: number, date_start: string) => ({ session_id: id, date_start }) as SessionListItem;
    const days = sessionsByDay([at(1, "2026-03-10T18h00"), at(2, "2026-03-09T23h45"), at(3, "2026-03-10T08:15"), at(4, "10/03/2026 09h00")]);
    expect([...days.keys()]).toEqual(["2026-03-10", "2026-03-09"]);
    expect(days.get("2026-03-10")!.map((s) => s.session_id)).toEqual([1, 3]);
    expect(days.get("2026-03-09")!.map((s) => s.session_id)).toEqual([2]);
  });
});
