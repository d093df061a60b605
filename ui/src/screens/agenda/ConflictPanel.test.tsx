import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AppProviders } from "../../components/AppProviders";
import { createQueryClient } from "../../ipc/queryClient";
import type { CalendarConflictItem } from "../../ipc/records";
import { installBridge, removeBridge, type MockBridge } from "../../test/bridge";
import { ConflictPanel } from "./ConflictPanel";

const item = (over: Partial<CalendarConflictItem> = {}): CalendarConflictItem => ({
  session_id: 7,
  session_date_start: "2025-06-18T10h30",
  session_duration_min: 45,
  patient_display_name: "Jean Dupont",
  external_event_id: "e1",
  external_event_summary: '<img src=x onerror="window.__pwned=1">',
  external_event_dtstart: "not a date",
  external_event_dtend: "2025-06-18T11:00:00Z",
  external_event_agenda_name: "<b>Perso</b>",
  ignored: false,
  ...over,
});

let bridge: MockBridge;
let lists: { active: CalendarConflictItem[]; ignored: CalendarConflictItem[] };
beforeEach(() => {
  lists = { active: [item()], ignored: [] };
  bridge = installBridge({
    list_calendar_conflicts: (args) => (args?.ignored ? lists.ignored : lists.active),
    ignore_calendar_conflict: (args) => {
      const moved = lists.active.splice(0, 1).map((c) => ({ ...c, ignored: true }));
      if (args?.ignored) lists.ignored.push(...moved);
      return null;
    },
  });
});
afterEach(removeBridge);

const wrap = () => render(<AppProviders queryClient={createQueryClient()}>{<ConflictPanel />}</AppProviders>);

describe("the conflict panel", () => {
  it("shows third-party texts as text and moves a row on Ignore", async () => {
    wrap();
    const row = await screen.findByTestId("agenda-conflict-row");
    expect(row.textContent).toContain('<img src=x onerror="window.__pwned=1">');
    expect(row.textContent).toContain("<b>Perso</b> · not a date");
    expect(row.textContent).toContain("10:30 – 11:15");
    expect(row.querySelector("img, b")).toBeNull();
    expect(screen.getByTestId("agenda-conflicts-badge").textContent).toBe("1");
    await userEvent.click(screen.getByRole("button", { name: "Ignorer" }));
    await waitFor(() => expect(screen.getByText("Aucun conflit actif.")).toBeTruthy());
    expect(bridge.calls.find(([c]) => c === "ignore_calendar_conflict")?.[1]).toEqual({ sessionId: 7, externalEventId: "e1", ignored: true });
    await userEvent.click(screen.getByRole("radio", { name: "Ignorés 1" }));
    expect(await screen.findByRole("button", { name: "Restaurer" })).toBeTruthy();
  });
  it("treats a failed list as empty", async () => {
    bridge.handlers.list_calendar_conflicts = () => {
      throw { Database: "boom" };
    };
    wrap();
    expect(await screen.findByText("Aucun conflit actif.")).toBeTruthy();
  });
});
