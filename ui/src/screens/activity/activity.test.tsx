import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProviders } from "../../components/AppProviders";
import { createQueryClient } from "../../ipc/queryClient";
import type { FinancialSummary, PatientEngagement } from "../../ipc/records";
import { DATABASE_UNLOCKED_EVENT } from "../../ipc/events";
import { installBridge, removeBridge, type MockBridge } from "../../test/bridge";
import { tourDoneKey } from "../../shared/tours";
import { ActivityTrackingPage } from "./ActivityTrackingPage";

const summary = (currency: string, extra: Partial<FinancialSummary> = {}): FinancialSummary => ({
  currency,
  total_revenue: 1000,
  session_count: 20,
  average_revenue_per_session: 50,
  unpaid_session_count: 0,
  lost_revenue_cancelled: 0,
  lost_revenue_no_show_unpaid: 0,
  comparison_total_revenue: null,
  comparison_session_count: null,
  comparison_average_revenue: null,
  ...extra,
});
const engagement = (extra: Partial<PatientEngagement> = {}): PatientEngagement => ({
  total_patients: 40,
  zero_session_patients: 10,
  total_active_patients: 30,
  single_session_patients: 6,
  above_3_sessions: 15,
  above_5_sessions: 9,
  above_10_sessions: 3,
  above_20_sessions: 1,
  ...extra,
});
const therapy = { sample_size: 12, avg_days: 90.5, min_days: 7, max_days: 400, median_days: 60, avg_sessions: 8, min_sessions: 2, max_sessions: 40, median_sessions: 6 };

let bridge: MockBridge;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(2025, 2, 10, 11, 0));
  localStorage.setItem(tourDoneKey("activity"), "1");
  bridge = installBridge({
    get_financial_summary: () => [summary("EUR")],
    get_revenue_buckets: () => [],
    get_revenue_by_tariff: () => [],
    get_latest_activity_date: () => null,
    get_patient_engagement: () => engagement(),
    get_therapy_duration_stats: () => therapy,
    get_patient_flow: () => ({ new_patients: 4, returning_patients: 11 }),
    get_session_status_stats: () => [],
    get_session_modality_stats: () => [],
    get_no_show_stats: () => ({
      current: { label: "Mars 2025", rate: 12.6, no_show_count: 1, total_count: 8 },
      previous_month: { label: "Février 2025", rate: 0, no_show_count: 0, total_count: 3 },
      previous_year: { label: "Mars 2024", rate: 50, no_show_count: 2, total_count: 4 },
      regional_average: null,
    }),
  });
});
afterEach(() => {
  removeBridge();
  vi.useRealTimers();
  localStorage.clear();
});

const renderPage = () =>
  render(
    <AppProviders queryClient={createQueryClient()}>
      <ActivityTrackingPage />
    </AppProviders>,
  );
const calls = (name: string) => bridge.calls.filter(([c]) => c === name).map(([, args]) => args);
const last = (name: string) => calls(name).at(-1);
const label = () => screen.getByTestId("period-label").textContent;
const choose = (name: string) => userEvent.click(screen.getByRole("radio", { name }));
const button = (name: string) => screen.getByRole<HTMLButtonElement>("button", { name });
const cardValue = (labelText: string) => screen.getByText(labelText, { selector: ".tv-stat__label" }).parentElement!.querySelector(".tv-stat__value")?.textContent;

describe("the activity screen's period", () => {
  it("opens on the financial tab with all data: null dates, the month granularity, arrows and comparison disabled", async () => {
    renderPage();
    await screen.findByTestId("summary-cards");
    expect(calls("get_financial_summary")).toEqual([{ dateFrom: null, dateTo: null, comparisonFrom: null, comparisonTo: null }]);
    expect(calls("get_revenue_buckets")).toEqual([{ dateFrom: null, dateTo: null, comparisonFrom: null, comparisonTo: null, granularity: "month" }]);
    expect(calls("get_revenue_by_tariff")).toEqual([{ dateFrom: null, dateTo: null }]);
    expect(calls("get_patient_engagement")).toEqual([]);
    expect(label()).toBe("Toutes les données");
    expect(button("Période précédente").disabled).toBe(true);
    expect(button("Période suivante").disabled).toBe(true);
    expect(screen.getByRole("radio", { name: "Période précédente" }).matches(":disabled")).toBe(true);
    expect(screen.getByRole("radio", { name: "Toutes les données" }).getAttribute("aria-checked")).toBe("true");
  });

  it("turns only the active tab's all-data flag off, and steps through months with their labels and comparisons", async () => {
    renderPage();
    await screen.findByTestId("summary-cards");
    await choose("Mois");
    expect(label()).toBe("mars 2025");
    await waitFor(() =>
      expect(last("get_financial_summary")).toEqual({ dateFrom: "2025-03-01", dateTo: "2025-03-31", comparisonFrom: "2025-02-01", comparisonTo: "2025-02-28" }),
    );
    expect(button("Période suivante").disabled).toBe(true);
    await userEvent.click(button("Période précédente"));
    expect(label()).toBe("février 2025");
    await userEvent.click(screen.getByRole("radio", { name: "Même période l'année précédente" }));
    await waitFor(() =>
      expect(last("get_financial_summary")).toEqual({ dateFrom: "2025-02-01", dateTo: "2025-02-28", comparisonFrom: "2024-02-01", comparisonTo: "2024-02-28" }),
    );
    expect(last("get_revenue_buckets")).toMatchObject({ granularity: "month" });
    await userEvent.click(screen.getByRole("tab", { name: "Cabinet" }));
    expect(label()).toBe("Toutes les données");
    await waitFor(() => expect(calls("get_patient_engagement")).toEqual([{ dateFrom: null, dateTo: null }]));
    expect(screen.queryByRole("radio", { name: "Période précédente" })).toBeNull();
    await choose("Trimestre");
    expect(label()).toBe("T1 2025");
    await waitFor(() => expect(last("get_patient_flow")).toEqual({ dateFrom: "2025-01-01", dateTo: "2025-03-31" }));
  });

  it("opens on the period of the latest activity and does not step past it", async () => {
    bridge.handlers.get_latest_activity_date = () => "2025-01-15T10:00:00";
    renderPage();
    await screen.findByTestId("summary-cards");
    await choose("Mois");
    await waitFor(() => expect(label()).toBe("janvier 2025"));
    expect(button("Période suivante").disabled).toBe(false);
    await userEvent.click(button("Période suivante"));
    await waitFor(() => expect(label()).toBe("janvier 2025"));
    await choose("Semaine");
    await waitFor(() => expect(label()).toBe("13/01/2025 - 19/01/2025"));
  });

  it("moves between tabs with the arrow, Home and End keys", async () => {
    renderPage();
    const financial = screen.getByRole("tab", { name: "Finances" });
    financial.focus();
    await userEvent.keyboard("{ArrowRight}");
    expect(document.activeElement?.id).toBe("activity-tab-cabinet");
    expect(screen.getByRole("tabpanel").id).toBe("activity-tracking-tabpanel-cabinet");
    await userEvent.keyboard("{ArrowRight}");
    expect(document.activeElement?.id).toBe("activity-tab-financial");
    await userEvent.keyboard("{End}");
    expect(document.activeElement?.id).toBe("activity-tab-cabinet");
    await userEvent.keyboard("{Home}");
    expect(document.activeElement?.id).toBe("activity-tab-financial");
  });
});

describe("the financial tab", () => {
  it("shows each currency's cards, net revenue for EUR only, change chips and the lost revenue in dated mode", async () => {
    bridge.handlers.get_financial_summary = (args) =>
      args?.dateFrom === null
        ? [summary("EUR"), summary("CHF")]
        : [
            summary("EUR", { comparison_total_revenue: 800, comparison_session_count: 0, comparison_average_revenue: 50, lost_revenue_cancelled: 60, unpaid_session_count: 2 }),
          ];
    renderPage();
    await screen.findAllByTestId("summary-cards");
    expect(screen.getByText("Les montants en devises différentes sont présentés séparément.")).toBeTruthy();
    const [eur, chf] = screen.getAllByTestId("summary-cards");
    expect(within(eur).getByText("Revenu net estimé")).toBeTruthy();
    expect(within(chf).queryByText("Revenu net estimé")).toBeNull();
    expect(within(eur).queryByText("Moyenne par séance")).toBeNull();
    await choose("Mois");
    await waitFor(() => expect(screen.getAllByTestId("summary-cards")).toHaveLength(1));
    await screen.findByText("Moyenne par séance");
    expect(cardValue("Revenu net estimé")).toMatch(/^780,00\s€$/);
    const chips = [...document.querySelectorAll(".tv-stat__delta")].map((chip) => chip.textContent?.replace(/\s/g, " "));
    expect(chips).toEqual(["+25 % février 2025", "+25 % février 2025", "0 % février 2025", "0 % février 2025"]);
    const unpaid = screen.getByText("Séances impayées", { selector: ".tv-stat__label" }).closest(".tv-stat");
    expect(unpaid?.classList.contains("tv-stat--danger")).toBe(true);
    expect(screen.getByText("Perdu en annulations", { selector: ".tv-stat__label" }).closest(".tv-stat")?.classList.contains("tv-stat--danger")).toBe(true);
    expect(screen.getByText("Perdu en absences non réglées", { selector: ".tv-stat__label" }).closest(".tv-stat")?.classList.contains("tv-stat--danger")).toBe(false);
  });

  it("shows revenue by tariff in all-data mode with cycling colours, and the breakdown table with its totals", async () => {
    bridge.handlers.get_revenue_by_tariff = () =>
      Array.from({ length: 9 }, (_, i) => ({ tariff_id: i, tariff_label: `T${i}`, currency: "EUR", revenue: 10, session_count: 1, percentage: 100 / 9 }));
    bridge.handlers.get_revenue_buckets = () => [
      { label: "W1", currency: "EUR", revenue: 300, session_count: 4, unpaid_count: 1, comparison_revenue: null },
      { label: "W2", currency: "EUR", revenue: 0, session_count: 0, unpaid_count: 0, comparison_revenue: null },
    ];
    renderPage();
    const card = await screen.findByTestId("revenue-by-tariff");
    const rows = within(card).getAllByTestId("share-row");
    expect(rows).toHaveLength(9);
    const color = (i: number) => (rows[i].querySelector(".tv-activity__mark") as HTMLElement).style.background;
    expect([color(0), color(8)]).toEqual(["rgb(72, 137, 132)", "rgb(72, 137, 132)"]);
    expect(color(1)).toBe("rgb(217, 119, 6)");
    expect(rows[0].textContent?.replace(/\s/g, " ")).toBe("T010,00 €11,1 %");
    expect(within(card).getByText(/^90,00\s€$/)).toBeTruthy();
    await userEvent.click(button("Afficher le détail"));
    const table = await screen.findByTestId("revenue-table");
    const cells = [...table.querySelectorAll("tbody tr")].map((tr) => [...tr.children].map((td) => td.textContent?.replace(/\s/g, " ")));
    expect(cells).toEqual([
      ["W1", "4", "300,00 €", "75,00 €", "1"],
      ["W2", "0", "0,00 €", "0,00 €", "0"],
      ["Total", "4", "300,00 €", "75,00 €", "1"],
    ]);
    // The chart library loads on first use.
    expect(await screen.findByTestId("revenue-chart", {}, { timeout: 25_000 })).toBeTruthy();
    await userEvent.click(button("Masquer le détail"));
    expect(screen.queryByTestId("breakdown")).toBeNull();
  });

  it("shows the empty state for an empty summary, and the error card with a refresh for a failed query", async () => {
    bridge.handlers.get_financial_summary = () => [];
    renderPage();
    expect(await screen.findByText("Aucune donnée pour cette période")).toBeTruthy();
    bridge.handlers.get_revenue_by_tariff = () => {
      throw { Database: "locked" };
    };
    act(() => void window.dispatchEvent(new Event(DATABASE_UNLOCKED_EVENT)));
    const error = await screen.findByTestId("activity-error");
    expect(within(error).getAllByText("Impossible de charger les données d'activité.")).toHaveLength(2);
    expect(error.textContent).not.toContain("locked");
    bridge.handlers.get_revenue_by_tariff = () => [];
    bridge.handlers.get_financial_summary = () => [summary("EUR")];
    await userEvent.click(within(error).getByRole("button", { name: "Réessayer" }));
    await waitFor(() => expect(screen.queryByTestId("activity-error")).toBeNull());
    expect(await screen.findByTestId("summary-cards")).toBeTruthy();
    expect(calls("get_latest_activity_date").length).toBeGreaterThan(1);
  });
});

describe("the practice tab", () => {
  const openCabinet = async () => {
    renderPage();
    await userEvent.click(screen.getByRole("tab", { name: "Cabinet" }));
  };

  it("shows the no-show rates, the engagement cards and, on demand, therapy duration and the funnel", async () => {
    bridge.handlers.get_patient_engagement = () => engagement({ total_active_patients: 0, single_session_patients: 0, above_3_sessions: 0, above_5_sessions: 0, above_10_sessions: 0, above_20_sessions: 0 });
    await openCabinet();
    const noShow = await screen.findByTestId("no-show-card");
    // Shares with one decimal in the French form, the sign after a no-break space.
    await waitFor(() => expect(within(noShow).getByTestId("no-show-current_month").textContent).toBe("Mois en coursMars 202512,6\u00a0% de rendez-vous non honorés"));
    expect(within(noShow).getByTestId("no-show-previous_month").textContent).toBe("Mois précédentFévrier 20250,0\u00a0%");
    expect(within(noShow).getByTestId("no-show-previous_year").textContent).toBe("Année précédenteMars 202450,0\u00a0%");
    expect(calls("get_no_show_stats")).toEqual([{}]);
    await screen.findByTestId("engagement-cards");
    expect(screen.getByTestId("engagement-total").textContent).toContain("Base de référence (100\u00a0%)");
    expect(screen.getByTestId("engagement-zero").textContent).toContain("25,0\u00a0% des patients totaux");
    expect(screen.getByTestId("engagement-single").textContent).toContain("0,0\u00a0% des patients actifs");
    expect(screen.getByTestId("engagement-above_10").textContent).toContain("> 10 séances");
    await userEvent.click(button("Afficher les détails"));
    const therapyRows = [...screen.getByTestId("therapy-table").querySelectorAll("tbody tr")].map((tr) => tr.textContent?.replace(/\s/g, " "));
    expect(therapyRows).toEqual(["Moyenne90,5 j8", "Médiane60 j6", "Minimum7 j2", "Maximum400 j40"]);
    expect(screen.getByText("Basé sur 12 patients avec au moins 2 séances complétées")).toBeTruthy();
    const funnel = [...screen.getByTestId("funnel").querySelectorAll(".tv-activity__funnel-head")].map((row) => row.textContent);
    expect(funnel).toEqual(["Patients actifs0 (0,0\u00a0%)", "> 30 (0,0\u00a0%)", "> 50 (0,0\u00a0%)", "> 100 (0,0\u00a0%)", "> 200 (0,0\u00a0%)"]);
  });

  it("in dated mode shows the flow, modality and status cards, and still asks engagement and therapy for the range", async () => {
    bridge.handlers.get_session_status_stats = () => [
      { group: "completed", count: 1, percentage: 33.33333333333333 },
      { group: "to_do", count: 1, percentage: 33.33333333333333 },
      { group: "cancelled_no_show", count: 1, percentage: 33.33333333333333 },
    ];
    bridge.handlers.get_session_modality_stats = () => [
      { modality: "in_person", count: 2, percentage: 66.7 },
      { modality: "phone", count: 1, percentage: 33.3 },
    ];
    await openCabinet();
    await choose("Mois");
    const status = await screen.findByTestId("status-card");
    await waitFor(() => expect(within(status).getAllByTestId("share-row")).toHaveLength(3));
    expect(within(status).getAllByTestId("share-row").map((r) => r.textContent)).toEqual(["Réalisées133,3\u00a0%", "À réaliser133,3\u00a0%", "Annulées / absences133,3\u00a0%"]);
    const modality = screen.getByTestId("modality-card");
    await waitFor(() => expect(within(modality).getAllByTestId("share-row").map((r) => r.textContent)).toEqual(["Cabinet266,7\u00a0%", "phone133,3\u00a0%"]));
    expect(screen.getByTestId("flow-new").textContent).toContain("4");
    expect(screen.getByTestId("flow-returning").textContent).toContain("sur la période sélectionnée");
    expect(screen.queryByTestId("engagement-cards")).toBeNull();
    expect(last("get_patient_engagement")).toEqual({ dateFrom: "2025-03-01", dateTo: "2025-03-31" });
    expect(last("get_therapy_duration_stats")).toEqual({ dateFrom: "2025-03-01", dateTo: "2025-03-31" });
    expect(last("get_session_status_stats")).toEqual({ dateFrom: "2025-03-01", dateTo: "2025-03-31" });
  });

  it("shows a share card's failure as the backend says it, and an empty list as no data", async () => {
    bridge.handlers.get_session_status_stats = () => {
      throw { ValidationError: "date_from must be YYYY-MM-DD" };
    };
    await openCabinet();
    await choose("Semaine");
    const status = await screen.findByTestId("status-card");
    expect(await within(status).findByText("date_from must be YYYY-MM-DD")).toBeTruthy();
    expect(await within(screen.getByTestId("modality-card")).findByText("Aucune donnée pour cette période")).toBeTruthy();
  });
});
