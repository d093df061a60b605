import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SessionListItem } from "../../ipc/records";
import { renderApp } from "../../test/renderApp";
import { installBridge, removeBridge, type Handler, type MockBridge } from "../../test/bridge";
import { tourDoneKey } from "../../shared/tours";
import { periodOf } from "./agendaModel";

let bridge: MockBridge;
const row = (id: number, date_start: string, extra: Partial<SessionListItem> = {}): SessionListItem => ({
  session_id: id, patient_id: 7, patient_display_name: `Patient ${id}`, patient_first_name: "P", patient_last_name: String(id),
  date_start, duration_min: 45, motive: "follow_up", modality: "in_person", status: "to_do", payment_status: "unpaid",
  billing_status: "pending", email_status: null, email_sent_at: null, invoice_number: null, invoice_file_path: null, tariff_id: null,
  tariff_label: null, tariff_amount: null, tariff_amount_minor: null, billed_amount_minor: null, currency: "EUR", payment_method: null, ...extra,
});
const calls = (name: string) => bridge.calls.filter(([c]) => c === name).map(([, a]) => a);
// A busy March 2026: 250 sessions, more than two pages of the session list.
const BUSY: SessionListItem[] = Array.from({ length: 250 }, (_, i) => {
  const day = 1 + (i % 31);
  const hour = 8 + Math.floor(i / 31);
  return row(i + 1, `2026-03-${String(day).padStart(2, "0")}T${String(hour).padStart(2, "0")}h00`);
});

function install(overrides: Record<string, Handler> = {}) {
  bridge = installBridge({
    get_onboarding_status: () => true,
    get_all_patients: () => [],
    list_tariffs: () => [],
    get_payment_methods: () => [],
    get_app_setting: () => null,
    list_external_calendar_events: () => [],
    list_calendar_conflicts: () => [],
    list_sessions_in_range: (a) => BUSY.filter((s) => s.date_start.slice(0, 10) >= String(a?.from) && s.date_start.slice(0, 10) <= String(a?.to)),
    check_calendar_conflicts_for_slot: () => [],
    ...overrides,
  });
}

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ["Date"] });
  vi.setSystemTime(new Date(2026, 2, 10, 14, 7)); // Tuesday 10 March 2026
  for (const tour of ["sessions", "global", "patient"] as const) window.localStorage.setItem(tourDoneKey(tour), "1");
  install();
});
afterEach(() => {
  vi.useRealTimers();
  removeBridge();
  window.localStorage.clear();
});

const page = () => screen.findByTestId("page-agenda");

describe("the agenda page", () => {
  it("draws every session of a busy month, its days under their weekdays", async () => {
    renderApp("/agenda?view=month&date=2026-03-15", { unlocked: true });
    await page();
    // The month's whole weeks: Monday 23 February to Sunday 5 April.
    await waitFor(() => expect(calls("list_sessions_in_range")).toContainEqual({ from: "2026-02-23", to: "2026-04-05" }));
    expect(calls("list_sessions")).toEqual([]);
    const days = await screen.findAllByTestId("agenda-month-day");
    expect(days).toHaveLength(42);
    expect(days.filter((d) => d.dataset.outside === "true").map((d) => d.dataset.day)).toHaveLength(11);
    expect(days[6].dataset.day).toBe("2026-03-01"); // a Sunday, in the last column
    await waitFor(() => {
      let total = 0;
      for (const d of days.filter((x) => !x.dataset.outside)) {
        total += within(d).queryAllByTestId("agenda-month-session").length;
        total += Number(within(d).queryByTestId("agenda-month-more")?.textContent?.replace(/\D/g, "") ?? 0);
      }
      expect(total).toBe(250);
    });
    expect(screen.getByTestId("agenda-title").textContent).toBe("Mars 2026");
  });

  it("pages and switches with the keyboard, into the route's search", async () => {
    renderApp("/agenda?view=week&date=2026-03-11", { unlocked: true });
    await page();
    const state = () => [screen.getByTestId("page-agenda").dataset.view, screen.getByTestId("page-agenda").dataset.date];
    await waitFor(() => expect(screen.getByTestId("agenda-title").textContent).toBe("9 – 15 mars 2026"));
    fireEvent.keyDown(window, { key: "ArrowRight" });
    await waitFor(() => expect(state()).toEqual(["week", "2026-03-18"]));
    fireEvent.keyDown(window, { key: "j" });
    await waitFor(() => expect(state()).toEqual(["day", "2026-03-18"]));
    fireEvent.keyDown(window, { key: "ArrowLeft" });
    await waitFor(() => expect(state()).toEqual(["day", "2026-03-17"]));
    fireEvent.keyDown(window, { key: "M" });
    await waitFor(() => expect(state()).toEqual(["month", "2026-03-17"]));
    fireEvent.keyDown(window, { key: "t" });
    await waitFor(() => expect(state()).toEqual(["month", "2026-03-10"]));
    // Keys typed into a field are the field's.
    fireEvent.keyDown(screen.getByTestId("agenda-show-cancelled"), { key: "ArrowRight" });
    expect(state()).toEqual(["month", "2026-03-10"]);
  });

  it("follows a link to another period, and leaves the sidebar's agenda entry on the period shown", async () => {
    const { router } = renderApp("/agenda?view=week&date=2026-03-11", { unlocked: true });
    await page();
    const entry = () => within(screen.getByTestId("sidebar")).getByRole("link", { name: "Agenda" }).getAttribute("href");
    await waitFor(() => expect(entry()).toMatch(/view=week.*date=2026-03-11|date=2026-03-11.*view=week/));
    fireEvent.keyDown(window, { key: "ArrowRight" });
    await waitFor(() => expect(entry()).toContain("2026-03-18"));
    fireEvent.keyDown(window, { key: "m" });
    await waitFor(() => expect(entry()).toContain("view=month"));
    expect(entry()).toContain("2026-03-18");
    void router.navigate({ to: "/agenda", search: { view: "day", date: "2026-03-20", showCancelled: false } });
    await waitFor(() => expect(entry()).toMatch(/view=day/));
    expect(entry()).toContain("2026-03-20");
    expect(entry()).toContain("showCancelled=false");
    const state = () => [screen.getByTestId("page-agenda").dataset.view, screen.getByTestId("page-agenda").dataset.date];
    expect(state()).toEqual(["day", "2026-03-20"]);
    // A key that asks for the period already shown, then a link elsewhere: the page follows the link.
    fireEvent.keyDown(window, { key: "j" });
    void router.navigate({ to: "/agenda", search: { view: "week", date: "2026-03-25", showCancelled: true } });
    await waitFor(() => expect(state()).toEqual(["week", "2026-03-25"]));
    expect(entry()).toContain("2026-03-25");
  });

  it("reads the periods an arrow or a view key leads to ahead, so the next week draws from the cache", async () => {
    renderApp("/agenda?view=week&date=2026-03-11", { unlocked: true });
    await page();
    const ranges = () => calls("list_sessions_in_range");
    await waitFor(() =>
      expect(ranges()).toEqual(
        expect.arrayContaining([
          { from: "2026-03-09", to: "2026-03-15" },
          { from: "2026-03-02", to: "2026-03-08" },
          { from: "2026-03-16", to: "2026-03-22" },
          { from: "2026-03-11", to: "2026-03-11" },
          { from: "2026-02-23", to: "2026-04-05" },
        ]),
      ),
    );
    // The external events of the same periods, over the local days as the page asks them.
    const events = () => calls("list_external_calendar_events");
    const week = (d: Date) => {
      const p = periodOf("week", d);
      return { from: p.from, to: p.to };
    };
    await waitFor(() => expect(events()).toEqual(expect.arrayContaining([week(new Date(2026, 2, 11)), week(new Date(2026, 2, 4)), week(new Date(2026, 2, 18))])));
    const before = ranges().length;
    const eventsBefore = events().length;
    fireEvent.keyDown(window, { key: "ArrowRight" });
    const next = BUSY.filter((s) => s.date_start >= "2026-03-16" && s.date_start < "2026-03-23");
    await waitFor(() => expect(screen.getAllByTestId("agenda-session")).toHaveLength(next.length));
    await waitFor(() => expect(ranges().slice(before)).toContainEqual({ from: "2026-03-23", to: "2026-03-29" }));
    expect(ranges().slice(before)).not.toContainEqual({ from: "2026-03-16", to: "2026-03-22" });
    await waitFor(() => expect(events().slice(eventsBefore)).toContainEqual(week(new Date(2026, 2, 25))));
    expect(events().slice(eventsBefore)).not.toContainEqual(week(new Date(2026, 2, 18)));
  });

  it("opens the session form on a slot chosen from the keyboard, at that hour", async () => {
    renderApp("/agenda?view=day&date=2026-03-12", { unlocked: true });
    await page();
    const slot = await screen.findByLabelText("Nouvelle séance le jeudi 12 mars 17:00");
    fireEvent.click(slot, { detail: 0 });
    const dialog = await screen.findByRole("dialog");
    expect((within(dialog).getByLabelText(/^Durée \(min\)/) as HTMLInputElement).value).toBe("45");
    expect((within(dialog).getByLabelText(/^Date et heure/) as HTMLInputElement).value).toBe("12/03/2026 17:00");
  });

  it("puts a refused move back and says why", async () => {
    install({
      list_sessions_in_range: () => [row(5, "2026-03-12T09h00")],
      get_session: () => ({ id: 5, patient_id: 7, date_start: "2026-03-12T09h00", duration_min: 45, modality: "in_person", motive: "follow_up", status: "to_do", payment_status: "unpaid", tariff_id: null, tariff_amount: null, tariff_amount_minor: null, currency: "EUR", payment_method: null }),
      update_session: () => {
        throw { ValidationError: "[date_start] overlaps another session" };
      },
    });
    renderApp("/agenda?view=day&date=2026-03-12", { unlocked: true });
    await page();
    const block = await screen.findByTestId("agenda-session");
    fireEvent.keyDown(block, { key: "ArrowDown", altKey: true });
    await waitFor(() => expect(calls("update_session")).toHaveLength(1));
    expect(calls("update_session")[0]).toMatchObject({ input: { id: 5, date_start: "2026-03-12T09h15", duration_min: 45 } });
    await waitFor(() => expect(document.body.textContent).toContain("overlaps another session"));
    expect(screen.getByTestId("agenda-session").style.top).toBe(block.style.top);
  });

  const detail5 = { id: 5, patient_id: 7, date_start: "2026-03-12T09h00", duration_min: 45, modality: "in_person", motive: "follow_up", status: "to_do", payment_status: "unpaid", tariff_id: null, tariff_amount: null, tariff_amount_minor: null, currency: "EUR", payment_method: null };
  it.each([
    // Billed when the period was read: refused before anything is sent.
    ["a session read as billed", { billing_status: "invoiced" }, () => detail5, 0],
    // Billed since: update_session answers with the time it kept.
    ["a session billed since the period was read", {}, () => detail5, 1],
  ])("keeps %s in its slot and says why", async (_, billing, update, updates) => {
    install({
      list_sessions_in_range: () => [row(5, "2026-03-12T09h00", billing)],
      get_session: () => detail5,
      update_session: update,
    });
    renderApp("/agenda?view=day&date=2026-03-12", { unlocked: true });
    await page();
    const block = await screen.findByTestId("agenda-session");
    fireEvent.keyDown(block, { key: "ArrowDown", altKey: true });
    await waitFor(() => expect(document.body.textContent).toContain("Une séance facturée garde son horaire et sa durée."));
    expect(document.body.textContent).toContain("La séance reste à sa place.");
    expect(document.body.textContent).not.toContain("Séance déplacée.");
    expect(calls("update_session")).toHaveLength(updates);
  });

  it("names each block's status and payment, and each day's hidden sessions, in words", async () => {
    install({
      list_sessions_in_range: () => [
        row(1, "2026-03-12T09h00", { status: "completed", payment_status: "paid", patient_display_name: "Odile Varenne" }),
        ...[2, 3, 4, 5].map((id) => row(id, `2026-03-12T1${id}h00`)),
      ],
    });
    renderApp("/agenda?view=month&date=2026-03-12", { unlocked: true });
    await page();
    expect(await screen.findByLabelText("09:00 – 09:45, Odile Varenne, En présentiel, Réalisée, Payé")).toBeTruthy();
    expect(screen.getByTestId("agenda-month-more").getAttribute("aria-label")).toBe("2 autres séances : ouvrir la journée");
    expect(screen.getByLabelText("jeudi 12 mars : ouvrir la journée").dataset.day).toBe("2026-03-12");
  });
});

describe("the display card", () => {
  it("refuses an end before the start beside the field, then saves what the agenda reads", async () => {
    renderApp("/settings", { unlocked: true });
    const card = await screen.findByTestId("agenda-display-card");
    await waitFor(() => expect((within(card).getByTestId("agenda-prefs-save") as HTMLButtonElement).disabled).toBe(false));
    fireEvent.change(within(card).getByTestId("agenda-prefs-start"), { target: { value: "10" } });
    fireEvent.change(within(card).getByTestId("agenda-prefs-end"), { target: { value: "9" } });
    fireEvent.change(within(card).getByTestId("agenda-prefs-color"), { target: { value: "red" } });
    fireEvent.click(within(card).getByTestId("agenda-prefs-save"));
    expect(await within(card).findByText("La fin de journée doit venir après son début.")).toBeTruthy();
    expect(within(card).getByText("Indiquez une couleur au format #RRVVBB.")).toBeTruthy();
    expect(calls("set_app_setting")).toEqual([]);
    fireEvent.change(within(card).getByTestId("agenda-prefs-end"), { target: { value: "19" } });
    fireEvent.change(within(card).getByTestId("agenda-prefs-color"), { target: { value: "#112233" } });
    fireEvent.click(within(card).getByTestId("agenda-prefs-weekends"));
    fireEvent.click(within(card).getByTestId("agenda-prefs-save"));
    await waitFor(() => expect(calls("set_app_setting")).toHaveLength(1));
    const saved = calls("set_app_setting")[0] as { key: string; value: string };
    expect(saved.key).toBe("agenda_display_prefs");
    expect(JSON.parse(saved.value)).toEqual({ startHour: 10, endHour: 19, showWeekends: false, externalEventColor: "#112233" });
  });
});
