import { lazy, Suspense, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button, Card, CardTitle, EmptyState, formatNumber, formatShare, Skeleton, StatCard } from "../../components";
import { ActivityIcon } from "../../components/icons";
import type { FinancialSummary, RevenueBucket, RevenueByTariff } from "../../ipc/records";
import { byCurrency, clampPercent, HelpTip, ShareRow, useMoney } from "./parts";
import { changeChip, NET_REVENUE_RATE } from "./period";
import { displayedTariffLabel } from "../../shared/tariffs/tariffLabel";
import { BUILT_IN_LEGACY_ID } from "../../shared/tariffs/tariffModel";

const RevenueChart = lazy(() => import("./RevenueChart"));

export const TARIFF_COLORS = ["#488984", "#d97706", "#e4367a", "#7c3aed", "#374151", "#0891b2", "#16a34a", "#dc2626"] as const;

export interface FinancialData {
  loading: boolean;
  allData: boolean;
  comparisonLabel: string;
  summaries: FinancialSummary[];
  buckets: RevenueBucket[];
  byTariff: RevenueByTariff[];
  bucketsLoading: boolean;
}

export function EmptyActivity() {
  const { t } = useTranslation();
  return (
    <EmptyState
      icon={<ActivityIcon aria-hidden="true" size={20} />}
      title={t("activity_tracking.empty")}
      description={t("activity_tracking.empty_description")}
    />
  );
}

function Grouped<T extends { currency: string }>({ rows, children }: { rows: readonly T[]; children: (rows: T[], currency: string) => ReactNode }) {
  const { t } = useTranslation();
  const groups = byCurrency(rows);
  if (groups.length <= 1) return <>{groups.map(([currency, list]) => <div key={currency}>{children(list, currency)}</div>)}</>;
  return (
    <>
      <p className="tv-muted tv-activity__small">{t("activity_tracking.financial.multi_currency_note")}</p>
      {groups.map(([currency, list]) => (
        <section key={currency} className="tv-activity__currency">
          <h3 className="tv-activity__currency-code">{currency}</h3>
          {children(list, currency)}
        </section>
      ))}
    </>
  );
}

function SummaryCards({ summary, allData, comparisonLabel }: { summary: FinancialSummary; allData: boolean; comparisonLabel: string }) {
  const { t, i18n } = useTranslation();
  const money = useMoney();
  const c = summary.currency;
  const net = (value: number | null) => (value === null ? null : value * NET_REVENUE_RATE);
  const danger = (value: number) => (value > 0 ? "danger" : "default");
  return (
    <div className="tv-activity__cards" data-testid="summary-cards">
      <StatCard
        label={t("activity_tracking.financial.total_revenue")}
        value={money(summary.total_revenue, c)}
        delta={changeChip(summary.total_revenue, summary.comparison_total_revenue)}
        comparisonLabel={comparisonLabel}
      />
      {c === "EUR" && (
        <StatCard
          label={t("activity_tracking.financial.net_revenue")}
          tooltip={t("activity_tracking.financial.net_revenue_tooltip")}
          value={money(summary.total_revenue * NET_REVENUE_RATE, c)}
          delta={changeChip(summary.total_revenue * NET_REVENUE_RATE, net(summary.comparison_total_revenue))}
          comparisonLabel={comparisonLabel}
        />
      )}
      <div data-tour-id="tour-activity-sessions" className="tv-activity__cell">
        <StatCard
          label={t("activity_tracking.financial.session_count")}
          value={formatNumber(summary.session_count, i18n.language)}
          delta={changeChip(summary.session_count, summary.comparison_session_count)}
          comparisonLabel={comparisonLabel}
        />
      </div>
      <StatCard
        label={t("activity_tracking.financial.unpaid")}
        value={formatNumber(summary.unpaid_session_count, i18n.language)}
        tone={danger(summary.unpaid_session_count)}
      />
      {!allData && (
        <>
          <StatCard
            label={t("activity_tracking.financial.avg_revenue")}
            value={money(summary.average_revenue_per_session, c)}
            delta={changeChip(summary.average_revenue_per_session, summary.comparison_average_revenue)}
            comparisonLabel={comparisonLabel}
          />
          <StatCard label={t("activity_tracking.financial.lost_cancelled")} value={money(summary.lost_revenue_cancelled, c)} tone={danger(summary.lost_revenue_cancelled)} />
          <StatCard
            label={t("activity_tracking.financial.lost_no_show_unpaid")}
            value={money(summary.lost_revenue_no_show_unpaid, c)}
            tone={danger(summary.lost_revenue_no_show_unpaid)}
          />
        </>
      )}
    </div>
  );
}

function ByTariffCard({ rows }: { rows: RevenueByTariff[] }) {
  const { t, i18n } = useTranslation();
  const money = useMoney();
  return (
    <Card data-testid="revenue-by-tariff">
      <CardTitle>{t("activity_tracking.financial.by_tariff")}</CardTitle>
      <Grouped rows={rows}>
        {(list, currency) => (
          <>
            <p className="tv-activity__total tv-num">{money(list.reduce((sum, row) => sum + row.revenue, 0), currency)}</p>
            <ul className="tv-activity__shares">
              {list.map((row, i) => (
                <ShareRow
                  key={`${row.tariff_id}-${i}`}
                  color={TARIFF_COLORS[i % TARIFF_COLORS.length]}
                  label={displayedTariffLabel({ legacy_id: BUILT_IN_LEGACY_ID, label: row.tariff_label })}
                  percentage={clampPercent(row.percentage)}
                  figure={money(row.revenue, currency)}
                  share={formatShare(row.percentage, i18n.language)}
                />
              ))}
            </ul>
          </>
        )}
      </Grouped>
    </Card>
  );
}

function RevenueTable({ buckets, currency }: { buckets: RevenueBucket[]; currency: string }) {
  const { t, i18n } = useTranslation();
  const money = useMoney();
  const avg = (revenue: number, count: number) => (count > 0 ? revenue / count : 0);
  const total = buckets.reduce((acc, b) => ({ revenue: acc.revenue + b.revenue, sessions: acc.sessions + b.session_count, unpaid: acc.unpaid + b.unpaid_count }), {
    revenue: 0,
    sessions: 0,
    unpaid: 0,
  });
  const rows = [
    ...buckets.map((b) => ({ key: b.label, label: b.label, sessions: b.session_count, revenue: b.revenue, unpaid: b.unpaid_count, total: false })),
    { key: "__total", label: t("activity_tracking.financial.total"), sessions: total.sessions, revenue: total.revenue, unpaid: total.unpaid, total: true },
  ];
  const n = (v: number) => formatNumber(v, i18n.language);
  return (
    <>
      <div className="tv-table-wrap tv-activity__wide">
        <table className="tv-table" data-testid="revenue-table">
          <thead>
            <tr>
              <th>{t("activity_tracking.financial.sub_period")}</th>
              <th className="tv-table__num">{t("activity_tracking.financial.session_count")}</th>
              <th className="tv-table__num">{t("activity_tracking.financial.total_revenue")}</th>
              <th className="tv-table__num">{t("activity_tracking.financial.avg_revenue")}</th>
              <th className="tv-table__num">{t("activity_tracking.financial.unpaid")}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => (
              <tr key={row.key} className={row.total ? "tv-activity__total-row" : undefined}>
                <td>{row.label}</td>
                <td className="tv-table__num">{n(row.sessions)}</td>
                <td className="tv-table__num">{money(row.revenue, currency)}</td>
                <td className="tv-table__num">{money(avg(row.revenue, row.sessions), currency)}</td>
                <td className="tv-table__num">{n(row.unpaid)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <ul className="tv-activity__narrow tv-activity__bucket-cards">
        {rows.map((row) => (
          <li key={row.key}>
            <Card padding="compact" className={row.total ? "tv-activity__total-card" : undefined}>
              <p className="tv-activity__bucket-title">{row.label}</p>
              <p className="tv-muted tv-activity__small">
                {t("activity_tracking.financial.session_count")} {n(row.sessions)} · {t("activity_tracking.financial.total_revenue")} {money(row.revenue, currency)} ·{" "}
                {t("activity_tracking.financial.avg_revenue")} {money(avg(row.revenue, row.sessions), currency)} · {t("activity_tracking.financial.unpaid")} {n(row.unpaid)}
              </p>
            </Card>
          </li>
        ))}
      </ul>
    </>
  );
}

export function FinancialTab({ data }: { data: FinancialData }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  if (!data.loading && data.summaries.length === 0) return <EmptyActivity />;
  return (
    <div className="tv-activity__panel" data-tour-id="tour-activity-revenue">
      {data.loading ? (
        <div className="tv-activity__cards" aria-busy="true" data-testid="summary-loading">
          {Array.from({ length: data.allData ? 4 : 7 }, (_, i) => (
            <StatCard key={i} label="" value="" loading />
          ))}
        </div>
      ) : (
        <Grouped rows={data.summaries}>{(list) => list.map((s) => <SummaryCards key={s.currency} summary={s} allData={data.allData} comparisonLabel={data.comparisonLabel} />)}</Grouped>
      )}
      {data.allData && !data.loading && data.byTariff.length > 0 && <ByTariffCard rows={data.byTariff} />}
      {!data.loading && (
        <div>
          <Button variant="outline" onClick={() => setOpen((o) => !o)} aria-expanded={open}>
            {t(open ? "activity_tracking.financial.breakdown_hide" : "activity_tracking.financial.breakdown_show")}
          </Button>
        </div>
      )}
      {open && !data.loading && (
        <div className="tv-activity__breakdown" data-testid="breakdown">
          {data.bucketsLoading ? (
            <Skeleton className="tv-skeleton--card" />
          ) : data.buckets.length > 0 ? (
            <Card>
              <div className="tv-activity__title-row">
                <CardTitle>{t("activity_tracking.financial.chart_title")}</CardTitle>
                <HelpTip text={t("activity_tracking.help.revenue_chart")} />
              </div>
              <Grouped rows={data.buckets}>
                {(list, currency) => (
                  <Suspense fallback={<Skeleton className="tv-skeleton--card" />}>
                    <RevenueChart buckets={list} currency={currency} />
                  </Suspense>
                )}
              </Grouped>
            </Card>
          ) : null}
          <Grouped rows={data.buckets}>{(list, currency) => <RevenueTable buckets={list} currency={currency} />}</Grouped>
        </div>
      )}
    </div>
  );
}
