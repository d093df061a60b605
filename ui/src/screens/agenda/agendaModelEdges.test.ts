import { describe, expect, it } from "vitest";
import type { ExternalCalendarEventItem } from "../../ipc/records";
import { allDayChips, checkPrefs, clock, columnDays, dateText, DEFAULT_PREFS, draftOf, range, readPrefs, sessionStart, sharesWithEvent, timedBlocks, tint } from "./agendaModel";

// The agenda's model where its rules meet: an event or a session that touches another without
// overlapping, the hour the grid ends, a session's length, a second block, a timed event on an
// all-day day, and the second form of each setting.
const ev = (id: string, dtstart: string, dtend: string, all_day = false): ExternalCalendarEventItem => ({
  id,
  agenda_id: "a",
  uid: id,
  summary: id,
  dtstart,
  dtend,
  all_day,
  status: "CONFIRMED",
  agenda_name: null,
  agenda_color: null,
});
const local = (h: number, min = 0, d = 18, m = 6) => new Date(2025, m - 1, d, h, min).toISOString();
const day = new Date(2025, 5, 18);
const session = (date_start: string, duration_min: number) => ({ date_start, duration_min, status: "to_do" });

describe("timed blocks at their edges", () => {
  it("leaves out an event that starts when the grid ends", () => {
    expect(timedBlocks(day, [ev("late", local(20), local(21))], [], DEFAULT_PREFS)).toEqual([]);
    expect(timedBlocks(day, [ev("last", local(19, 45), local(20, 30))], [], DEFAULT_PREFS)).toHaveLength(1);
  });

  it("draws an event from before the grid that ends inside it, and nothing for an unreadable time", () => {
    expect(timedBlocks(day, [ev("early", local(6, 30), local(7, 15))], [], DEFAULT_PREFS)).toHaveLength(1);
    expect(timedBlocks(day, [ev("broken", local(9), "garbage")], [], DEFAULT_PREFS)).toEqual([]);
    const [block] = timedBlocks(day, [ev("e", local(10), local(11))], [session("not a start", 30)], DEFAULT_PREFS);
    expect(block.rightHalf).toBe(false);
    expect(allDayChips(day, [ev("broken", "garbage", "2025-06-19", true)])).toEqual([]);
  });

  it.each<[string, string, number, boolean]>([
    ["ends when the event starts", "2025-06-18T09h15", 45, false],
    ["starts when the event ends", "2025-06-18T11h00", 30, false],
    ["runs into the event by its length", "2025-06-18T09h30", 45, true],
    ["covers the whole event", "2025-06-18T09h00", 180, true],
  ])("a session that %s shares the column: %s", (_what, start, minutes, shared) => {
    const [block] = timedBlocks(day, [ev("e", local(10), local(11))], [session(start, minutes)], DEFAULT_PREFS);
    expect(block.rightHalf).toBe(shared);
    expect(sharesWithEvent(session(start, minutes), [block])).toBe(shared);
  });

  // An event shared with one session is drawn in the right half; another session that only
  // touches it (ends as it starts, starts as it ends) keeps the whole width.
  it.each<[string, string, number, boolean]>([
    ["ends when the shared event starts", "2025-06-18T09h15", 45, false],
    ["starts when the shared event ends", "2025-06-18T11h00", 30, false],
    ["starts a minute before the shared event ends", "2025-06-18T10h59", 30, true],
    ["ends a minute after the shared event starts", "2025-06-18T09h16", 45, true],
  ])("a second session that %s keeps the left half: %s", (_what, start, minutes, half) => {
    const [block] = timedBlocks(day, [ev("e", local(10), local(11))], [session("2025-06-18T10h15", 30)], DEFAULT_PREFS);
    expect(block.rightHalf).toBe(true);
    expect(sharesWithEvent(session(start, minutes), [block])).toBe(half);
  });

  it("looks at every block of the right half, and only at those", () => {
    const s = session("2025-06-18T10h00", 30);
    const [right] = timedBlocks(day, [ev("r", local(10), local(11))], [s], DEFAULT_PREFS);
    const [elsewhere] = timedBlocks(day, [ev("x", local(14), local(15))], [session("2025-06-18T14h00", 30)], DEFAULT_PREFS);
    const [left] = timedBlocks(day, [ev("l", local(10), local(11))], [], DEFAULT_PREFS);
    expect(sharesWithEvent(s, [elsewhere, right])).toBe(true);
    expect(sharesWithEvent(s, [left])).toBe(false);
    expect(sharesWithEvent(session("not a start", 30), [right])).toBe(false);
  });

  it("shows no timed event among the all-day ones, nor one of another month", () => {
    expect(allDayChips(day, [ev("timed", local(9), local(10))])).toEqual([]);
    expect(allDayChips(day, [ev("later", "2025-07-18", "2025-07-19", true), ev("year", "2024-06-18", "2024-06-19", true)])).toEqual([]);
  });
});

describe("the agenda's texts and settings at their edges", () => {
  it("reads a session start with blanks around or a colon, and nothing before it", () => {
    expect(sessionStart(" 2025-06-18T10:30 ")).toEqual(new Date(2025, 5, 18, 10, 30));
    expect(sessionStart("x2025-06-18T10h30")).toBeNull();
  });

  it("draws one column for a day", () => {
    expect(columnDays("day", new Date(2025, 5, 18, 15), true)).toEqual([day]);
  });

  it("reads preferences given as an object, and keeps the defaults for wrong kinds", () => {
    expect(readPrefs({ startHour: 8, showWeekends: false })).toEqual({ ...DEFAULT_PREFS, startHour: 8, showWeekends: false });
    expect(readPrefs({ startHour: Number.NaN, endHour: "21", externalEventColor: 5, showWeekends: "no" })).toEqual(DEFAULT_PREFS);
    expect(readPrefs({ externalEventColor: "#112233" }).externalEventColor).toBe("#112233");
  });

  it.each([
    [{ startHour: "0", endHour: "1" }, { prefs: { startHour: 0, endHour: 1 } }],
    [{ startHour: "7", endHour: "" }, { errors: { endHour: "agenda.prefs.error_end_hour" } }],
    [{ startHour: "23", endHour: "23" }, { errors: { endHour: "agenda.prefs.error_end_before_start" } }],
    [{ startHour: "7", endHour: "20", externalEventColor: "#aabbccdd" }, { errors: { externalEventColor: "agenda.prefs.error_color" } }],
    [{ startHour: "7", endHour: "20", externalEventColor: "x#aabbcc" }, { errors: { externalEventColor: "agenda.prefs.error_color" } }],
  ])("checks %o", (fields, expected) => {
    const result = checkPrefs({ showWeekends: true, externalEventColor: "#EA9D52", ...fields });
    if ("prefs" in expected) expect(result).toEqual({ prefs: { ...DEFAULT_PREFS, ...expected.prefs } });
    else expect(result).toEqual(expected);
  });

  it("falls back on the agenda colour for a colour with more or other than six digits", () => {
    expect(tint("#EA9D52FF").border).toBe("rgba(72, 137, 132, 0.5)");
    expect(tint("x#EA9D52").border).toBe("rgba(72, 137, 132, 0.5)");
  });
});

describe("the agenda's times and dates as the grids write them", () => {
  it.each<[Date, Date, string]>([
    [new Date(2025, 5, 18, 9, 5), new Date(2025, 5, 18, 9, 50), "09:05 – 09:50"],
    [new Date(2025, 5, 18, 0, 0), new Date(2025, 5, 18, 0, 45), "00:00 – 00:45"],
    [new Date(2025, 5, 18, 23, 15), new Date(2025, 5, 19, 0, 0), "23:15 – 00:00"],
  ])("writes a slot from %s as %j", (from, to, text) => {
    expect(range(from, to)).toBe(text);
    expect(clock(from)).toBe(text.slice(0, 5));
  });

  // Formatters are kept per locale and form: a label of one form must never come out in another.
  it("writes each locale and form with its own formatter", () => {
    const d = new Date(2025, 5, 18, 14, 30);
    for (let round = 0; round < 2; round++) {
      expect(dateText(d, "fr-FR", { weekday: "long" })).toBe("mercredi");
      expect(dateText(d, "fr-FR", { day: "numeric", month: "long" })).toBe("18 juin");
      expect(dateText(d, "en-GB", { weekday: "long" })).toBe("Wednesday");
    }
  });

  it.each([DEFAULT_PREFS, { startHour: 0, endHour: 24, showWeekends: false, externalEventColor: "#00AA11" }])("gives the settings card a draft it saves back unchanged: %o", (prefs) => {
    const draft = draftOf(prefs);
    expect(draft).toEqual({ ...prefs, startHour: String(prefs.startHour), endHour: String(prefs.endHour) });
    expect(checkPrefs(draft)).toEqual({ prefs });
  });
});
