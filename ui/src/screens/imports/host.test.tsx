import { act, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { renderApp } from "../../test/renderApp";
import { installBridge, removeBridge } from "../../test/bridge";
import { tourDoneKey } from "../../shared/tours";

// The sessions list hosts the import dialogs: its toolbar button, its address and a window event.
beforeEach(() => {
  for (const tour of ["sessions", "global", "patient"] as const) window.localStorage.setItem(tourDoneKey(tour), "1");
  installBridge({
    get_onboarding_status: () => true,
    get_all_patients: () => [],
    list_tariffs: () => [],
    get_payment_methods: () => [],
    list_sessions: () => ({ items: [], total: 0, page: 1, page_size: 10 }),
  });
});
afterEach(() => {
  removeBridge();
  window.localStorage.clear();
});

describe("sessions list as the import host", () => {
  it("offers both imports in its toolbar menu and opens the appointment import from the window event", async () => {
    renderApp("/sessions", { unlocked: true });
    // The first screen of the file waits for the lazy session chunk to compile.
    await userEvent.click(await screen.findByTestId("sessions-import"));
    await userEvent.click(await screen.findByRole("menuitem", { name: "Importer des transactions" }));
    expect(await screen.findByTestId("tx-import-dialog")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Annuler" }));
    expect(screen.queryByTestId("tx-import-dialog")).toBeNull();
    await userEvent.click(screen.getByTestId("sessions-import"));
    await userEvent.click(await screen.findByRole("menuitem", { name: "Importer des séances" }));
    expect(await screen.findByTestId("doctolib-import-dialog")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Annuler" }));
    expect(screen.queryByTestId("doctolib-import-dialog")).toBeNull();
    act(() => {
      window.dispatchEvent(new Event("sessions://import"));
    });
    expect(await screen.findByTestId("doctolib-import-dialog")).toBeTruthy();
  });

  it("opens it on arrival with action=import", async () => {
    renderApp("/sessions?action=import", { unlocked: true });
    expect(await screen.findByText("Importer des séances")).toBeTruthy();
  });
});
