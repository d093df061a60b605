import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Card, CardTitle, formatNumber, formatShare, ProgressBar, Skeleton, StatCard } from "../../components";
import { activityApi } from "../../ipc/groups";
import type { NoShowStats, PatientEngagement, PatientFlow, SessionModalityStat, SessionStatusGroupStat, TherapyDurationStats } from "../../ipc/records";
import { EmptyActivity } from "./FinancialTab";
import { clampPercent, HelpTip, MetricCard, ShareRow } from "./parts";
import type { DayRange } from "./period";
import { monthLabel } from "./monthLabel";

export interface CabinetData {
  loading: boolean;
  dated: DayRange | null; // the range in dated mode, null in all-data mode
  engagement: PatientEngagement | undefined;
  therapy: TherapyDurationStats | undefined;
  flow: PatientFlow | undefined;
}

type Fetched<T> = { phase: "loading" } | { phase: "error"; message: string } | { phase: "ready"; value: T };
const failure = (error: unknown) => (error instanceof Error ? error.message : String(error));

// A figure fetched by its own card, outside the tab's cached queries.
function useOwnFetch<T>(fetch: () => Promise<T>, deps: readonly unknown[]): Fetched<T> {
  const [state, setState] = useState<Fetched<T>>({ phase: "loading" });
  useEffect(() => {
    let current = true;
    setState({ phase: "loading" });
    fetch().then(
      (value) => current && setState({ phase: "ready", value }),
      (error: unknown) => current && setState({ phase: "error", message: failure(error) }),
    );
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return state;
}

const STATUS_COLORS: Record<string, string> = { completed: "var(--tv-success)", to_do: "var(--tv-warning)", cancelled_no_show: "var(--tv-danger)" };
const MODALITY_COLORS: Record<string, string> = { in_person: "var(--tv-primary)", remote: "var(--tv-warning)" };

function ShareCard({ kind, range }: { kind: "status" | "modality"; range: DayRange }) {
  const { t, i18n } = useTranslation();
  const state = useOwnFetch<Array<SessionStatusGroupStat | SessionModalityStat>>(
    () =>
      kind === "status"
        ? activityApi.getSessionStatusStats({ dateFrom: range.from, dateTo: range.to })
        : activityApi.getSessionModalityStats({ dateFrom: range.from, dateTo: range.to }),
    [kind, range.from, range.to],
  );
  const value = (row: SessionStatusGroupStat | SessionModalityStat) => ("group" in row ? row.group : row.modality);
  const prefix = `activity_tracking.cabinet.${kind}.`;
  return (
    <Card data-testid={`${kind}-card`}>
      <CardTitle>{t(kind === "status" ? "activity_tracking.cabinet.status_title" : "activity_tracking.cabinet.modality_title")}</CardTitle>
      {state.phase === "loading" &&
        Array.from({ length: kind === "status" ? 3 : 2 }, (_, i) => <Skeleton key={i} className="tv-skeleton--line" />)}
      {state.phase === "error" && <p className="tv-destructive">{state.message}</p>}
      {state.phase === "ready" && (!Array.isArray(state.value) || state.value.length === 0) && <p className="tv-muted">{t("activity_tracking.empty")}</p>}
      {state.phase === "ready" && Array.isArray(state.value) && state.value.length > 0 && (
        <ul className="tv-activity__shares">
          {state.value.map((row) => {
            const v = value(row);
            const colors = kind === "status" ? STATUS_COLORS : MODALITY_COLORS;
            return (
              <ShareRow
                key={v}
                color={colors[v] ?? "var(--tv-muted)"}
                label={i18n.exists(prefix + v) ? t(prefix + v) : v}
                percentage={row.percentage}
                figure={formatNumber(row.count, i18n.language)}
                share={formatShare(row.percentage, i18n.language)}
              />
            );
          })}
        </ul>
      )}
    </Card>
  );
}

function NoShowCard() {
  const { t, i18n } = useTranslation();
  const state = useOwnFetch<NoShowStats>(() => activityApi.getNoShowStats(), []);
  const columns = [
    ["current_month", "current"],
    ["previous_month", "previous_month"],
    ["previous_year", "previous_year"],
  ] as const;
  return (
    <Card data-testid="no-show-card">
      <div className="tv-activity__title-row">
        <CardTitle>{t("activity_tracking.no_show.title")}</CardTitle>
        <HelpTip text={t("activity_tracking.no_show.tooltip")} />
      </div>
      {state.phase === "loading" && <Skeleton className="tv-skeleton--line" />}
      {state.phase === "error" && <p className="tv-destructive">{state.message}</p>}
      {state.phase === "ready" && (
        <div className="tv-activity__no-show">
          {columns.map(([key, field], i) => {
            const period = state.value[field];
            return (
              <div key={key} data-testid={`no-show-${key}`}>
                <p className="tv-muted tv-activity__small">{t(`activity_tracking.no_show.${key}`)}</p>
                <p className="tv-activity__small">{monthLabel(period?.label, i18n.language)}</p>
                <p className={i === 0 ? "tv-activity__big" : "tv-activity__figure"}>
                  {formatShare(period?.rate ?? 0, i18n.language)}
                  {i === 0 && <span className="tv-muted tv-activity__small"> {t("activity_tracking.no_show.suffix")}</span>}
                </p>
              </div>
            );
          })}
        </div>
      )}
    </Card>
  );
}

function EngagementCards({ engagement, loading }: { engagement: PatientEngagement | undefined; loading: boolean }) {
  const { t, i18n } = useTranslation();
  if (loading) {
    return (
      <div className="tv-activity__cards" aria-busy="true">
        {Array.from({ length: 6 }, (_, i) => (
          <StatCard key={i} label="" value="" loading />
        ))}
      </div>
    );
  }
  if (!engagement) return null;
  const e = engagement;
  const base = Math.max(1, e.total_active_patients);
  const ofTotal = (n: number) => (e.total_patients > 0 ? (n / e.total_patients) * 100 : 0);
  const ofActive = (n: number) => (n / base) * 100;
  const cards = [
    { key: "total", label: t("activity_tracking.cabinet.total_patients_all"), help: t("activity_tracking.help.total_patients_all"), value: e.total_patients, pct: e.total_patients > 0 ? 100 : 0, sub: "active_base" },
    { key: "zero", label: t("activity_tracking.cabinet.zero_session_patients"), help: t("activity_tracking.help.zero_session_patients"), value: e.zero_session_patients, pct: ofTotal(e.zero_session_patients), sub: "of_total" },
    { key: "active", label: t("activity_tracking.cabinet.active_patients"), help: t("activity_tracking.help.active_patients"), value: e.total_active_patients, pct: ofTotal(e.total_active_patients), sub: "of_total" },
    { key: "single", label: t("activity_tracking.cabinet.single_session_patients"), help: t("activity_tracking.help.single_session_patients"), value: e.single_session_patients, pct: ofActive(e.single_session_patients), sub: "of_active" },
    ...([3, 5, 10] as const).map((count) => {
      const value = e[`above_${count}_sessions`];
      return { key: `above_${count}`, label: t("activity_tracking.cabinet.above_sessions", { count }), help: t("activity_tracking.help.above_sessions", { count }), value, pct: ofActive(value), sub: "of_active" };
    }),
  ];
  return (
    <div className="tv-activity__cards" data-testid="engagement-cards">
      {cards.map((c) => (
        <MetricCard
          key={c.key}
          testId={`engagement-${c.key}`}
          label={c.label}
          help={c.help}
          value={formatNumber(c.value, i18n.language)}
          subtitle={t(`activity_tracking.cabinet.${c.sub}`, { percentage: formatShare(c.pct, i18n.language) })}
          bar={c.pct}
        />
      ))}
    </div>
  );
}

function Details({ engagement, therapy, loading }: { engagement: PatientEngagement | undefined; therapy: TherapyDurationStats | undefined; loading: boolean }) {
  const { t, i18n } = useTranslation();
  const n = (v: number) => formatNumber(v, i18n.language);
  const rows = therapy
    ? ([
        ["average", therapy.avg_days, therapy.avg_sessions],
        ["median", therapy.median_days, therapy.median_sessions],
        ["minimum", therapy.min_days, therapy.min_sessions],
        ["maximum", therapy.max_days, therapy.max_sessions],
      ] as const)
    : [];
  const base = Math.max(1, engagement?.total_active_patients ?? 0);
  const funnel = engagement
    ? [
        [t("activity_tracking.cabinet.total_patients"), engagement.total_active_patients],
        ["> 3", engagement.above_3_sessions],
        ["> 5", engagement.above_5_sessions],
        ["> 10", engagement.above_10_sessions],
        ["> 20", engagement.above_20_sessions],
      ]
    : [];
  return (
    <div className="tv-activity__details" data-testid="cabinet-details">
      <Card>
        <CardTitle>{t("activity_tracking.cabinet.therapy_duration")}</CardTitle>
        {loading ? (
          <Skeleton className="tv-skeleton--card" />
        ) : (
          <>
            <div className="tv-table-wrap tv-activity__wide">
              <table className="tv-table" data-testid="therapy-table">
                <thead>
                  <tr>
                    <th />
                    <th className="tv-table__num">{t("activity_tracking.cabinet.in_days")}</th>
                    <th className="tv-table__num">{t("activity_tracking.cabinet.in_sessions")}</th>
                  </tr>
                </thead>
                <tbody>
                  {rows.map(([key, days, sessions]) => (
                    <tr key={key}>
                      <td>{t(`activity_tracking.cabinet.${key}`)}</td>
                      <td className="tv-table__num">{`${n(days)} j`}</td>
                      <td className="tv-table__num">{n(sessions)}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
            <ul className="tv-activity__narrow tv-activity__bucket-cards">
              {rows.map(([key, days, sessions]) => (
                <li key={key}>
                  <Card padding="compact">
                    <p className="tv-activity__bucket-title">{t(`activity_tracking.cabinet.${key}`)}</p>
                    <p className="tv-muted tv-activity__small">
                      {t("activity_tracking.cabinet.in_days")} {`${n(days)} j`} · {t("activity_tracking.cabinet.in_sessions")} {n(sessions)}
                    </p>
                  </Card>
                </li>
              ))}
            </ul>
            {therapy && <p className="tv-muted tv-activity__small">{t("activity_tracking.cabinet.sample_size", { count: therapy.sample_size })}</p>}
          </>
        )}
      </Card>
      <Card data-testid="funnel">
        <CardTitle>{t("activity_tracking.cabinet.funnel_title")}</CardTitle>
        <ul className="tv-activity__funnel">
          {funnel.map(([label, count]) => {
            const share = ((count as number) / base) * 100;
            return (
              <li key={label as string} className="tv-activity__funnel-row">
                <span className="tv-activity__funnel-head">
                  <span>{label}</span>
                  <span className="tv-num">{`${n(count as number)} (${formatShare(share, i18n.language)})`}</span>
                </span>
                <ProgressBar value={clampPercent(share)} max={100} />
              </li>
            );
          })}
        </ul>
      </Card>
    </div>
  );
}

export function CabinetTab({ data }: { data: CabinetData }) {
  const { t, i18n } = useTranslation();
  const [open, setOpen] = useState(false);
  if (!data.loading && !data.engagement && !data.therapy && !data.flow) return <EmptyActivity />;
  if (data.dated) {
    const flow = data.flow;
    return (
      <div className="tv-activity__panel">
        <div className="tv-activity__cards tv-activity__cards--two">
          <MetricCard
            testId="flow-new"
            label={t("activity_tracking.cabinet.new_patients")}
            help={t("activity_tracking.help.new_patients")}
            value={data.loading ? <Skeleton className="tv-stat__skeleton" /> : formatNumber(flow?.new_patients ?? 0, i18n.language)}
            subtitle={t("activity_tracking.cabinet.current_period")}
          />
          <MetricCard
            testId="flow-returning"
            label={t("activity_tracking.cabinet.returning_patients")}
            help={t("activity_tracking.help.returning_patients")}
            value={data.loading ? <Skeleton className="tv-stat__skeleton" /> : formatNumber(flow?.returning_patients ?? 0, i18n.language)}
            subtitle={t("activity_tracking.cabinet.current_period")}
          />
        </div>
        <div className="tv-activity__cards tv-activity__cards--two">
          <ShareCard kind="modality" range={data.dated} />
          <ShareCard kind="status" range={data.dated} />
        </div>
      </div>
    );
  }
  return (
    <div className="tv-activity__panel">
      <NoShowCard />
      <EngagementCards engagement={data.engagement} loading={data.loading} />
      {!data.loading && (
        <div>
          <Button variant="outline" onClick={() => setOpen((o) => !o)} aria-expanded={open}>
            {t(open ? "activity_tracking.cabinet.details_hide" : "activity_tracking.cabinet.details_show")}
          </Button>
        </div>
      )}
      {open && !data.loading && <Details engagement={data.engagement} therapy={data.therapy} loading={data.loading} />}
    </div>
  );
}
