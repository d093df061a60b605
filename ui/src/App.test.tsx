import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { renderApp } from "./test/renderApp";
import { SIDEBAR_COLLAPSED_KEY, useLayoutStore, readSidebarCollapsed } from "./stores/layoutStore";
import { useDatabaseStore } from "./stores/databaseStore";
import { useNavigationStore } from "./stores/navigationStore";
import { installBridge, removeBridge, type MockBridge } from "./test/bridge";
import { queryKeys } from "./ipc/queryKeys";
import { LAYOUT_EVENTS } from "./ipc/events";
import { registerRecordStore } from "./stores/lockReset";
import { useConsentStore } from "./analytics/consent";

let bridge: MockBridge;
const base = {
  "plugin:app|version": () => "0.3.2",
  auto_update_enabled: () => false,
  check_database_state: () => "ready",
  get_recovery_status: () => ({ has_recovery_code: true, generated_at: 1_700_000_000 }),
  get_onboarding_status: () => true,
  cleanup_orphan_invoices: () => 0,
};

beforeEach(() => {
  window.localStorage.clear();
  bridge = installBridge({ ...base });
});
afterEach(removeBridge);

describe("start-up", () => {
  it("keeps the finished start-up line for assistive technology only, and opens on the unlock screen", async () => {
    renderApp("/");
    await waitFor(() => expect(document.getElementById("status")?.dataset.state).toBe("ready"));
    expect(document.getElementById("status")?.textContent).toBe("Version 0.3.2 prête");
    // The footer shows the version; the finished start-up line is no longer drawn beside it.
    expect(document.getElementById("status")?.className).toBe("tv-visually-hidden");
    await waitFor(() => expect(document.querySelector(".tv-sidebar__version")?.textContent).toBe("v0.3.2"));
    expect(await screen.findByTestId("lock-unlock")).toBeTruthy();
    expect(screen.queryByTestId("page-dashboard")).toBeNull();
  });

  it("asks for consent over the lock screen without hiding it, then puts the focus in the password field", async () => {
    renderApp("/");
    await screen.findByTestId("lock-unlock");
    act(() => useConsentStore.setState({ consent: "undecided" }));
    const consent = await screen.findByRole("dialog", { name: "Améliorer Tolvarek", hidden: true });
    const lock = (await screen.findByTestId("lock-unlock")).closest('[role="dialog"]') as HTMLElement;
    const hidden = (el: Element) => el.closest('[aria-hidden="true"]') !== null;
    await waitFor(() => expect(hidden(screen.getByTestId("frame"))).toBe(true));
    await waitFor(() => expect([hidden(consent), hidden(lock)]).toEqual([false, false]));
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Refuser"));
    await userEvent.click(within(consent).getByRole("button", { name: "Refuser" }));
    await waitFor(() => expect(document.activeElement).toBe(within(lock).getByLabelText("Mot de passe maître")));
    expect(hidden(lock)).toBe(false);
  });

  it("keeps a failed start-up in sight", async () => {
    bridge.handlers["plugin:app|version"] = () => {
      throw "core unreachable";
    };
    renderApp("/");
    await waitFor(() => expect(document.getElementById("status")?.dataset.state).toBe("error"));
    expect(document.getElementById("status")?.className).toBe("tv-sidebar__status");
  });

  it("subscribes to the backend's events in order, each once", async () => {
    renderApp("/");
    await waitFor(() => expect(bridge.listeners("menu://export-diagnostics")).toBe(1));
    for (const name of LAYOUT_EVENTS) expect(bridge.listeners(name)).toBe(1);
  });
});

describe("lock", () => {
  it("unmounts the routed screen and forgets every record when the vault is locked", async () => {
    const { queryClient } = renderApp("/patients", { unlocked: true });
    expect(await screen.findByTestId("page-patients")).toBeTruthy();
    queryClient.setQueryData(queryKeys.patients.detail(7), { first_name: "Secret" });
    useNavigationStore.setState({ selectedPatientId: 7, searchQuery: "Secret", patientView: "edit" });
    const recordStore = { rows: ["Secret"] };
    const unregister = registerRecordStore(() => (recordStore.rows = []));

    await userEvent.click(screen.getByTestId("lock-app"));
    await waitFor(() => expect(useDatabaseStore.getState().isDatabaseUnlocked).toBe(false));
    expect(bridge.calls.some(([c]) => c === "lock_database")).toBe(true);
    expect(screen.queryByTestId("page-patients")).toBeNull();
    expect(await screen.findByTestId("lock-unlock")).toBeTruthy();
    expect(queryClient.getQueryData(queryKeys.patients.detail(7))).toBeUndefined();
    const nav = useNavigationStore.getState();
    expect([nav.selectedPatientId, nav.searchQuery, nav.patientView]).toEqual([null, "", "list"]);
    expect(recordStore.rows).toEqual([]);
    unregister();
  });

  // A restore closes the vault from the backend: the page shows the unlock form at once, keeps
  // nothing it read from the old vault, and says why it locked, for a success and a failure.
  it.each([
    [{ reason: "restore", restored: true, message: "" }, "La sauvegarde a été restaurée et le coffre verrouillé. Déverrouillez-le avec le mot de passe de cette sauvegarde."],
    [
      { reason: "restore", restored: false, message: "mot de passe incorrect" },
      "La restauration n'a pas abouti et le coffre a été verrouillé : mot de passe incorrect",
    ],
  ])("locks at once when the backend says it closed the vault (%j)", async (payload, notice) => {
    const { queryClient } = renderApp("/patients", { unlocked: true });
    expect(await screen.findByTestId("page-patients")).toBeTruthy();
    queryClient.setQueryData(queryKeys.patients.detail(7), { first_name: "Secret" });
    useNavigationStore.setState({ selectedPatientId: 7, searchQuery: "Secret", patientView: "edit" });
    await waitFor(() => expect(bridge.listeners("vault://locked")).toBe(1));
    act(() => bridge.emit("vault://locked", payload));
    expect(await screen.findByTestId("lock-unlock")).toBeTruthy();
    expect(screen.queryByTestId("page-patients")).toBeNull();
    expect(queryClient.getQueryData(queryKeys.patients.detail(7))).toBeUndefined();
    expect(useNavigationStore.getState().selectedPatientId).toBeNull();
    expect(bridge.calls.some(([c]) => c === "lock_database")).toBe(false);
    expect(screen.getByTestId("lock-notice").textContent).toBe(notice);
    // The next unlock drops the notice.
    act(() => useDatabaseStore.getState().setDatabaseUnlocked(true));
    expect(useDatabaseStore.getState().lockNotice).toBeNull();
  });

  it("leaves the frame unlocked when lock_database fails", async () => {
    bridge.handlers.lock_database = () => {
      throw "lock failed";
    };
    renderApp("/patients", { unlocked: true });
    await screen.findByTestId("page-patients");
    await userEvent.click(screen.getByTestId("lock-app"));
    await waitFor(() => expect(bridge.calls.some(([c]) => c === "lock_database")).toBe(true));
    expect(useDatabaseStore.getState().isDatabaseUnlocked).toBe(true);
    expect(screen.getByTestId("page-patients")).toBeTruthy();
  });

  it("raises database://unlocked after a successful unlock and shows the routed screen", async () => {
    let raised = 0;
    const count = () => raised++;
    window.addEventListener("database://unlocked", count);
    renderApp("/");
    await screen.findByTestId("lock-unlock");
    await userEvent.type(screen.getByLabelText("Mot de passe maître"), "correct horse battery");
    await userEvent.click(screen.getByRole("button", { name: "Déverrouiller" }));
    expect(await screen.findByTestId("page-dashboard")).toBeTruthy();
    expect(raised).toBe(1);
    act(() => bridge.emit("indexing://status", { status: "ready" }));
    expect(raised).toBe(2);
    window.removeEventListener("database://unlocked", count);
  });
});

describe("navigation", () => {
  it("redirects the design-system path to the dashboard", async () => {
    const { router } = renderApp("/dev/design-system", { unlocked: true });
    expect(await screen.findByTestId("page-dashboard")).toBeTruthy();
    expect(router.state.location.pathname).toBe("/");
  });

  it("shows Not Found inside the frame for an unknown path", async () => {
    renderApp("/nowhere", { unlocked: true });
    expect(await screen.findByTestId("not-found")).toBeTruthy();
    expect(screen.getByTestId("sidebar")).toBeTruthy();
  });

  it("keeps the session filters on the sessions entry and in the breadcrumbs of a session", async () => {
    bridge.handlers.get_session = () => ({ date_start: "2026-03-02T10:00:00Z", patient_id: 3 });
    bridge.handlers.get_patient = () => ({ first_name: "Ana", last_name: "Berg" });
    renderApp("/sessions/42?status=completed", { unlocked: true });
    await screen.findByTestId("page-session");
    const entry = screen.getByRole("link", { name: /Séances/, current: "page" });
    expect(entry.getAttribute("href")).toContain("status=completed");
    const crumbs = within(screen.getByTestId("breadcrumbs"));
    expect(crumbs.getByRole("link", { name: "Tableau de bord" }).getAttribute("href")).toBe("/");
    expect(crumbs.getByRole("link", { name: "Séances" }).getAttribute("href")).toContain("status=completed");
    expect(await crumbs.findByText("Séance du 2 mars 2026 — Ana Berg")).toBeTruthy();
  });

  it("dates a session crumb from the stored session form", async () => {
    bridge.handlers.get_session = () => ({ date_start: "2026-03-02T10h00", patient_id: 3 });
    bridge.handlers.get_patient = () => ({ first_name: "Ana", last_name: "Berg" });
    renderApp("/sessions/42", { unlocked: true });
    const crumbs = within(await screen.findByTestId("breadcrumbs"));
    expect(await crumbs.findByText("Séance du 2 mars 2026 — Ana Berg")).toBeTruthy();
  });

  it("labels the patient creation path", async () => {
    renderApp("/patients/new", { unlocked: true });
    const crumbs = within(await screen.findByTestId("breadcrumbs"));
    expect(crumbs.getByText("Nouveau").getAttribute("aria-current")).toBe("page");
    expect(crumbs.getByRole("link", { name: "Patients" })).toBeTruthy();
  });

  it.each([
    ["/settings?tab=nothing", "Général"],
    ["/settings?tab=backup", "Sauvegarde"],
    ["/settings?tab=security", "Sécurité"],
  ])("opens %s on the tab %s", async (path, label) => {
    renderApp(path, { unlocked: true });
    await screen.findByTestId("page-settings");
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe(label);
  });

  it("moves between settings tabs with the arrow keys, wrapping around", async () => {
    renderApp("/settings", { unlocked: true });
    await screen.findByTestId("page-settings");
    screen.getByRole("tab", { selected: true }).focus();
    await userEvent.keyboard("{ArrowLeft}");
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Sauvegarde");
    await userEvent.keyboard("{ArrowRight}{ArrowRight}");
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Sécurité");
    expect(document.activeElement?.textContent).toBe("Sécurité");
  });

  it("starts expanded unless the stored flag is exactly true, and writes the flag when toggled", async () => {
    window.localStorage.setItem(SIDEBAR_COLLAPSED_KEY, "yes");
    expect(readSidebarCollapsed()).toBe(false);
    useLayoutStore.setState({ sidebarCollapsed: readSidebarCollapsed() });
    renderApp("/", { unlocked: true });
    await userEvent.click(await screen.findByRole("button", { name: "Réduire la navigation" }));
    expect(window.localStorage.getItem(SIDEBAR_COLLAPSED_KEY)).toBe("true");
    expect(screen.getByTestId("sidebar").dataset.collapsed).toBe("true");
  });
});

describe("recovery reminder", () => {
  it("appears only once unlocked without a code, and its button opens the security tab", async () => {
    bridge.handlers.get_recovery_status = () => ({ has_recovery_code: false });
    renderApp("/");
    await screen.findByTestId("lock-unlock");
    expect(screen.queryByText(/pas encore créé votre code de récupération/)).toBeNull();
    act(() => useDatabaseStore.getState().setDatabaseUnlocked(true));
    const create = await screen.findByRole("button", { name: "Créer mon code de récupération" });
    expect(screen.getByText("Attention, vous n'avez pas encore créé votre code de récupération.")).toBeTruthy();
    await userEvent.click(create);
    expect(await screen.findByTestId("page-settings")).toBeTruthy();
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Sécurité");
  });
});

describe("menu events", () => {
  it("opens the about dialog with the version and leads to the support dialog", async () => {
    renderApp("/", { unlocked: true });
    await waitFor(() => expect(bridge.listeners("menu://about")).toBe(1));
    act(() => bridge.emit("menu://about", { source: "menu" }));
    expect((await screen.findByTestId("about-version")).textContent).toBe("0.3.2");
    await userEvent.click(screen.getByRole("button", { name: "Contacter le support" }));
    expect(await screen.findByText("Vous pouvez nous joindre directement, même hors ligne :")).toBeTruthy();
  });

  it("ignores a second diagnostics export while one runs", async () => {
    let finish: (v: unknown) => void = () => {};
    bridge.handlers.export_diagnostics_bundle = () => new Promise((resolve) => (finish = resolve));
    renderApp("/", { unlocked: true });
    await waitFor(() => expect(bridge.listeners("menu://export-diagnostics")).toBe(1));
    act(() => {
      bridge.emit("menu://export-diagnostics", { source: "menu" });
      bridge.emit("menu://export-diagnostics", { source: "menu" });
    });
    await act(async () => finish({ bundle_dir: "/tmp/d" }));
    expect(bridge.calls.filter(([c]) => c === "export_diagnostics_bundle")).toHaveLength(1);
  });
});
