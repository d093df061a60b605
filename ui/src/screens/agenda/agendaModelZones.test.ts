import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { ExternalCalendarEventItem } from "../../ipc/records";
import { allDayChips, eventTime } from "./agendaModel";

// A practice in Martinique, four hours behind UTC all year: a bare date read as an instant would
// be the evening before there, and an all-day event would sit on the wrong day. Where the machine
// runs on UTC the two readings agree, so the zone is set here.
const zone = process.env.TZ;
beforeAll(() => {
  process.env.TZ = "America/Martinique";
});
afterAll(() => {
  if (zone === undefined) delete process.env.TZ;
  else process.env.TZ = zone;
});

const allDay = (dtstart: string, dtend: string): ExternalCalendarEventItem => ({
  id: dtstart,
  agenda_id: "a",
  uid: dtstart,
  summary: "Congés – Fête-Dieu",
  dtstart,
  dtend,
  all_day: true,
  status: "CONFIRMED",
  agenda_name: "Cabinet Fort-de-France",
  agenda_color: null,
});

describe("external event times in a zone behind UTC", () => {
  it("runs in that zone", () => {
    expect(new Date(2025, 5, 18).toISOString()).toBe("2025-06-18T04:00:00.000Z");
  });

  // The expected local times as [year, month, day, hour, minute], built once the zone is set.
  it.each<[string, [number, number, number, number?, number?] | null]>([
    ["2025-06-18", [2025, 6, 18]],
    [" 2025-06-18 ", [2025, 6, 18]],
    ["2025-12-31", [2025, 12, 31]],
    ["2025-06-18T14:00:00Z", [2025, 6, 18, 10]],
    ["2025-06-18T09:30:00-04:00", [2025, 6, 18, 9, 30]],
    [" 2025-06-18T14:00:00Z ", [2025, 6, 18, 10]],
    ["2025-06-18x", null],
    ["x2025-06-18", null],
    ["garbage", null],
  ])("reads %j as the local time %j", (text, expected) => {
    expect(eventTime(text)).toEqual(expected && new Date(expected[0], expected[1] - 1, expected[2], expected[3] ?? 0, expected[4] ?? 0));
  });

  it("shows an all-day event on its own day, not on the evening before", () => {
    const event = allDay("2025-06-18", "2025-06-19");
    expect(allDayChips(new Date(2025, 5, 18), [event])).toEqual([event]);
    expect(allDayChips(new Date(2025, 5, 17), [event])).toEqual([]);
    const newYear = allDay("2026-01-01", "2026-01-02");
    expect(allDayChips(new Date(2026, 0, 1), [newYear])).toEqual([newYear]);
    expect(allDayChips(new Date(2025, 11, 31), [newYear])).toEqual([]);
  });
});
