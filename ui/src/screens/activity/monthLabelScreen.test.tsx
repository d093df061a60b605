import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AppProviders } from "../../components/AppProviders";
import { changeAppLanguage } from "../../i18n";
import { createQueryClient } from "../../ipc/queryClient";
import { installBridge, removeBridge } from "../../test/bridge";
import { tourDoneKey } from "../../shared/tours";
import { ActivityTrackingPage } from "./ActivityTrackingPage";

beforeEach(async () => {
  localStorage.setItem(tourDoneKey("activity"), "1");
  installBridge({
    get_financial_summary: () => [
      {
        currency: "EUR",
        total_revenue: 1000,
        session_count: 20,
        average_revenue_per_session: 50,
        unpaid_session_count: 0,
        lost_revenue_cancelled: 0,
        lost_revenue_no_show_unpaid: 0,
        comparison_total_revenue: null,
        comparison_session_count: null,
        comparison_average_revenue: null,
      },
    ],
    get_revenue_buckets: () => [],
    get_revenue_by_tariff: () => [],
    get_latest_activity_date: () => null,
    get_patient_engagement: () => ({
      total_patients: 4,
      zero_session_patients: 1,
      total_active_patients: 3,
      single_session_patients: 1,
      above_3_sessions: 1,
      above_5_sessions: 0,
      above_10_sessions: 0,
      above_20_sessions: 0,
    }),
    get_patient_flow: () => ({ new_patients: 1, returning_patients: 2 }),
    get_session_status_stats: () => [],
    get_session_modality_stats: () => [],
    get_no_show_stats: () => ({
      current: { label: "Mars 2025", rate: 12.6, no_show_count: 1, total_count: 8 },
      previous_month: { label: "Février 2025", rate: 0, no_show_count: 0, total_count: 3 },
      previous_year: { label: "Mars 2024", rate: 50, no_show_count: 2, total_count: 4 },
      regional_average: null,
    }),
  });
  await changeAppLanguage("en");
});
afterEach(async () => {
  await changeAppLanguage("fr");
  removeBridge();
  localStorage.clear();
});

describe("the no-show card in English", () => {
  it("names each month in English, not by the backend's French label", async () => {
    render(
      <AppProviders queryClient={createQueryClient()}>
        <ActivityTrackingPage />
      </AppProviders>,
    );
    await userEvent.click(screen.getByRole("tab", { name: "Practice" }));
    const card = await screen.findByTestId("no-show-card");
    await waitFor(() => expect(within(card).getByTestId("no-show-current_month").textContent).toContain("March 2025"));
    expect(within(card).getByTestId("no-show-previous_month").textContent).toContain("February 2025");
    expect(within(card).getByTestId("no-show-previous_year").textContent).toContain("March 2024");
    expect(card.textContent).not.toMatch(/Mars|Février/);
  });
});
