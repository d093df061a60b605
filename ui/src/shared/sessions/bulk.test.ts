import { describe, expect, it } from "vitest";
import type { SessionListItem } from "../../ipc/records";
import { bulkStatuses, bulkTariffs, emptySelection, hasSelection, resolveIds, selectedCount, tariffForStatus, toggle, togglePage, type Selection } from "./bulk";
import { tariff } from "./fixtures";

const row = (id: number, extra: Partial<SessionListItem> = {}): SessionListItem => ({
  session_id: id, patient_id: 7, patient_display_name: "", patient_first_name: "", patient_last_name: "", date_start: "2026-03-01T10h00",
  duration_min: 45, motive: "follow_up", modality: "in_person", status: "completed", payment_status: "unpaid", billing_status: "pending",
  email_status: null, email_sent_at: null, invoice_number: null, invoice_file_path: null, tariff_id: 2, tariff_label: null, tariff_amount: null,
  tariff_amount_minor: null, billed_amount_minor: null, currency: "EUR", payment_method: null, ...extra,
});
const TARIFFS = [tariff(1, { is_cancellation: true, is_default: true }), tariff(5, { is_cancellation: true }), tariff(2), tariff(3, { is_default: true }), tariff(4, { is_active: false })];
const explicit = (...ids: number[]): Selection => ({ scope: "explicit", selected: new Set(ids), excluded: new Set() });
const NOW = new Date(2026, 2, 10, 12, 0);

describe("selection", () => {
  it("counts ticks, or the total less the unticked never below zero", () => {
    expect(selectedCount(explicit(1, 2), 50)).toBe(2);
    const all: Selection = { scope: "all_filtered", selected: new Set(), excluded: new Set([1, 2, 3]) };
    expect(selectedCount(all, 10)).toBe(7);
    expect(selectedCount(all, 2)).toBe(0);
    expect(selectedCount(toggle(all, 3), 10)).toBe(8);
  });

  it.each([
    ["nothing ticked", emptySelection(), false],
    ["a tick", explicit(4), true],
    ["a tick taken back", toggle(explicit(4), 4), false],
    ["every filtered session", { scope: "all_filtered", selected: new Set(), excluded: new Set() } as Selection, true],
    ["every filtered session, all unticked", { scope: "all_filtered", selected: new Set(), excluded: new Set([1, 2]) } as Selection, true],
  ])("has a selection for the bar with %s: %s", (_case, selection, expected) => {
    expect(hasSelection(selection)).toBe(expected);
  });

  it("ticks a page, then unticks it, in both scopes", () => {
    const ticked = togglePage(explicit(9), [1, 2]);
    expect([...ticked.selected].sort()).toEqual([1, 2, 9]);
    expect([...togglePage(ticked, [1, 2]).selected]).toEqual([9]);
    const all = togglePage({ scope: "all_filtered", selected: new Set(), excluded: new Set() }, [1, 2]);
    expect([...all.excluded].sort()).toEqual([1, 2]);
  });

  it("reads every matching id in one call, in order, less the unticked ones", async () => {
    let reads = 0;
    const read = async () => {
      reads += 1;
      return Array.from({ length: 250 }, (_, i) => i + 1);
    };
    const resolved = await resolveIds({ scope: "all_filtered", selected: new Set(), excluded: new Set([3, 200]) }, read);
    expect(resolved).toHaveLength(248);
    expect(resolved.slice(0, 3)).toEqual([1, 2, 4]);
    expect(reads).toBe(1);
    expect(await resolveIds(explicit(4, 8), read)).toEqual([4, 8]);
    expect(await resolveIds(emptySelection(), read)).toEqual([]);
    expect(reads).toBe(1);
  });
});

describe("bar choices", () => {
  const cancelled = row(1, { status: "cancelled" });
  const done = row(2);
  it.each<[string, Selection, number[], boolean]>([
    ["only cancelled sessions: cancellation tariffs", explicit(1), [1, 5], false],
    ["only ordinary sessions: ordinary tariffs", explicit(2), [2, 3], false],
    ["a mix: every active tariff and the warning", explicit(1, 2), [1, 5, 2, 3], true],
    ["nothing visible: every active tariff", explicit(99), [1, 5, 2, 3], false],
    ["all filtered: every active tariff, no warning", { scope: "all_filtered", selected: new Set(), excluded: new Set() }, [1, 5, 2, 3], false],
  ])("%s", (_label, selection, ids, mixed) => {
    const listed = bulkTariffs(selection, [cancelled, done], TARIFFS);
    expect([listed.tariffs.map((x) => x.id), listed.mixed]).toEqual([ids, mixed]);
  });

  it.each<[string, SessionListItem[], string[]]>([
    ["future sessions", [row(1, { date_start: "2026-03-11T10h00" })], ["to_do", "cancelled"]],
    ["past sessions", [row(1), row(2)], ["completed", "cancelled", "no_show"]],
    ["a mix", [row(1), row(2, { date_start: "2026-03-11T10h00" })], ["cancelled"]],
    ["none", [], ["cancelled"]],
  ])("statuses for %s", (_label, picked, statuses) => {
    expect(bulkStatuses(picked, NOW)).toEqual(statuses);
  });

  it.each<[string, SessionListItem, string, number | null, number | null]>([
    ["cancelled: the default cancellation tariff", row(1), "cancelled", null, 1],
    ["completed: the patient's own ordinary tariff", row(1), "completed", 2, 2],
    ["completed: the default ordinary tariff when the patient's is inactive", row(1), "completed", 4, 3],
    ["a billed session keeps its stored tariff", row(1, { billing_status: "invoiced", tariff_id: 4 }), "no_show", null, 4],
    ["a session with an invoice number keeps its stored tariff", row(1, { invoice_number: "F-1", tariff_id: 2 }), "cancelled", null, 2],
  ])("%s", (_label, r, status, own, expected) => {
    expect(tariffForStatus(r, status, TARIFFS, { default_tariff_id: own })).toBe(expected);
  });
});
