import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProviders } from "../../components/AppProviders";
import { createQueryClient } from "../../ipc/queryClient";
import { useAccountStore } from "../../stores/accountStore";
import { installBridge, removeBridge, type MockBridge } from "../../test/bridge";
import { CalendarExportCard, LAST_SYNC_KEY } from "./CalendarExportCard";

let bridge: MockBridge;
const URL_TEXT = "https://api.example/calendar-sync/export/ical/tok.ics";
const wrap = () => render(<AppProviders queryClient={createQueryClient()}>{<CalendarExportCard />}</AppProviders>);

beforeEach(() => {
  window.localStorage.clear();
  bridge = installBridge({
    get_calendar_export_status: () => ({ enabled: true, ical_url: URL_TEXT }),
    set_calendar_export_enabled: (args) => ({ enabled: args?.enabled, ical_url: args?.enabled ? URL_TEXT : null }),
    trigger_calendar_export_now: () => null,
  });
});
afterEach(() => {
  vi.useRealTimers();
  removeBridge();
});

describe("the calendar export card", () => {
  it("is off, disabled and explained in a build without an online service", async () => {
    useAccountStore.setState({ online: false });
    try {
      wrap();
      const sw = await screen.findByTestId("calendar-export-switch");
      expect(sw.getAttribute("aria-checked")).toBe("false");
      expect((sw as HTMLButtonElement).disabled).toBe(true);
      expect(screen.getByTestId("calendar-export-offline").textContent).toBe("Aucun compte en ligne n'est configuré dans cette version.");
      expect(screen.queryByTestId("calendar-export-push")).toBeNull();
      expect(screen.queryByTestId("calendar-export-url")).toBeNull();
      await userEvent.click(sw);
      expect(bridge.calls.some(([c]) => c === "set_calendar_export_enabled")).toBe(false);
    } finally {
      useAccountStore.setState({ online: true });
    }
  });

  it("leaves the switch off and inert when the status cannot be read", async () => {
    bridge.handlers.get_calendar_export_status = () => {
      throw { Internal: "x" };
    };
    wrap();
    const sw = await screen.findByTestId("calendar-export-switch");
    expect(sw.getAttribute("aria-checked")).toBe("false");
    await userEvent.click(sw);
    expect(bridge.calls.some(([c]) => c === "set_calendar_export_enabled")).toBe(false);
    expect(screen.queryByTestId("calendar-export-push")).toBeNull();
  });

  it("counts down what is left of the cooldown of an earlier push", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    window.localStorage.setItem(LAST_SYNC_KEY, String(Date.now() - 100_000));
    wrap();
    const push = await screen.findByTestId("calendar-export-push");
    expect(push.textContent).toBe("Disponible dans 200s");
    expect((push as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      vi.advanceTimersByTime(1000);
    });
    expect(screen.getByTestId("calendar-export-push").textContent).toBe("Disponible dans 199s");
  });

  it("starts no cooldown after a failed push, and one after a success", async () => {
    bridge.handlers.trigger_calendar_export_now = () => {
      throw { Internal: "network error: offline" };
    };
    wrap();
    await userEvent.click(await screen.findByTestId("calendar-export-push"));
    expect(await screen.findByText("network error: offline")).toBeTruthy();
    expect(window.localStorage.getItem(LAST_SYNC_KEY)).toBeNull();
    expect(screen.getByTestId("calendar-export-push").textContent).toBe("Synchroniser maintenant");
    bridge.handlers.trigger_calendar_export_now = () => null;
    await userEvent.click(screen.getByTestId("calendar-export-push"));
    await waitFor(() => expect(screen.getByTestId("calendar-export-push").textContent).toBe("Disponible dans 300s"));
    expect(window.localStorage.getItem(LAST_SYNC_KEY)).not.toBeNull();
  });

  it("copies the address with a check mark for two seconds and hides it when switched off", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    wrap();
    expect(((await screen.findByTestId("calendar-export-url")) as HTMLInputElement).value).toBe(URL_TEXT);
    await userEvent.click(screen.getByTestId("calendar-export-copy"));
    expect(writeText).toHaveBeenCalledWith(URL_TEXT);
    expect(await screen.findByTestId("calendar-export-copied")).toBeTruthy();
    await waitFor(() => expect(screen.queryByTestId("calendar-export-copied")).toBeNull(), { timeout: 3000 });
    await userEvent.click(screen.getByTestId("calendar-export-switch"));
    expect(await screen.findByText("Export désactivé")).toBeTruthy();
    expect(screen.queryByTestId("calendar-export-url")).toBeNull();
    expect(screen.queryByTestId("calendar-export-push")).toBeNull();
  });

  it("shows the push button without an address block when no token is known", async () => {
    bridge.handlers.get_calendar_export_status = () => ({ enabled: true, ical_url: null });
    wrap();
    expect(await screen.findByTestId("calendar-export-push")).toBeTruthy();
    expect(screen.queryByTestId("calendar-export-url")).toBeNull();
  });
});
