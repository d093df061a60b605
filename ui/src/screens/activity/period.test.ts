import { describe, expect, it } from "vitest";
import { changeChip, clampToLatest, comparisonRange, periodLabel, periodRange, type ComparisonMode, type Granularity } from "./period";

const day = (text: string) => {
  const [y, m, d] = text.split("-").map(Number);
  return new Date(y, m - 1, d, 15, 30);
};

describe("periods", () => {
  it.each<[string, Granularity, number, string, string]>([
    ["2025-03-09", "week", 0, "2025-03-03", "2025-03-09"],
    ["2025-03-10", "week", 0, "2025-03-10", "2025-03-16"],
    ["2025-03-09", "week", -1, "2025-02-24", "2025-03-02"],
    ["2025-01-01", "week", 0, "2024-12-30", "2025-01-05"],
    ["2025-03-31", "month", -1, "2025-02-01", "2025-02-28"],
    ["2024-03-31", "month", -1, "2024-02-01", "2024-02-29"],
    ["2025-01-15", "month", -1, "2024-12-01", "2024-12-31"],
    ["2025-05-31", "quarter", 0, "2025-04-01", "2025-06-30"],
    ["2025-05-31", "quarter", -2, "2024-10-01", "2024-12-31"],
    ["2024-02-29", "year", -1, "2023-01-01", "2023-12-31"],
  ])("from %s, the %s at offset %s runs from %s to %s", (today, granularity, offset, from, to) => {
    expect(periodRange(granularity, offset, day(today))).toEqual({ from, to });
  });

  it.each<[string, string, Granularity, ComparisonMode, [string, string] | null]>([
    ["2025-03-03", "2025-03-09", "week", "previous_period", ["2025-02-24", "2025-03-02"]],
    ["2025-03-01", "2025-03-31", "month", "previous_period", ["2025-02-01", "2025-02-28"]],
    ["2025-01-01", "2025-03-31", "quarter", "previous_period", ["2024-10-01", "2024-12-31"]],
    ["2025-01-01", "2025-12-31", "year", "previous_period", ["2024-01-01", "2024-12-31"]],
    ["2024-02-01", "2024-02-29", "month", "previous_year", ["2023-02-01", "2023-03-01"]],
    ["2025-03-03", "2025-03-09", "week", "previous_year", ["2024-03-03", "2024-03-09"]],
    ["2025-02-30", "2025-03-09", "month", "previous_period", null],
  ])("compares %s..%s (%s, %s) with %j", (from, to, granularity, mode, expected) => {
    expect(comparisonRange({ from, to }, granularity, mode)).toEqual(expected && { from: expected[0], to: expected[1] });
  });

  it.each<[string, string, Granularity, "fr" | "en", string]>([
    ["2025-01-01", "2025-12-31", "year", "fr", "2025"],
    ["2025-04-01", "2025-06-30", "quarter", "fr", "T2 2025"],
    ["2025-04-01", "2025-06-30", "quarter", "en", "T2 2025"],
    ["2025-02-01", "2025-02-28", "month", "fr", "février 2025"],
    ["2025-03-01", "2025-03-31", "month", "en", "March 2025"],
    ["2025-03-03", "2025-03-09", "week", "fr", "03/03/2025 - 09/03/2025"],
  ])("labels %s..%s (%s) in %s as %j", (from, to, granularity, language, label) => {
    expect(periodLabel({ from, to }, granularity, language)).toBe(label);
  });

  it.each<[string, Granularity, number, string | null, number]>([
    ["2025-03-10", "month", 0, "2025-01-15", -2],
    ["2025-03-10", "month", 0, "2025-01-15T18:45:00", -2],
    ["2025-03-10", "month", 0, "2025-03-02T09:00:00", 0],
    ["2025-03-10", "month", 0, "2025-06-02", 0],
    ["2025-03-10", "month", -5, "2025-01-15", -5],
    ["2025-03-10", "month", -1, "2025-01-15", -2],
    ["2025-03-10", "quarter", 0, "2024-11-30", -1],
    ["2025-03-10", "quarter", 0, "2024-09-30", -2],
    ["2025-03-10", "year", 0, "2023-07-01", -2],
    ["2025-03-31", "week", 0, "2025-03-02", -5],
    ["2025-03-10", "week", 0, "2024-10-27", -20],
    ["2025-03-10", "month", 0, null, 0],
    ["2025-03-10", "month", 0, "", 0],
    ["2025-03-10", "month", 0, "someday", 0],
    ["2025-03-10", "month", 0, "2025-01-15 10:00:00", 0],
  ])("on %s with the %s view at offset %s, the latest activity %j holds the offset at %s", (today, granularity, offset, latest, expected) => {
    expect(clampToLatest(offset, granularity, day(today), latest)).toBe(expected);
  });

  it.each<[number, number | null, ReturnType<typeof changeChip>]>([
    [120, null, undefined],
    [120, 0, { value: 0, direction: "flat" }],
    [120, 1e-17, { value: 0, direction: "flat" }],
    [120, 100, { value: 20, direction: "up" }],
    [75, 100, { value: -25, direction: "down" }],
    [100, 100, { value: 0, direction: "flat" }],
  ])("compares %s with %s as %j", (current, comparison, chip) => {
    expect(changeChip(current, comparison)).toEqual(chip);
  });
});
