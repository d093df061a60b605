import { describe, expect, it } from "vitest";
import { CommandError } from "../../ipc/errors";
import type { TariffItem } from "../../ipc/records";
import {
  buildHistory,
  buildSessionInput,
  emptyForm,
  hasEnded,
  profileAmount,
  profileSaveErrorKey,
  reconcileForm,
  saveErrorText,
  toInputStart,
  toStoredStart,
  validateSessionForm,
} from "./model";
import { tariff } from "./fixtures";
import { filterPatients, patientLabel, rowTariffOptions } from "./model";

const TARIFFS = [
  tariff(1, { is_cancellation: true, is_default: true, amount: 0, amount_minor: 0 }),
  tariff(2),
  tariff(3, { is_default: true }),
  tariff(4, { is_active: false }),
];
const NOW = new Date(2026, 2, 10, 14, 7);

describe("start conversions", () => {
  it.each([
    ["2026-03-10T09h05", "2026-03-10T09:05"],
    ["2026-03-10", "2026-03-10T00:00"],
    ["2026-03-10 09:05:30", "2026-03-10T09:05"],
    ["", ""],
    ["not a date", ""],
  ])("reads %j into the date field as %j", (stored, value) => {
    expect(toInputStart(stored)).toBe(value);
  });

  it.each([
    ["2026-03-10T09:05", "2026-03-10T09h05"],
    ["2026-03-10T09:05:59", "2026-03-10T09h05"],
    ["2026-03-10T09h05", "2026-03-10T09h05"],
    ["2026-03-10", "2026-03-10T00h00"],
    ["31/02/2026 10:00", ""],
    ["  ", ""],
  ])("stores %j as %j", (value, stored) => {
    expect(toStoredStart(value)).toBe(stored);
  });
});

describe("ended", () => {
  it.each([
    ["2026-03-10T13:22", "45", true], // ends 14:07, exactly now
    ["2026-03-10T13:23", "45", false],
    ["2026-03-10T13:00", "0", false],
    ["2026-03-10T13:00", "abc", false],
    ["", "45", false],
    ["2026-03-10T13h00", "30", true],
  ])("start %j for %j minutes at 14:07: %j", (start, duration, ended) => {
    expect(hasEnded(start, duration, NOW)).toBe(ended);
  });
});

describe("form rules", () => {
  const base = { ...emptyForm(NOW, "7"), tariffId: "3" };

  it("opens empty at the current minute with the defaults", () => {
    expect(emptyForm(NOW)).toEqual({
      patientId: "", dateStart: "2026-03-10T14:07", durationMin: "45", modality: "in_person", motive: "follow_up",
      status: "to_do", paymentStatus: "unpaid", tariffId: "", paymentMethod: "",
    });
  });

  it.each<[string, Partial<typeof base>, boolean, Partial<typeof base>]>([
    ["picks the default ordinary tariff when none is chosen", { tariffId: "" }, false, { tariffId: "3" }],
    ["moves a past to_do session to completed", {}, true, { status: "completed", tariffId: "3" }],
    ["moves a future completed session back to to_do", { status: "completed" }, false, { status: "to_do" }],
    ["keeps a future cancelled session and gives it the cancellation tariff", { status: "cancelled" }, false, { status: "cancelled", tariffId: "1" }],
    ["replaces an inactive tariff by the preferred one", { tariffId: "4" }, false, { tariffId: "3" }],
    ["keeps an eligible chosen tariff", { tariffId: "2" }, false, { tariffId: "2" }],
  ])("%s", (_label, change, ended, expected) => {
    expect(reconcileForm({ ...base, ...change }, ended, TARIFFS)).toEqual({ ...base, ...change, ...expected });
  });

  it.each<[string, Partial<typeof base>, boolean, ReturnType<typeof validateSessionForm>]>([
    ["no patient stops first", { patientId: "", durationMin: "5" }, false, { banner: "sessions.form.validation.patient_required", blocked: true }],
    ["a short duration shows only under the field", { durationMin: "10" }, false, { duration: "sessions.form.validation.duration_min_not_reached", banner: undefined, blocked: true }],
    ["a long duration and a status problem: the banner names the status", { durationMin: "301", status: "completed" }, false, {
      duration: "sessions.form.validation.duration_max_exceeded", banner: "sessions.form.validation.future_status_to_do_only", blocked: true,
    }],
    ["a past to_do session", {}, true, { banner: "sessions.form.validation.past_status_requires_result", duration: undefined, blocked: true }],
    ["paid without tariff", { paymentStatus: "paid", tariffId: "" }, false, { banner: "sessions.form.validation.paid_requires_tariff", duration: undefined, blocked: true }],
    ["a duration that is not a number passes", { durationMin: "x" }, false, { banner: undefined, duration: undefined, blocked: false }],
  ])("%s", (_label, change, ended, expected) => {
    expect(validateSessionForm({ ...base, ...change }, ended)).toEqual(expected);
  });

  it("sends integers, the stored start, and a trimmed method or null", () => {
    expect(buildSessionInput({ ...base, paymentMethod: "  Chèque " })).toEqual({
      patient_id: 7, date_start: "2026-03-10T14h07", duration_min: 45, modality: "in_person", motive: "follow_up",
      status: "to_do", payment_status: "unpaid", tariff_id: 3, payment_method: "Chèque",
    });
    expect(buildSessionInput({ ...base, tariffId: "", paymentMethod: "  " })).toMatchObject({ tariff_id: null, payment_method: null });
  });
});

describe("save failures", () => {
  const refused = (value: unknown, message = typeof value === "string" ? value : "x") => new CommandError(message, value);
  it.each<[string, unknown, string]>([
    ["a field-prefixed rule text becomes its key", refused({ ValidationError: "[tariff_id] tariff must be active" }, "[tariff_id] tariff must be active"), "sessions.error.tariff_inactive"],
    ["the overlap refusal is its own key", refused({ ValidationError: "[date_start] sessions.form.validation.overlap" }, "[date_start] sessions.form.validation.overlap"), "sessions.form.validation.overlap"],
    ["an unknown text is kept", refused({ ValidationError: "unknown payment method" }, "unknown payment method"), "unknown payment method"],
    ["an exact rule text already mapped", refused({ ValidationError: "first session must use motive new_patient" }, "sessions.error.first_session_motive"), "sessions.error.first_session_motive"],
    ["not an error object", "boom", "sessions.save.error"],
  ])("%s", (_label, error, text) => {
    expect(saveErrorText(error)).toBe(text);
  });

  it.each<[unknown, string]>([
    [refused({ ValidationError: "[status] future sessions must use to_do or cancelled status" }), "sessions.form.validation.future_status_to_do_only"],
    [refused({ ValidationError: "[status] to_do status is only allowed for future sessions" }), "sessions.form.validation.past_status_requires_result"],
    [refused({ ValidationError: "a tariff is required to mark a session as paid" }, "sessions.error.paid_requires_tariff"), "sessions.form.validation.paid_requires_tariff"],
    [refused({ ValidationError: "[date_start] sessions.form.validation.overlap" }), "sessions.form.validation.overlap"],
    [refused({ Database: "disk full" }), "sessions.profile.save_error"],
  ])("the detail page shows %#", (error, key) => {
    expect(profileSaveErrorKey(error)).toBe(key);
  });
});

describe("detail history and amount", () => {
  const profile = {
    created_at: "2026-03-01T10:00:00+00:00", updated_at: "2026-03-05T10:00:00+00:00", tariff_id: 3, tariff_label: "Séance",
    billing_status: "invoiced", invoice_number: "F-9", payment_status: "paid", email_sent_at: "2026-03-06T08:00:00+00:00",
  };
  const fallback = { recipient: "?", reason: "unknown" };

  it("orders newest first, by priority at equal dates, and puts a sent session's payment at the sending time", () => {
    const entries = buildHistory(
      profile,
      [{ updated_at: "2026-03-05T10:00:00+00:00" }],
      [
        { delivery_status: "completed", recipient: null, error_message: null, sent_at: "2026-03-06T08:00:00+00:00", delivery_group_size: 3 },
        { delivery_status: "failed", recipient: "a@b.test", error_message: null, sent_at: "2026-03-05T12:00:00+00:00", delivery_group_size: 1 },
      ],
      fallback,
    );
    expect(entries.map((e) => [e.key.replace("sessions.profile.history.", ""), e.params ?? null])).toEqual([
      ["paid", null],
      ["email_sent_grouped", { recipient: "?", count: 3 }],
      ["email_failed", { recipient: "a@b.test", reason: "unknown" }],
      ["invoice_generated_number", { number: "F-9" }],
      ["updated", null],
      ["tariff_applied", { tariff: "Séance" }],
      ["created", null],
    ]);
  });

  it("counts an edit from the record when the timeline is empty, and none when never edited", () => {
    const plain = { ...profile, tariff_id: null, billing_status: "pending", invoice_number: null, payment_status: "unpaid" };
    expect(buildHistory(plain, [], [], fallback).map((e) => e.key)).toEqual(["sessions.profile.history.updated", "sessions.profile.history.created"]);
    expect(buildHistory({ ...plain, updated_at: plain.created_at }, [], [], fallback)).toHaveLength(1);
  });

  const stored = { tariff_id: 3, billing_status: "invoiced", billed_amount_minor: 5500, tariff_amount_minor: 6000, currency: "CHF" };
  it.each<[string, typeof stored, TariffItem | null, { minor: number; currency: string } | null]>([
    ["a newly chosen tariff shows its own price", stored, tariff(2, { amount_minor: 7000 }), { minor: 7000, currency: "EUR" }],
    ["an invoiced session shows what was billed", stored, tariff(3), { minor: 5500, currency: "CHF" }],
    ["an unbilled session shows its stored tariff amount", { ...stored, billing_status: "pending" }, tariff(3), { minor: 6000, currency: "CHF" }],
    ["no tariff at all shows nothing", { ...stored, tariff_id: null as unknown as number }, null, null],
  ])("%s", (_label, p, chosen, amount) => {
    expect(profileAmount(p, chosen)).toEqual(amount);
  });
});

describe("a row's tariff choices", () => {
  it.each<[string, string, number | null, number[]]>([
    ["ordinary active tariffs for a completed session", "completed", 2, [2, 3]],
    ["cancellation tariffs for a no-show", "no_show", null, [1]],
    ["the row's own inactive tariff first", "completed", 4, [4, 2, 3]],
    ["the row's ordinary tariff first on a cancelled session", "cancelled", 3, [3, 1]],
  ])("%s", (_label, status, tariffId, ids) => {
    expect(rowTariffOptions({ status, tariff_id: tariffId }, TARIFFS).map((t) => t.id)).toEqual(ids);
  });
});

describe("the session dialog's patient picker", () => {
  const people = [
    { id: 1, first_name: "Inès", last_name: "Martin", preferred_first_name: null, email: null },
    { id: 2, first_name: "Camille", last_name: "Aubert", preferred_first_name: "Cam", email: "cam@example.org" },
    { id: 3, first_name: "Étienne", last_name: "Roux", preferred_first_name: "Tienou", email: null },
    { id: 4, first_name: "Zoé", last_name: "Lefèvre-Œuvray", preferred_first_name: null, email: null },
  ];
  it.each([
    ["ines", [1]],
    ["INÈS", [1]],
    ["aubert camille", [2]],
    ["camille aubert", [2]],
    ["cam", [2]],
    ["tienou", [3]],
    ["etienne roux", [3]],
    ["oeuvray", [4]],
    ["lefevre", [4]],
    ["example.org", [2]],
    ["  ", [1, 2, 3, 4]],
    ["martin aubert", []],
  ])("finds %j", (typed, ids) => {
    expect(filterPatients(people, typed).map((p) => p.id)).toEqual(ids);
  });
  it("labels by the name the person goes by, and the chosen label still finds them", () => {
    expect(patientLabel(people[1])).toBe("Cam Aubert (cam@example.org)");
    expect(patientLabel(people[2])).toBe("Tienou Roux");
    expect(filterPatients(people, patientLabel(people[1])).map((p) => p.id)).toEqual([2]);
  });
});
