// The display blocks screens are built of: cards, badges, status pills, filter chips, stat cards
// and tiles, the page header, empty states, definition lists, progress bars, alerts and icon chips.
import { type ElementType, type HTMLAttributes, type KeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "./Button";
import { formatDelta } from "./format";
import { AlertIcon, CheckCircleIcon, CloseIcon, InfoIcon, WarningIcon } from "./icons";

const cx = (...names: Array<string | false | null | undefined>) => names.filter(Boolean).join(" ");

// The plain text input, under the name the first screens used.
export { TextInput as Input } from "./TextInput";

export interface CardProps extends HTMLAttributes<HTMLElement> {
  padding?: "compact" | "default" | "spacious";
  interactive?: boolean;
  as?: ElementType;
}

export function Card({ padding = "default", interactive = false, as: Tag = "div", className, ...rest }: CardProps) {
  return <Tag className={cx("tv-card", `tv-card--${padding}`, interactive && "tv-card--interactive", className)} {...rest} />;
}
export const CardHeader = (p: HTMLAttributes<HTMLDivElement>) => <div {...p} className={cx("tv-card__header", p.className)} />;
export const CardTitle = (p: HTMLAttributes<HTMLHeadingElement>) => <h3 {...p} className={cx("tv-card__title", p.className)} />;
export const CardDescription = (p: HTMLAttributes<HTMLParagraphElement>) => <p {...p} className={cx("tv-card__description", p.className)} />;
export const CardContent = (p: HTMLAttributes<HTMLDivElement>) => <div {...p} className={cx("tv-card__content", p.className)} />;
export const CardFooter = (p: HTMLAttributes<HTMLDivElement>) => <div {...p} className={cx("tv-card__footer", p.className)} />;

export function Badge({ variant = "default", className, ...rest }: HTMLAttributes<HTMLSpanElement> & { variant?: "default" | "secondary" | "outline" | "muted" }) {
  return <span className={cx("tv-badge", `tv-badge--${variant}`, className)} {...rest} />;
}

export type Tone = "success" | "warning" | "danger" | "info" | "neutral";

export function StatusPill({
  tone = "neutral",
  size = "md",
  icon,
  dot = false,
  children,
}: {
  tone?: Tone;
  size?: "sm" | "md";
  icon?: ReactNode;
  dot?: boolean;
  children?: ReactNode;
}) {
  return (
    <span className={cx("tv-pill", `tv-pill--${tone}`, `tv-pill--${size}`)} data-tone={tone}>
      {icon ? <span className="tv-pill__icon">{icon}</span> : dot ? <span className="tv-pill__dot" data-testid="pill-dot" /> : null}
      {children}
    </span>
  );
}

export function FilterChip({
  label,
  selected,
  count,
  icon,
  onToggle,
  onRemove,
}: {
  label: string;
  selected: boolean;
  count?: number;
  icon?: ReactNode;
  onToggle?: () => void;
  onRemove?: () => void;
}) {
  const { t } = useTranslation();
  const remove = (event: { stopPropagation: () => void }) => {
    event.stopPropagation();
    onRemove?.();
  };
  return (
    <button type="button" className="tv-chip" aria-pressed={selected} onClick={onToggle}>
      {icon}
      <span>{label}</span>
      {count !== undefined && <span className="tv-chip__count">{count}</span>}
      {onRemove && (
        <span
          role="button"
          tabIndex={0}
          className="tv-chip__remove"
          aria-label={t("components.filter_chip.remove")}
          onClick={remove}
          onKeyDown={(event: KeyboardEvent) => {
            if (event.key === "Enter" || event.key === " ") {
              event.preventDefault();
              remove(event);
            }
          }}
        >
          <CloseIcon aria-hidden="true" size={14} />
        </span>
      )}
    </button>
  );
}

export function Skeleton({ className, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return <div aria-hidden="true" className={cx("tv-skeleton", className)} {...rest} />;
}

export interface StatDelta {
  value: number;
  direction: "up" | "down" | "flat";
  // Shown as given instead of a percentage.
  absolute?: boolean;
}

export function StatCard({
  label,
  tooltip,
  value,
  delta,
  comparisonLabel,
  icon,
  tone = "default",
  loading = false,
  interactive = false,
  onClick,
}: {
  label: ReactNode;
  tooltip?: string;
  value: ReactNode;
  delta?: StatDelta;
  comparisonLabel?: ReactNode;
  icon?: ReactNode;
  tone?: "default" | "primary" | "warning" | "danger";
  loading?: boolean;
  interactive?: boolean;
  onClick?: () => void;
}) {
  return (
    <Card interactive={interactive} onClick={onClick} className={cx("tv-stat", `tv-stat--${tone}`)}>
      <div className="tv-stat__label">
        {label}
        {tooltip && (
          <span className="tv-stat__tooltip" title={tooltip} aria-label={tooltip}>
            <InfoIcon aria-hidden="true" size={14} />
          </span>
        )}
        {icon}
      </div>
      {loading ? <Skeleton className="tv-stat__skeleton" /> : <div className="tv-stat__value">{value}</div>}
      {!loading && delta && (
        <div className={cx("tv-stat__delta", `tv-stat__delta--${delta.direction}`)}>
          {formatDelta(delta.value, !delta.absolute)}
          {comparisonLabel && <span className="tv-stat__comparison"> {comparisonLabel}</span>}
        </div>
      )}
    </Card>
  );
}

export function StatTile({
  label,
  value,
  icon,
  action,
  tone = "default",
  loading = false,
}: {
  label: ReactNode;
  value: ReactNode;
  icon?: ReactNode;
  action?: { label: string; onClick: () => void };
  tone?: "default" | "danger";
  loading?: boolean;
}) {
  return (
    <div className={cx("tv-stat-tile", `tv-stat-tile--${tone}`)}>
      {icon}
      <div>
        <div className="tv-stat-tile__label">{label}</div>
        {loading ? <Skeleton className="tv-stat__skeleton" /> : <div className="tv-stat-tile__value">{value}</div>}
      </div>
      {action && !loading && (
        <Button size="sm" variant="ghost" onClick={action.onClick}>
          {action.label}
        </Button>
      )}
    </div>
  );
}

export function PageHeader({ title, description, meta, actions }: { title: ReactNode; description?: ReactNode; meta?: ReactNode; actions?: ReactNode }) {
  return (
    <header className="tv-page-header">
      <div>
        <h1 className="tv-page-header__title">{title}</h1>
        {description && <p className="tv-page-header__description">{description}</p>}
        {meta}
      </div>
      {actions && <div className="tv-page-header__actions">{actions}</div>}
    </header>
  );
}

export const Eyebrow = ({ children }: { children?: ReactNode }) => <span className="tv-eyebrow">{children}</span>;

export function EmptyState({
  icon,
  title,
  description,
  action,
  size = "md",
  tone = "default",
}: {
  icon?: ReactNode;
  title: ReactNode;
  description?: ReactNode;
  action?: { label: string; onClick: () => void };
  size?: "sm" | "md" | "lg";
  tone?: "default" | "primary";
}) {
  return (
    <div className={cx("tv-empty", `tv-empty--${size}`, `tv-empty--${tone}`)}>
      {icon && <span className="tv-empty__icon">{icon}</span>}
      <h3 className="tv-empty__title">{title}</h3>
      {description && <p className="tv-empty__description">{description}</p>}
      {action && <Button onClick={action.onClick}>{action.label}</Button>}
    </div>
  );
}

// Label and value pairs ("Encaissé" / "0,00 €"), one pair a row or a tile.
export interface DefinitionItem {
  label: ReactNode;
  value: ReactNode;
  tone?: "default" | "warning" | "danger" | "success";
  key?: string;
  className?: string;
  testId?: string;
  valueTestId?: string;
}

export function DefinitionList({
  items,
  layout = "rows",
  className,
  testId,
}: {
  items: DefinitionItem[];
  layout?: "rows" | "tiles";
  className?: string;
  testId?: string;
}) {
  return (
    <dl className={cx("tv-dl", `tv-dl--${layout}`, className)} data-testid={testId}>
      {items.map((item, i) => (
        <div
          key={item.key ?? i}
          className={cx("tv-dl__item", item.tone && item.tone !== "default" && `tv-dl__item--${item.tone}`, item.className)}
          data-testid={item.testId}
        >
          <dt className="tv-dl__label">{item.label}</dt>
          <dd className="tv-dl__value" data-testid={item.valueTestId}>
            {item.value}
          </dd>
        </div>
      ))}
    </dl>
  );
}

// A bar filled to value/max, with its text for assistive technology.
export function ProgressBar({ value, max, label, className }: { value: number; max: number; label?: string; className?: string }) {
  const share = max > 0 ? Math.min(1, Math.max(0, value / max)) : 0;
  return (
    <div
      className={cx("tv-progress", className)}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={max}
      aria-valuenow={value}
      aria-valuetext={label}
    >
      <div className="tv-progress__bar" style={{ width: `${share * 100}%` }} />
    </div>
  );
}

const ALERT_ICONS = { error: AlertIcon, warning: WarningIcon, info: InfoIcon, success: CheckCircleIcon } as const;

// A message in a tinted box with its icon; errors are announced.
export function Alert({
  tone = "info",
  title,
  children,
  action,
  className,
  id,
}: {
  tone?: keyof typeof ALERT_ICONS;
  id?: string;
  title?: ReactNode;
  children?: ReactNode;
  action?: ReactNode;
  className?: string;
}) {
  const Icon = ALERT_ICONS[tone];
  return (
    <div id={id} className={cx("tv-alert", `tv-alert--${tone}`, className)} role={tone === "error" ? "alert" : "status"}>
      <Icon aria-hidden="true" size={18} className="tv-alert__icon" />
      <div className="tv-alert__body">
        {title && <p className="tv-alert__title">{title}</p>}
        {children}
      </div>
      {action && <div className="tv-alert__action">{action}</div>}
    </div>
  );
}

// A round tinted chip holding one icon (wizard steps, empty states, the error card).
export function IconChip({ children, tone = "primary", size = "md" }: { children: ReactNode; tone?: "primary" | "danger" | "neutral"; size?: "md" | "lg" }) {
  return (
    <span className={cx("tv-icon-chip", `tv-icon-chip--${tone}`, `tv-icon-chip--${size}`)} aria-hidden="true">
      {children}
    </span>
  );
}
