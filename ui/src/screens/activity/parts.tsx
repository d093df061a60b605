import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button, Card, formatMoney, IconChip, ProgressBar } from "../../components";
import { AlertIcon, InfoIcon } from "../../components/icons";
import { knownCurrency } from "../../shared/tariffs/tariffModel";

export const clampPercent = (value: number) => Math.min(100, Math.max(0, Number.isFinite(value) ? value : 0));

export function useMoney() {
  const { i18n } = useTranslation();
  return (amount: number, currency: string) => formatMoney(amount, knownCurrency(currency), i18n.language);
}

// A help mark whose text is also its accessible name.
export function HelpTip({ text }: { text: string }) {
  return (
    <span className="tv-stat__tooltip" title={text} aria-label={text} role="img">
      <InfoIcon aria-hidden="true" size={14} />
    </span>
  );
}

export function ErrorCard({ onRetry }: { onRetry: () => void }) {
  const { t } = useTranslation();
  return (
    <Card className="tv-activity__error" data-testid="activity-error">
      <IconChip tone="danger">
        <AlertIcon size={18} />
      </IconChip>
      <div className="tv-activity__grow">
        <p className="tv-activity__error-title">{t("activity_tracking.error")}</p>
        <p className="tv-muted tv-activity__small">{t("activity_tracking.error")}</p>
      </div>
      <Button size="sm" variant="outline" onClick={onRetry}>
        {t("activity_tracking.retry")}
      </Button>
    </Card>
  );
}

// A figure with its label, help, subtitle and an optional bar held between 0 and 100 %.
export function MetricCard({
  label,
  help,
  value,
  subtitle,
  bar,
  testId,
}: {
  label: string;
  help?: string;
  value: ReactNode;
  subtitle?: ReactNode;
  bar?: number;
  testId?: string;
}) {
  return (
    <Card className="tv-stat" data-testid={testId}>
      <div className="tv-stat__label">
        {label}
        {help && <HelpTip text={help} />}
      </div>
      <div className="tv-stat__value">{value}</div>
      {subtitle && <p className="tv-muted tv-activity__small">{subtitle}</p>}
      {bar !== undefined && <ProgressBar value={clampPercent(bar)} max={100} />}
    </Card>
  );
}

// One row of a share list: a colour mark, its label, a bar, a figure and a percentage.
export function ShareRow({ color, label, percentage, figure, share }: { color: string; label: string; percentage: number; figure: ReactNode; share: string }) {
  return (
    <li className="tv-activity__share" data-testid="share-row">
      <span className="tv-activity__mark" style={{ background: color }} aria-hidden="true" />
      <span className="tv-activity__share-label">{label}</span>
      <span className="tv-activity__share-bar">
        <ProgressBar value={clampPercent(percentage)} max={100} />
      </span>
      <span className="tv-num">{figure}</span>
      <span className="tv-num tv-muted">{share}</span>
    </li>
  );
}

// Rows of one currency each, in the order the currencies first appear.
export function byCurrency<T extends { currency: string }>(rows: readonly T[]): Array<[string, T[]]> {
  const groups = new Map<string, T[]>();
  for (const row of rows) {
    const list = groups.get(row.currency);
    if (list) list.push(row);
    else groups.set(row.currency, [row]);
  }
  return [...groups];
}
