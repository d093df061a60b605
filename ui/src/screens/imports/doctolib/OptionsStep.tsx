import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { formatMinorAmount } from "../../../components/format";
import { Alert } from "../../../components/pageBlocks";
import { Select } from "../../../components/TextInput";
import type { DoctolibScanOutput, TariffItem } from "../../../ipc/records";
import { displayedTariffLabel } from "../../../shared/tariffs/tariffLabel";
import { ErrorReport, KpiGrid } from "../ImportPieces";
import { UPCOMING_ACTIONS, type TariffChoice, type UpcomingAction } from "./model";

export interface OptionsStepProps {
  scan: DoctolibScanOutput;
  tariffs: TariffChoice;
  onTariffsChange: (change: Partial<TariffChoice>) => void;
  // The tariffs offered for honoured sessions, and for cancelled and missed ones.
  standard: TariffItem[];
  cancellation: TariffItem[];
  markHonoredAsPaid: boolean;
  onMarkHonoredAsPaidChange: (value: boolean) => void;
  upcomingAction: UpcomingAction;
  onUpcomingActionChange: (value: UpcomingAction) => void;
}

// What the scan found, and what each kind of session becomes: its tariff, whether the honoured
// ones count as paid, and the status of past appointments still shown as upcoming.
export function OptionsStep(props: OptionsStepProps) {
  const { scan, tariffs, onTariffsChange, standard, cancellation } = props;
  const { t } = useTranslation();
  const total = scan.total_rows;
  const upcoming = scan.upcoming_rows ?? 0;
  const future = scan.future_rows ?? 0;
  const already = scan.already_imported_rows ?? 0;
  const deleted = scan.deleted_rows ?? 0;
  const scanErrors = scan.errors ?? [];
  const manual = scan.conflicts.filter((c) => !c.auto_merge).length;
  const byStatus = { honored: scan.completed_rows ?? 0, late: scan.no_show_rows ?? 0, early: scan.cancelled_rows ?? 0 };
  // The scan puts every row in one figure by the import's own checks: what it counts here is what
  // the import creates. Past rows still upcoming go in only when the practitioner says what they became.
  const toImport = byStatus.honored + byStatus.late + byStatus.early + future + (props.upcomingAction === "skip" ? 0 : upcoming);

  // Labels as the tariffs page shows them (the built-in cancellation tariff in the window's
  // language), each price in its own currency.
  const tariffLabel = (x: TariffItem) => `${displayedTariffLabel(x)} — ${formatMinorAmount(x.amount_minor, x.currency)}`;
  // Every kind of session needs a tariff for the import to run: the empty entry only asks for
  // one while none is chosen, and is never itself a choice.
  const tariffSelect = (label: string, value: string, set: (v: string) => void, list: TariffItem[]) => (
    <Select aria-label={label} value={value} onChange={(e) => set(e.target.value)}>
      {value === "" && (
        <option value="" disabled>
          {t("imports.options.resolver.choose_tariff")}
        </option>
      )}
      {list.map((x) => (
        <option key={x.id} value={String(x.id)}>
          {tariffLabel(x)}
        </option>
      ))}
    </Select>
  );
  const resolver = (count: number, kind: string, control?: ReactNode, extra?: ReactNode, mute = false, testId?: string) => (
    <div className="tv-import-resolver" data-testid={testId}>
      <span className={`tv-import-count${mute ? " tv-import-count--mute" : ""}`}>{count}</span>
      <div>
        <p className="tv-import-banner__title">{t(`imports.options.resolver.${kind}.title`)}</p>
        <p className="tv-import-banner__description">{t(`imports.options.resolver.${kind}.sub`)}</p>
        {extra}
      </div>
      {control}
    </div>
  );

  return (
    <>
      <KpiGrid
        kpis={[
          { value: total, label: t("imports.options.kpi.detected") },
          { value: toImport, label: t("imports.options.kpi.to_import"), tone: "teal" },
          { value: upcoming, label: t("imports.options.kpi.upcoming"), tone: "orange" },
          { value: manual, label: t("imports.options.kpi.conflicts"), tone: "mute" },
        ]}
      />
      <h3 className="tv-import-section-title">{t("imports.options.resolver.title")}</h3>
      <p className="tv-import-help__text">{t("imports.options.resolver.sub")}</p>
      {resolver(
        byStatus.honored,
        "honored",
        tariffSelect(t("imports.options.resolver.honored.title"), tariffs.honored, (honored) => onTariffsChange({ honored }), standard),
        <label className="tv-import-check">
          <input type="checkbox" checked={props.markHonoredAsPaid} onChange={(e) => props.onMarkHonoredAsPaidChange(e.target.checked)} />
          {t("imports.options.resolver.honored.mark_paid")}
        </label>,
      )}
      {resolver(byStatus.late, "late", tariffSelect(t("imports.options.resolver.late.title"), tariffs.noShow, (noShow) => onTariffsChange({ noShow }), cancellation))}
      {resolver(
        byStatus.early,
        "early",
        tariffSelect(t("imports.options.resolver.early.title"), tariffs.cancelled, (cancelled) => onTariffsChange({ cancelled }), cancellation),
      )}
      {resolver(
        upcoming,
        "upcoming",
        <Select
          aria-label={t("imports.options.resolver.upcoming.title")}
          value={props.upcomingAction}
          onChange={(e) => props.onUpcomingActionChange(e.target.value as UpcomingAction)}
        >
          {UPCOMING_ACTIONS.map((a) => (
            <option key={a} value={a}>
              {t(`imports.options.resolver.upcoming.${a}`)}
            </option>
          ))}
        </Select>,
        undefined,
        true,
      )}
      {resolver(future, "future", undefined, undefined, true, "doctolib-future-rows")}
      {already > 0 && resolver(already, "already", undefined, undefined, true, "doctolib-already-rows")}
      {deleted > 0 && resolver(deleted, "deleted", undefined, undefined, true, "doctolib-deleted-rows")}
      {scanErrors.length > 0 && (
        <>
          <Alert tone="warning">{t("imports.options.scan_errors.title", { count: scanErrors.length })}</Alert>
          <ErrorReport errors={scanErrors} />
        </>
      )}
    </>
  );
}
