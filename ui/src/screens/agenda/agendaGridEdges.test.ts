import { describe, expect, it } from "vitest";
import { nextFreeQuarter, nowOffset, overlapLayout, parseYmd, readRange, stepPeriod, viewForKey } from "./agendaGrid";

// The agenda's arithmetic where its rules meet: sessions that touch without overlapping, ties, the
// end of the day, steps of more than one, and the second language forms.
const at = (h: number, m = 0) => new Date(2025, 5, 18, h, m).getTime();
const span = (id: number, from: [number, number], to: [number, number]) => ({ id, start: at(...from), end: at(...to) });

describe("overlapping sessions at their edges", () => {
  it("starts a new cluster with a session that begins when the last one ends", () => {
    const layout = overlapLayout([span(1, [9, 0], [10, 0]), span(2, [9, 0], [10, 0]), span(3, [10, 0], [11, 0])]);
    expect(layout.get(3)).toEqual({ column: 0, columns: 1 });
    expect(layout.get(1)?.columns).toBe(2);
  });

  it("keeps a cluster open until its longest session ends", () => {
    const layout = overlapLayout([span(1, [9, 0], [12, 0]), span(2, [9, 30], [10, 0]), span(3, [10, 30], [11, 0])]);
    expect(layout.get(3)).toEqual({ column: 1, columns: 2 });
  });

  it("gives the first column to the longer of two sessions starting together, then to the lower id", () => {
    expect(overlapLayout([span(1, [9, 0], [10, 0]), span(2, [9, 0], [11, 0])]).get(2)?.column).toBe(0);
    expect(overlapLayout([span(5, [9, 0], [10, 0]), span(4, [9, 0], [10, 0])]).get(4)?.column).toBe(0);
  });
});

describe("the agenda's periods and keys at their edges", () => {
  it("steps weeks by several at once, both ways", () => {
    const wednesday = new Date(2025, 5, 18);
    expect(stepPeriod("week", wednesday, 2)).toEqual(new Date(2025, 6, 2));
    expect(stepPeriod("week", wednesday, -3)).toEqual(new Date(2025, 4, 28));
  });

  it("reads only a whole day's text", () => {
    expect(parseYmd("x2025-06-18")).toBeNull();
    expect(parseYmd("2025-06-18x")).toBeNull();
    expect(parseYmd(20250618)).toBeNull();
  });

  it("reads the sessions of whole weeks for a month, and of the period otherwise", () => {
    const day = new Date(2025, 5, 18);
    expect(readRange("month", day)).toEqual({ from: "2025-05-26", to: "2025-07-06" });
    expect(readRange("week", day)).toEqual({ from: "2025-06-16", to: "2025-06-22" });
    expect(readRange("day", day)).toEqual({ from: "2025-06-18", to: "2025-06-18" });
  });

  it("takes English keys for every English locale", () => {
    expect(viewForKey("d", "en-GB")).toBe("day");
    expect(viewForKey("j", "fr-CA")).toBe("day");
  });

  it("places the now-line inside the shown hours, their first and last minutes included", () => {
    expect(nowOffset(new Date(2025, 5, 18, 7, 30), 7, 20)).toBe(28);
    expect(nowOffset(new Date(2025, 5, 18, 7, 0), 7, 20)).toBe(0);
    expect(nowOffset(new Date(2025, 5, 18, 20, 0), 7, 20)).toBe(13 * 56);
    expect(nowOffset(new Date(2025, 5, 18, 6, 59), 7, 20)).toBeNull();
    expect(nowOffset(new Date(2025, 5, 18, 20, 1), 7, 20)).toBeNull();
  });

  it("offers no quarter past midnight when the evening is taken", () => {
    const now = new Date(2025, 5, 18, 23, 40);
    const evening = [{ start: at(23, 45), end: new Date(2025, 5, 19).getTime() }];
    expect(nextFreeQuarter(now, evening, 15)).toEqual(new Date(2025, 5, 18, 23, 45));
  });
});
