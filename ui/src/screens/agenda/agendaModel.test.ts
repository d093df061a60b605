import { describe, expect, it } from "vitest";
import { i18n, initI18n, loadLanguage } from "../../i18n";
import type { ExternalCalendarEventItem, SessionListItem } from "../../ipc/records";
import { allDayChips, checkPrefs, columnDays, DEFAULT_PREFS, periodOf, readPrefs, sessionLabel, sharesWithEvent, timedBlocks, tint } from "./agendaModel";

const ev = (id: string, dtstart: string, dtend: string, all_day = false): ExternalCalendarEventItem => ({
  id,
  agenda_id: "a",
  uid: id,
  summary: `S ${id}`,
  dtstart,
  dtend,
  all_day,
  status: "CONFIRMED",
  agenda_name: null,
  agenda_color: null,
});
// Local times: the tests run in the machine's zone, so events are written without one... as local Dates.
const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).toISOString();
const day = new Date(2025, 5, 18); // Wednesday 18 June 2025

describe("the agenda's periods and columns", () => {
  it("sends local bounds as UTC text with milliseconds", () => {
    const week = periodOf("week", day);
    expect(week.from).toBe(new Date(2025, 5, 16).toISOString());
    expect(week.to).toBe(new Date(2025, 5, 22, 23, 59, 59, 999).toISOString());
    expect(periodOf("month", day).to).toBe(new Date(2025, 5, 30, 23, 59, 59, 999).toISOString());
    expect(periodOf("day", day).from).toBe(new Date(2025, 5, 18).toISOString());
  });
  it("drops Saturday and Sunday only from the drawn columns", () => {
    expect(columnDays("week", day, true)).toHaveLength(7);
    expect(columnDays("week", day, false).map((d) => d.getDay())).toEqual([1, 2, 3, 4, 5]);
  });
  it("reads the display preferences with their defaults", () => {
    expect(readPrefs(null)).toEqual(DEFAULT_PREFS);
    expect(readPrefs('{"startHour":8,"showWeekends":false}')).toEqual({ ...DEFAULT_PREFS, startHour: 8, showWeekends: false });
    expect(readPrefs("not json")).toEqual(DEFAULT_PREFS);
  });
});

describe("timed blocks", () => {
  it.each([
    ["a 10-minute event is 22 px high", local(2025, 6, 18, 9, 0), local(2025, 6, 18, 9, 10), { top: 112, height: 22 }],
    ["an hour is 56 px from its offset", local(2025, 6, 18, 8, 30), local(2025, 6, 18, 9, 30), { top: 84, height: 56 }],
    ["one starting before the grid is drawn from above it", local(2025, 6, 18, 6, 0), local(2025, 6, 18, 8, 0), { top: -56, height: 112 }],
  ])("%s", (_label, start, end, geometry) => {
    const [block] = timedBlocks(day, [ev("e", start, end)], [], DEFAULT_PREFS);
    expect({ top: block.top, height: block.height }).toEqual(geometry);
    expect(block.rightHalf).toBe(false);
  });
  it("leaves out events outside the visible hours or on another day", () => {
    const events = [ev("before", local(2025, 6, 18, 5), local(2025, 6, 18, 7)), ev("other", local(2025, 6, 19, 9), local(2025, 6, 19, 10))];
    expect(timedBlocks(day, events, [], DEFAULT_PREFS)).toEqual([]);
    const late = ev("late", local(2025, 6, 18, 23), local(2025, 6, 19, 1));
    expect(timedBlocks(day, [late], [], { ...DEFAULT_PREFS, endHour: 24 })).toHaveLength(1);
    expect(timedBlocks(new Date(2025, 5, 19), [late], [], { ...DEFAULT_PREFS, endHour: 24 })).toHaveLength(0);
  });
  it("shares the column with a live session only", () => {
    const e = ev("e", local(2025, 6, 18, 10), local(2025, 6, 18, 11));
    const session = { date_start: "2025-06-18T10h30", duration_min: 45, status: "to_do" };
    const [shared] = timedBlocks(day, [e], [session], DEFAULT_PREFS);
    expect(shared.rightHalf).toBe(true);
    expect(sharesWithEvent(session, [shared])).toBe(true);
    const [alone] = timedBlocks(day, [e], [{ ...session, status: "cancelled" }], DEFAULT_PREFS);
    expect(alone.rightHalf).toBe(false);
    expect(timedBlocks(day, [e], [{ ...session, status: "no_show" }], DEFAULT_PREFS)[0].rightHalf).toBe(true);
    expect(timedBlocks(day, [e], [{ ...session, date_start: "2025-06-18T11h00" }], DEFAULT_PREFS)[0].rightHalf).toBe(false);
  });
  it("puts all-day events on their first day only", () => {
    const trip = ev("trip", "2025-06-18", "2025-06-21", true);
    expect(allDayChips(day, [trip])).toHaveLength(1);
    expect(allDayChips(new Date(2025, 5, 19), [trip])).toHaveLength(0);
    expect(timedBlocks(day, [trip], [], DEFAULT_PREFS)).toEqual([]);
  });
  it("tints the agenda colour and falls back on a bad one", () => {
    expect(tint("#EA9D52")).toEqual({ background: "rgba(234, 157, 82, 0.12)", border: "rgba(234, 157, 82, 0.5)", text: "rgb(82, 55, 29)" });
    expect(tint("red").border).toBe("rgba(72, 137, 132, 0.5)");
  });
});

describe("the display preferences of the settings card", () => {
  const draft = (startHour: string, endHour: string, externalEventColor = "#ea9d52") => ({ startHour, endHour, showWeekends: false, externalEventColor });
  it.each([
    [draft("8", "19"), { startHour: 8, endHour: 19, showWeekends: false, externalEventColor: "#EA9D52" }],
    [draft(" 0 ", "24"), { startHour: 0, endHour: 24, showWeekends: false, externalEventColor: "#EA9D52" }],
    [draft("23", "24", " #00aa11 "), { startHour: 23, endHour: 24, showWeekends: false, externalEventColor: "#00AA11" }],
  ])("keeps %o", (d, prefs) => {
    expect(checkPrefs(d)).toEqual({ prefs });
  });
  it.each([
    [draft("9", "9"), { endHour: "agenda.prefs.error_end_before_start" }],
    [draft("18", "8"), { endHour: "agenda.prefs.error_end_before_start" }],
    [draft("24", "24"), { startHour: "agenda.prefs.error_start_hour" }],
    [draft("-1", "25"), { startHour: "agenda.prefs.error_start_hour", endHour: "agenda.prefs.error_end_hour" }],
    [draft("7.5", "0"), { startHour: "agenda.prefs.error_start_hour", endHour: "agenda.prefs.error_end_hour" }],
    [draft("", "20"), { startHour: "agenda.prefs.error_start_hour" }],
    [draft("7", "20", "orange"), { externalEventColor: "agenda.prefs.error_color" }],
    [draft("7", "20", "#abc"), { externalEventColor: "agenda.prefs.error_color" }],
  ])("refuses %o beside its field", (d, errors) => {
    expect(checkPrefs(d)).toEqual({ errors });
  });
  it("reads back what it saves", () => {
    const saved = checkPrefs(draft("6", "22"));
    expect("prefs" in saved && readPrefs(JSON.stringify(saved.prefs))).toEqual({ startHour: 6, endHour: 22, showWeekends: false, externalEventColor: "#EA9D52" });
  });
});

describe("sessionLabel", () => {
  const record = (extra: Partial<SessionListItem> = {}): SessionListItem => ({
    session_id: 1, patient_id: 7, patient_display_name: "Odile Varenne", patient_first_name: "Odile", patient_last_name: "Varenne",
    date_start: "2026-03-10T09h00", duration_min: 45, motive: "follow_up", modality: "in_person", status: "to_do", payment_status: "unpaid",
    billing_status: "pending", email_status: null, email_sent_at: null, invoice_number: null, invoice_file_path: null, tariff_id: null,
    tariff_label: null, tariff_amount: null, tariff_amount_minor: null, billed_amount_minor: null, currency: "EUR", payment_method: null, ...extra,
  });

  it("words each record in the dictionary asked, and a changed record anew", async () => {
    await loadLanguage("en");
    initI18n("fr");
    const fr = i18n.getFixedT("fr");
    const en = i18n.getFixedT("en");
    const s = record();
    const paid = record({ status: "completed", payment_status: "paid" });
    // Asked twice each, so that a kept label must still be the right one.
    for (let round = 0; round < 2; round++) {
      expect(sessionLabel(fr, s, "09:00 – 09:45")).toBe("09:00 – 09:45, Odile Varenne, En présentiel, À réaliser, Impayé");
      expect(sessionLabel(en, s, "09:00 – 09:45")).toBe("09:00 – 09:45, Odile Varenne, In person, To do, Unpaid");
      expect(sessionLabel(fr, paid, "09:00 – 09:45")).toBe("09:00 – 09:45, Odile Varenne, En présentiel, Réalisée, Payé");
      expect(sessionLabel(fr, s, "10:00 – 10:45")).toBe("10:00 – 10:45, Odile Varenne, En présentiel, À réaliser, Impayé");
    }
  });
});
