import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, PageHeader, SegmentedChoice, Tabs } from "../../components";
import { ChevronLeftIcon, ChevronRightIcon } from "../../components/icons";
import { activityApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import { DATABASE_UNLOCKED_EVENT } from "../../ipc/events";
import { ACTIVITY_TOUR, useTour } from "../../shared/tours";
import { CabinetTab } from "./CabinetTab";
import { FinancialTab } from "./FinancialTab";
import { ErrorCard } from "./parts";
import { clampToLatest, comparisonRange, GRANULARITIES, periodLabel, periodRange, type ComparisonMode, type Granularity } from "./period";
import "./activity.css";
import { Select } from "../../components/TextInput";

const TABS = ["financial", "cabinet"] as const;
type Tab = (typeof TABS)[number];
type Choice = Granularity | "all_data";
const list = <T,>(value: T[] | undefined | null): T[] => (Array.isArray(value) ? value : []);

export function ActivityTrackingPage() {
  const { t, i18n } = useTranslation();
  const queryClient = useQueryClient();
  const [tab, setTab] = useState<Tab>("financial");
  const [allData, setAllData] = useState<Record<Tab, boolean>>({ financial: true, cabinet: true });
  const [granularity, setGranularity] = useState<Granularity>("month");
  const [offset, setOffset] = useState(0);
  const [mode, setMode] = useState<ComparisonMode>("previous_period");

  const today = new Date();
  const range = periodRange(granularity, offset, today);
  const comparison = comparisonRange(range, granularity, mode);
  const active = allData[tab];
  const label = active ? t("activity_tracking.period.all_data_label") : periodLabel(range, granularity, i18n.language);
  const comparisonLabel = comparison ? periodLabel(comparison, granularity, i18n.language) : periodLabel(range, granularity, i18n.language);

  // Bounds as sent: null in all-data mode.
  const fin = allData.financial
    ? { dateFrom: null, dateTo: null, comparisonFrom: null, comparisonTo: null }
    : { dateFrom: range.from, dateTo: range.to, comparisonFrom: comparison?.from ?? null, comparisonTo: comparison?.to ?? null };
  const cab = allData.cabinet ? { dateFrom: null, dateTo: null } : { dateFrom: range.from, dateTo: range.to };
  const onFinancial = tab === "financial";
  const onCabinet = tab === "cabinet";

  const summary = useQuery({
    queryKey: queryKeys.activity.financialSummary(fin.dateFrom, fin.dateTo, fin.comparisonFrom, fin.comparisonTo),
    queryFn: () => activityApi.getFinancialSummary(fin),
    enabled: onFinancial,
  });
  const buckets = useQuery({
    queryKey: queryKeys.activity.revenueBuckets(fin.dateFrom, fin.dateTo, granularity, fin.comparisonFrom, fin.comparisonTo),
    queryFn: () => activityApi.getRevenueBuckets({ ...fin, granularity }),
    enabled: onFinancial,
  });
  const byTariff = useQuery({
    queryKey: queryKeys.activity.revenueByTariff(fin.dateFrom, fin.dateTo),
    queryFn: () => activityApi.getRevenueByTariff({ dateFrom: fin.dateFrom, dateTo: fin.dateTo }),
    enabled: onFinancial,
  });
  const engagement = useQuery({
    queryKey: queryKeys.activity.patientEngagement(cab.dateFrom, cab.dateTo),
    queryFn: () => activityApi.getPatientEngagement(cab),
    enabled: onCabinet,
  });
  const therapy = useQuery({
    queryKey: queryKeys.activity.therapyDuration(cab.dateFrom, cab.dateTo),
    queryFn: () => activityApi.getTherapyDurationStats(cab),
    enabled: onCabinet,
  });
  const flow = useQuery({
    queryKey: queryKeys.activity.patientFlow(cab.dateFrom, cab.dateTo),
    queryFn: () => activityApi.getPatientFlow(cab),
    enabled: onCabinet,
  });
  const latest = useQuery({ queryKey: queryKeys.activity.latestActivityDate, queryFn: () => activityApi.getLatestActivityDate() });

  const tabQueries = onFinancial ? [summary, buckets, byTariff] : [engagement, therapy, flow];
  const loading = tabQueries.some((q) => q.isLoading);
  const failed = tabQueries.some((q) => q.isError);

  // Never past the period of the latest completed session.
  const latestDate = latest.data ?? null;
  useEffect(() => {
    const held = clampToLatest(offset, granularity, new Date(), latestDate);
    if (held !== offset) setOffset(held);
  }, [offset, granularity, latestDate]);

  const refresh = useCallback(() => void queryClient.invalidateQueries({ queryKey: queryKeys.activity.all }), [queryClient]);
  useEffect(() => {
    window.addEventListener(DATABASE_UNLOCKED_EVENT, refresh);
    return () => window.removeEventListener(DATABASE_UNLOCKED_EVENT, refresh);
  }, [refresh]);

  useTour("activity", ACTIVITY_TOUR, onFinancial && !loading && list(summary.data).length > 0);

  const choose = (choice: Choice) => {
    if (choice === "all_data") {
      setAllData((flags) => ({ ...flags, [tab]: true }));
      return;
    }
    setGranularity(choice);
    setOffset(0);
    setAllData((flags) => ({ ...flags, [tab]: false }));
  };

  const choices: Array<{ value: Choice; label: string }> = [
    ...GRANULARITIES.map((g) => ({ value: g as Choice, label: t(`activity_tracking.period.${g}`) })),
    { value: "all_data", label: t("activity_tracking.period.all_data") },
  ];
  const selected: Choice = active ? "all_data" : granularity;

  return (
    <section className="tv-page tv-activity" data-testid="page-activity">
      <PageHeader title={t("activity_tracking.title")} description={t("activity_tracking.subtitle")} />
      <Tabs
        label={t("activity_tracking.title")}
        items={TABS.map((name) => ({ value: name, label: t(`activity_tracking.tab.${name}`) }))}
        value={tab}
        onSelect={setTab}
        tabId={(name) => `activity-tab-${name}`}
        panelId={(name) => `activity-tracking-tabpanel-${name}`}
      />

      <div className="tv-activity__period" data-tour-id="tour-activity-period">
        <div className="tv-activity__wide">
          <SegmentedChoice label={t("activity_tracking.period.choose")} options={choices} value={selected} onChange={choose} size="sm" />
        </div>
        <Select
          className="tv-activity__narrow"
          aria-label={t("activity_tracking.period.choose")}
          value={selected}
          onChange={(e) => choose(e.target.value as Choice)}
        >
          {choices.map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
        </Select>
        <div className="tv-activity__stepper">
          <Button size="icon" variant="outline" aria-label={t("activity_tracking.period.previous")} disabled={active} onClick={() => setOffset((o) => o - 1)}>
            <ChevronLeftIcon aria-hidden="true" size={16} />
          </Button>
          <span className="tv-activity__label" data-testid="period-label">
            {label}
          </span>
          <Button
            size="icon"
            variant="outline"
            aria-label={t("activity_tracking.period.next")}
            disabled={active || offset >= 0}
            onClick={() => setOffset((o) => Math.min(0, o + 1))}
          >
            <ChevronRightIcon aria-hidden="true" size={16} />
          </Button>
        </div>
        {onFinancial && (
          <fieldset className="tv-activity__comparison" disabled={allData.financial}>
            <legend className="tv-visually-hidden">{t("activity_tracking.comparison.label")}</legend>
            {(["previous_period", "previous_year"] as const).map((m) => (
              <label key={m} className="tv-check">
                <input type="radio" name="activity-comparison" value={m} checked={mode === m} onChange={() => setMode(m)} />
                {t(`activity_tracking.comparison.${m}`)}
              </label>
            ))}
          </fieldset>
        )}
      </div>

      {failed && <ErrorCard onRetry={refresh} />}

      <div role="tabpanel" id={`activity-tracking-tabpanel-${tab}`} aria-labelledby={`activity-tab-${tab}`}>
        {onFinancial ? (
          <FinancialTab
            data={{
              loading,
              allData: allData.financial,
              comparisonLabel,
              summaries: list(summary.data),
              buckets: list(buckets.data),
              byTariff: list(byTariff.data),
              bucketsLoading: buckets.isLoading,
            }}
          />
        ) : (
          <CabinetTab
            data={{
              loading,
              dated: allData.cabinet ? null : range,
              engagement: engagement.data ?? undefined,
              therapy: therapy.data ?? undefined,
              flow: flow.data ?? undefined,
            }}
          />
        )}
      </div>
    </section>
  );
}
