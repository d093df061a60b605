import { createMemoryHistory, createRootRoute, createRoute, createRouter, Outlet, RouterProvider } from "@tanstack/react-router";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProviders } from "../../components/AppProviders";
import { createQueryClient } from "../../ipc/queryClient";
import type { RecentPatient, TariffItem } from "../../ipc/records";
import { DATABASE_UNLOCKED_EVENT } from "../../ipc/events";
import { sessionListSearch, settingsSearch } from "../../shared/search";
import { installBridge, removeBridge, type MockBridge } from "../../test/bridge";
import { Dashboard } from "./Dashboard";
import { billingChecklist, greetingName, recentInitials } from "./dashboardModel";

const tariff = (extra: Partial<TariffItem>): TariffItem => ({
  id: 1,
  legacy_id: "tariff-1",
  label: "Séance",
  invoice_label: null,
  amount: 60,
  amount_minor: 6000,
  currency: "EUR",
  is_active: true,
  is_cancellation: false,
  is_default: true,
  is_used: false,
  created_at: "2026-01-05T09:00:00+00:00",
  ...extra,
});
const stats = (extra = {}) => ({ total_patients: 1234, sessions_this_week: 7, unpaid_sessions: 0, indexing_ready: true, embeddings_ready: false, ...extra });
const patient = (id: number, first: string, last: string, date: string | null, preferred: string | null = null): RecentPatient => ({
  id, first_name: first, last_name: last, last_session_date: date, preferred_first_name: preferred,
});
const SMTP = { display_name: "Dr Léa Martin", smtp_host: "smtp.example.org", smtp_username: "lea", smtp_from_email: "lea@example.org" };

let bridge: MockBridge;
beforeEach(() => {
  bridge = installBridge({
    get_dashboard_stats: () => stats(),
    get_recent_patients: () => [],
    list_tariffs: () => [tariff({})],
    get_invoice_settings: () => SMTP,
    get_practitioner_profile: () => ({ first_name: "Léa", last_name: "" }),
    get_practitioner_identity: () => ({ local: {}, account: {}, complete: true }),
  });
});
afterEach(() => {
  removeBridge();
  vi.useRealTimers();
});

function renderDashboard() {
  const root = createRootRoute({ component: Outlet });
  const leaf = (path: string, validateSearch?: (raw: Record<string, unknown>) => object) =>
    createRoute({ getParentRoute: () => root, path, validateSearch, component: () => <p data-testid="elsewhere">{path}</p> });
  const router = createRouter({
    routeTree: root.addChildren([
      createRoute({ getParentRoute: () => root, path: "/", component: Dashboard }),
      leaf("/patients"),
      leaf("/patients/$id"),
      leaf("/sessions", sessionListSearch),
      leaf("/settings", settingsSearch),
    ]),
    history: createMemoryHistory({ initialEntries: ["/"] }),
  });
  render(
    <AppProviders queryClient={createQueryClient()}>
      <RouterProvider router={router} />
    </AppProviders>,
  );
  return router;
}
const calls = (name: string) => bridge.calls.filter(([c]) => c === name);
const tile = (key: string) => screen.getByTestId(`tile-${key}`);
const href = (key: string) => decodeURIComponent(tile(key).getAttribute("href") ?? "");

describe("dashboard rules", () => {
  it.each<[string, TariffItem[], Record<string, string> | null, { complete: boolean } | null, [boolean, boolean, boolean]]>([
    ["nothing set up", [], null, null, [false, false, false]],
    ["only an active cancellation tariff", [tariff({ is_cancellation: true })], {}, { complete: true }, [false, false, false]],
    ["an inactive consultation tariff", [tariff({ is_active: false })], {}, null, [false, false, false]],
    ["a blank display name, an SMTP set-up without sender", [tariff({})], { display_name: "  ", smtp_host: "h", smtp_username: "u", smtp_from_email: " " }, { complete: true }, [true, false, false]],
    ["a name without SIREN, RPPS or address", [tariff({})], SMTP, { complete: false }, [true, false, true]],
    ["a name and an identity that could not be read", [tariff({})], SMTP, null, [true, false, true]],
    ["everything", [tariff({})], SMTP, { complete: true }, [true, true, true]],
  ])("checks %s", (_name, tariffs, settings, identity, done) => {
    expect(billingChecklist(tariffs, settings, identity).map((item) => item.done)).toEqual(done);
  });

  it.each<[string | null, string | null, string]>([
    ["Léa", "Martin", "Léa Martin"],
    ["Léa", "", "Léa"],
    [null, "Martin", "Martin"],
    [null, null, ""],
  ])("greets %s %s as %j", (first, last, name) => {
    expect(greetingName(first, last)).toBe(name);
  });

  it("takes initials from both names, upper-cased, an absent name giving nothing", () => {
    expect(recentInitials("léa", "martin")).toBe("LM");
    expect(recentInitials("Zoé", "")).toBe("Z");
  });
});

describe("the dashboard", () => {
  it("greets by first name, shows the counters as links and lists the recent patients in order", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 2, 9, 10, 0));
    bridge.handlers.get_recent_patients = () => [
      patient(3, "Zoé", "", "2026-03-02T10h00"),
      patient(5, "Marc", "Abel", null),
      patient(6, "Étienne", "Roux", null, "Tienou"),
    ];
    const router = renderDashboard();
    expect(await screen.findByRole("heading", { level: 1, name: "Bonjour Léa" })).toBeTruthy();
    await screen.findAllByTestId("recent-patient");
    expect(calls("get_recent_patients")[0][1]).toEqual({ limit: 5 });
    expect(within(tile("patients")).getByText("1234")).toBeTruthy();
    expect(href("patients")).toBe("/patients");
    expect(href("sessions")).toContain("/sessions?");
    expect(href("sessions")).not.toContain("unpaid");
    expect(href("unpaid")).toContain("paymentStatus=unpaid");
    expect(href("unpaid")).toContain("dateTo=2026-03-09");
    const rows = screen.getAllByTestId("recent-patient");
    // One name per person: the first name they go by, its initials beside it.
    expect(rows.map((r) => r.textContent)).toEqual([
      "ZZoéDernière séance : 02/03/2026→",
      "MAMarc AbelDernière séance : →",
      "TRTienou RouxDernière séance : →",
    ]);
    await userEvent.click(rows[1]);
    await waitFor(() => expect(router.state.location.pathname).toBe("/patients/5"));
  });

  it.each([
    [0, false],
    [1, true],
  ])("with %s unpaid sessions the unpaid tile is in the danger tone: %s", async (unpaid, danger) => {
    bridge.handlers.get_dashboard_stats = () => stats({ unpaid_sessions: unpaid });
    renderDashboard();
    await waitFor(() => expect(tile("unpaid").tagName).toBe("A"));
    expect(tile("unpaid").querySelector(".tv-stat-tile--danger") !== null).toBe(danger);
  });

  it("shows the error card, keeps the last figures, and reloads on retry and on unlock", async () => {
    bridge.handlers.get_recent_patients = () => [patient(3, "Zoé", "Abel", null)];
    renderDashboard();
    await screen.findByTestId("recent-patient");
    bridge.handlers.get_dashboard_stats = () => {
      throw { Unauthorized: "[require_unlocked_database] unauthorized" };
    };
    act(() => void window.dispatchEvent(new Event(DATABASE_UNLOCKED_EVENT)));
    const card = await screen.findByTestId("dashboard-error");
    expect(within(card).getAllByText("Impossible de charger les données du tableau de bord.")).toHaveLength(2);
    expect(card.textContent).not.toContain("unauthorized");
    expect(within(tile("patients")).getByText("1234")).toBeTruthy();
    expect(screen.getByTestId("recent-patient")).toBeTruthy();
    bridge.handlers.get_dashboard_stats = () => stats({ total_patients: 5 });
    await userEvent.click(within(card).getByRole("button", { name: "Réessayer" }));
    await waitFor(() => expect(screen.queryByTestId("dashboard-error")).toBeNull());
    expect(within(tile("patients")).getByText("5")).toBeTruthy();
    expect(calls("get_dashboard_stats")).toHaveLength(3);
  });

  it("offers to add a patient when none was seen recently", async () => {
    const router = renderDashboard();
    await userEvent.click(await screen.findByRole("button", { name: "Ajouter un patient" }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/patients/new"));
  });

  it("lists the set-up still to do with links to its settings tab, counting a failed settings read as empty", async () => {
    bridge.handlers.list_tariffs = () => [tariff({ is_cancellation: true })];
    bridge.handlers.get_invoice_settings = () => {
      throw { Internal: "not built" };
    };
    renderDashboard();
    const card = await screen.findByTestId("billing-readiness");
    expect(within(card).getByText("Prêt à facturer ?")).toBeTruthy();
    const links = within(card).getAllByRole("link").map((a) => decodeURIComponent(a.getAttribute("href") ?? ""));
    expect(links).toEqual(["/settings?tab=tariffs", "/settings?tab=billing", "/settings?tab=smtp"]);
  });

  it.each<[string, () => unknown]>([
    ["when everything is set up", () => [tariff({})]],
    ["when the tariffs cannot be read", () => {
      throw { Database: "locked" };
    }],
  ])("hides the checklist %s", async (_name, tariffs) => {
    bridge.handlers.list_tariffs = tariffs;
    renderDashboard();
    await screen.findByText("Aucun patient récent pour le moment.");
    await waitFor(() => expect(calls("list_tariffs")).toHaveLength(1));
    await act(async () => {});
    expect(screen.queryByTestId("billing-readiness")).toBeNull();
  });

  it("greets without a name when the profile cannot be read", async () => {
    bridge.handlers.get_practitioner_profile = () => {
      throw "Not signed in";
    };
    renderDashboard();
    expect(await screen.findByRole("heading", { level: 1, name: "Bonjour" })).toBeTruthy();
  });
});
