import { describe, expect, it } from "vitest";
import type { TimelineItem } from "./model";
import { lastHeldSession } from "./model";

const item = (id: number, date: string, status: string | null = "completed"): TimelineItem => ({
  session_id: id, date_start: date, session_type: "follow_up", status, note_snippet: null, note_full: null,
  modality: "in_person", payment_status: "paid", duration_min: 50,
});
const NOW = new Date(2026, 11, 28, 12, 0);

describe("the session the notes open on", () => {
  // Timelines are newest first. [name, timeline, expected id]
  it.each<[string, TimelineItem[], number | null]>([
    ["the last held one, past the sessions to come", [item(5, "2027-01-08T10h00", "to_do"), item(4, "2027-01-02T10h00"), item(3, "2026-12-20T10h00"), item(2, "2026-12-01T10h00")], 3],
    ["a held one before a later cancellation and no-show", [item(4, "2026-12-27T10h00", "cancelled"), item(3, "2026-12-26T10h00", "no_show"), item(2, "2026-12-10T10h00")], 2],
    ["one that started at this very minute", [item(3, "2026-12-28T12h00"), item(2, "2026-12-10T10h00")], 3],
    ["not one starting a minute later", [item(3, "2026-12-28T12h01"), item(2, "2026-12-10T10h00")], 2],
    ["the last started one when none was held", [item(3, "2027-01-02T10h00", "to_do"), item(2, "2026-12-10T10h00", "cancelled"), item(1, "2026-12-01T10h00", "to_do")], 2],
    ["the nearest one to come when all are to come", [item(3, "2027-02-02T10h00", "to_do"), item(2, "2027-01-10T10h00", "to_do")], 2],
    ["none in an empty timeline", [], null],
  ])("is %s", (_name, timeline, expected) => {
    expect(lastHeldSession(timeline, NOW)?.session_id ?? null).toBe(expected);
  });
});
