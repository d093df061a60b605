import { describe, expect, it } from "vitest";
import { isTransmitted, sendUncertain, sessionBillability, type Billability, type BillabilityFields } from "./billability";
import { preflight, type BillingRow } from "./BillingFlow";

// 28/12/2026 at noon, local time: the rule reads stored starts as the machine's wall clock.
const NOW = new Date(2026, 11, 28, 12, 0);
const held = (over: Partial<BillabilityFields> = {}): BillabilityFields => ({ status: "completed", date_start: "2026-12-21T10h00", tariff_amount_minor: 6000, billed_amount_minor: null, ...over });

describe("billability", () => {
  it.each<[string, Partial<BillabilityFields>, string]>([
    ["a held session", {}, "billable"],
    ["a session starting one minute from now", { date_start: "2026-12-28T12h01" }, "not_yet_held"],
    ["a session starting now", { date_start: "2026-12-28T12h00" }, "billable"],
    ["the session of F-2026-0008, on 06/01/2027", { date_start: "2027-01-06T10h00", status: "to_do" }, "not_yet_held"],
    ["a cancelled session ahead, even with a fee", { date_start: "2027-01-06T10h00", status: "cancelled", tariff_amount_minor: 3000 }, "not_yet_held"],
    ["a cancelled session with its fee", { status: "cancelled", tariff_amount_minor: 3000 }, "billable"],
    ["a no-show with its fee", { status: "no_show", tariff_amount_minor: 3000 }, "billable"],
    ["a cancelled session at 0 €", { status: "cancelled", tariff_amount_minor: 0 }, "no_amount"],
    ["a session without any amount", { tariff_amount_minor: null }, "no_amount"],
    ["a billed amount of 0 over a tariff's 60 €", { billed_amount_minor: 0 }, "no_amount"],
    ["a billed amount over a tariff at 0 €", { tariff_amount_minor: 0, billed_amount_minor: 4500 }, "billable"],
    ["a past session still to do", { status: "to_do" }, "not_marked_held"],
    ["a start that cannot be read", { date_start: "06/01/2027" }, "not_yet_held"],
  ])("%s", (_name, over, expected) => {
    expect(sessionBillability(held(over), NOW)).toBe(expected);
  });

  // The backend's own table of the rule, case for case (its amount is the tariff's here): the two
  // copies must answer alike, or the page offers a session the backend refuses, or bills one
  // without asking. An unreadable start, refused there with a reason of its own, is left out here
  // with those still ahead.
  it.each<[string, string, string, number, Billability]>([
    ["held", "completed", "2026-12-21T10h00", 6000, "billable"],
    ["the session of F-2026-0008", "to_do", "2027-01-06T10h00", 6000, "not_yet_held"],
    ["held status, date ahead", "completed", "2027-01-06T10h00", 6000, "not_yet_held"],
    ["cancelled ahead with a fee", "cancelled", "2027-01-06T10h00", 3000, "not_yet_held"],
    ["cancelled with a fee", "cancelled", "2026-12-21T10h00", 3000, "billable"],
    ["no-show with a fee", "no_show", "2026-12-21T10h00", 3000, "billable"],
    ["cancelled at 0", "cancelled", "2026-12-21T10h00", 0, "no_amount"],
    ["one cent", "completed", "2026-12-21T10h00", 1, "billable"],
    ["negative", "completed", "2026-12-21T10h00", -6000, "no_amount"],
    ["past, still to do", "to_do", "2026-12-21T10h00", 6000, "not_marked_held"],
    ["past, no status", "", "2026-12-21T10h00", 6000, "not_marked_held"],
    ["unreadable start", "completed", "06/01/2027", 6000, "not_yet_held"],
    ["two days ahead", "to_do", "2026-12-30T12h00", 6000, "not_yet_held"],
  ])("as the backend rules it: %s", (_name, status, date_start, amount, expected) => {
    expect(sessionBillability({ status, date_start, tariff_amount_minor: amount, billed_amount_minor: null }, NOW)).toBe(expected);
  });

  it.each<[string, Parameters<typeof isTransmitted>[0], boolean]>([
    ["issued, never sent", { billing_status: "invoiced", email_status: null }, false],
    ["a failed send", { billing_status: "invoiced", email_status: "failed" }, false],
    ["e-mailed", { billing_status: "paid", email_status: "sent" }, true],
    ["e-mailed, then issued again", { billing_status: "invoiced", email_status: "sent" }, true],
    ["deposited", { billing_status: "paid", email_status: null }, true],
    ["a send the application did not see end", { billing_status: "invoiced", email_status: "failed", email_attempt_started_at: "2026-12-27T09:00:00Z" }, true],
  ])("an invoice %s is transmitted: %s", (_name, row, expected) => {
    expect(isTransmitted(row)).toBe(expected);
    // Of the transmitted ones, only a send not seen to end is uncertain.
    expect(sendUncertain(row)).toBe(Boolean(row.email_attempt_started_at));
  });
});

describe("billing prompt's preflight", () => {
  const row = (id: number, over: Partial<BillingRow> = {}): BillingRow => ({
    session_id: id, patient_display_name: "Jean Dupont", date_start: "2026-12-21T10h00", tariff_label: "Séance", tariff_amount_minor: 6000,
    currency: "EUR", payment_status: "unpaid", status: "completed", patient_email: "jean@example.org", ...over,
  });

  it("bills only what the rule allows and names every session it leaves out or bills as held", () => {
    const rows = [
      row(1),
      row(2, { date_start: "2027-01-06T10h00", status: "to_do" }),
      row(3, { status: "cancelled", tariff_amount_minor: 0 }),
      row(4, { status: "to_do" }),
      row(5, { tariff_label: null }),
      row(6, { invoice_number: "F-2026-0003", billing_status: "paid", email_status: "sent" }),
      row(7, { invoice_number: "F-2026-0004", billing_status: "invoiced" }),
      row(8, { status: "no_show", tariff_amount_minor: 3000, patient_email: "" }),
    ];
    const ids = (list: BillingRow[]) => list.map((r) => r.session_id);
    const result = preflight(rows, NOW);
    expect(ids(result.billable)).toEqual([1, 4, 7, 8]);
    expect(ids(result.notMarkedHeld)).toEqual([4]);
    expect(ids(result.notYetHeld)).toEqual([2]);
    expect(ids(result.noAmount)).toEqual([3]);
    expect(ids(result.missingTariff)).toEqual([5]);
    expect(ids(result.transmitted)).toEqual([6]);
    expect(ids(result.missingEmail)).toEqual([8]);
  });

  // A screen that does not know the patient's address names nothing; a known but empty one is named.
  it.each<[string, Partial<BillingRow>, boolean]>([
    ["an address", {}, false],
    ["an address the screen does not know", { patient_email: undefined }, false],
    ["no address", { patient_email: null }, true],
    ["an empty address", { patient_email: "" }, true],
    ["a blank address", { patient_email: " \u00a0" }, true],
  ])("names a billed session with %s as missing an e-mail: %s", (_name, over, missing) => {
    const result = preflight([row(1, over)], NOW);
    expect(result.billable.map((r) => r.session_id)).toEqual([1]);
    expect(result.missingEmail.map((r) => r.session_id)).toEqual(missing ? [1] : []);
  });

  it.each<[string, string | null]>([
    ["no tariff", null],
    ["an empty label", ""],
    ["a blank label", "  "],
  ])("leaves out a session with %s as missing a tariff", (_name, label) => {
    const result = preflight([row(1, { tariff_label: label }), row(2)], NOW);
    expect(result.missingTariff.map((r) => r.session_id)).toEqual([1]);
    expect(result.billable.map((r) => r.session_id)).toEqual([2]);
  });

  // A list row carries the stored status as it is: none at all is not a held session.
  it("asks about a past session that carries no status, and bills it", () => {
    const result = preflight([row(1, { status: undefined }), row(2, { status: "" }), row(3)], NOW);
    expect(result.billable.map((r) => r.session_id)).toEqual([1, 2, 3]);
    expect(result.notMarkedHeld.map((r) => r.session_id)).toEqual([1, 2]);
  });

  // An issued invoice keeps its number: it is generated again whatever its date, unless sent.
  it("generates again an issued invoice of a session the rule would now refuse", () => {
    const result = preflight([row(1, { invoice_number: "F-2026-0008", billing_status: "invoiced", date_start: "2027-01-06T10h00" })], NOW);
    expect(result.billable.map((r) => r.session_id)).toEqual([1]);
  });
});
