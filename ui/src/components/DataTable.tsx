import type { ReactNode, TableHTMLAttributes } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "./Button";
import { ChevronDownIcon, ChevronLeftIcon, ChevronRightIcon, ChevronUpIcon, SortIcon } from "./icons";

export function Table({ className, children, ...rest }: TableHTMLAttributes<HTMLTableElement>) {
  return (
    <div className="tv-table-wrap">
      <table className={["tv-table", className].filter(Boolean).join(" ")} {...rest}>
        {children}
      </table>
    </div>
  );
}

export type SortState = "ascending" | "descending" | "none";

// A column header that sorts: the whole header is the button, drawn as a header, with the
// direction shown by an arrow.
export function SortableHeader({ label, state, actionLabel, onSort }: { label: string; state: SortState; actionLabel: string; onSort: () => void }) {
  const Arrow = state === "ascending" ? ChevronUpIcon : state === "descending" ? ChevronDownIcon : SortIcon;
  return (
    <th aria-sort={state} className="tv-table__sortable">
      <button type="button" className="tv-sort" data-active={state !== "none"} aria-label={actionLabel} onClick={onSort}>
        <span>{label}</span>
        <Arrow aria-hidden="true" size={14} className="tv-sort__icon" />
      </button>
    </th>
  );
}

// Where the list stands ("1-10 sur 25") on the left, when told; the page and its arrows on the right.
export function Pagination({
  range,
  page,
  canPrev,
  canNext,
  onPrev,
  onNext,
  label,
}: {
  range?: ReactNode;
  page: ReactNode;
  canPrev: boolean;
  canNext: boolean;
  onPrev: () => void;
  onNext: () => void;
  label?: string;
}) {
  const { t } = useTranslation();
  return (
    <nav className="tv-pagination" aria-label={label}>
      {range !== undefined && <span className="tv-pagination__range">{range}</span>}
      <span className="tv-pagination__controls">
        <Button variant="outline" size="sm" disabled={!canPrev} onClick={onPrev}>
          <ChevronLeftIcon aria-hidden="true" size={16} />
          {t("common.prev")}
        </Button>
        <span className="tv-pagination__page">{page}</span>
        <Button variant="outline" size="sm" disabled={!canNext} onClick={onNext}>
          {t("common.next")}
          <ChevronRightIcon aria-hidden="true" size={16} />
        </Button>
      </span>
    </nav>
  );
}

// Placeholder rows while a list loads: an avatar and two bars of text per row.
export function SkeletonRows({ rows = 5, testId }: { rows?: number; testId?: string }) {
  return (
    <div className="tv-skeleton-rows" aria-busy="true" data-testid={testId}>
      {Array.from({ length: rows }, (_, i) => (
        <div key={i} className="tv-skeleton-row" aria-hidden="true">
          <span className="tv-skeleton tv-skeleton--circle" />
          <span className="tv-skeleton tv-skeleton--line" />
          <span className="tv-skeleton tv-skeleton--short" />
        </div>
      ))}
    </div>
  );
}
