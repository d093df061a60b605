import { fireEvent, render, screen } from "@testing-library/react";
import { Profiler } from "react";
import { describe, expect, it, vi } from "vitest";
import type { SessionListItem } from "../../ipc/records";
import { DEFAULT_PREFS } from "./agendaModel";
import { TimeGrid, type MoveRequest } from "./TimeGrid";

const row = (id: number, date_start: string): SessionListItem => ({
  session_id: id, patient_id: 7, patient_display_name: `Patient ${id}`, patient_first_name: "P", patient_last_name: String(id),
  date_start, duration_min: 45, motive: "follow_up", modality: "in_person", status: "to_do", payment_status: "unpaid",
  billing_status: "pending", email_status: null, email_sent_at: null, invoice_number: null, invoice_file_path: null, tariff_id: null,
  tariff_label: null, tariff_amount: null, tariff_amount_minor: null, billed_amount_minor: null, currency: "EUR", payment_method: null,
});

// A busy week: sixty sessions over seven days.
const days = Array.from({ length: 7 }, (_, i) => new Date(2026, 2, 9 + i));
const WEEK = Array.from({ length: 60 }, (_, i) => row(i + 1, `2026-03-${String(9 + (i % 7)).padStart(2, "0")}T${String(8 + Math.floor(i / 7)).padStart(2, "0")}h00`));

function grid(onMove: MoveRequest) {
  const commits: string[] = [];
  render(
    <Profiler id="grid" onRender={(_, phase) => commits.push(phase)}>
      <TimeGrid days={days} sessions={WEEK} events={[]} prefs={DEFAULT_PREFS} locale="fr-FR" selected={new Set()} onSlot={() => {}} onSession={() => {}} onMove={onMove} />
    </Profiler>,
  );
  return commits;
}

const blockOf = (id: number) => screen.getAllByTestId("agenda-session").find((b) => b.dataset.sessionId === String(id))!;

describe("dragging a block", () => {
  it.each([
    ["a move", (b: HTMLElement) => b, (b: HTMLElement) => b.style.transform, "translate(0px, 28px)"],
    ["a resize", (b: HTMLElement) => b.querySelector<HTMLElement>('[data-testid="agenda-session-resize"]')!, (b: HTMLElement) => b.style.height, "28px"],
  ])("draws %s on the block alone: no render of the grid while the pointer moves", (_, handle, drawn, expected) => {
    const onMove = vi.fn<MoveRequest>(() => Promise.resolve(true));
    // jsdom has no hit test: the drop lands in the column it left.
    document.elementsFromPoint = () => [];
    const commits = grid(onMove);
    const block = blockOf(9);
    const target = handle(block);
    const before = commits.length;
    // jsdom lays nothing out: the block's own height is 0 there, so a resize reads from 0.
    fireEvent.pointerDown(target, { button: 0, clientX: 100, clientY: 200, pointerId: 1 });
    for (let step = 1; step <= 40; step++) fireEvent.pointerMove(target, { clientX: 100, clientY: 200 + step * 0.7, pointerId: 1 });
    expect(drawn(block)).toBe(expected);
    expect(block.dataset.dragging).toBe("true");
    expect(commits.length).toBe(before);
    fireEvent.pointerUp(target, { clientX: 100, clientY: 228, pointerId: 1 });
    expect(onMove).toHaveBeenCalledTimes(1);
    const [session, start, duration] = onMove.mock.calls[0];
    expect(session.session_id).toBe(9);
    expect(start.getHours() * 60 + start.getMinutes() + duration).toBe(9 * 60 + 45 + 30);
  });
});

// The window's own tooltip of a title outlives the page once a drag or a click navigates away:
// the handle is named by the page's drawing instead, which goes with the block.
describe("the resize handle", () => {
  it("is named without a title the window would keep drawn over the next page", () => {
    grid(vi.fn<MoveRequest>(() => Promise.resolve(true)));
    const handle = blockOf(9).querySelector<HTMLElement>('[data-testid="agenda-session-resize"]')!;
    expect(handle.hasAttribute("title")).toBe(false);
    expect(handle.dataset.label).toBe("Tirer le bord pour changer la durée");
  });
});
