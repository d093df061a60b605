import { useTranslation } from "react-i18next";
import { ChevronRightIcon } from "../../../components/icons";
import type { DoctolibImportOutput } from "../../../ipc/records";
import { ErrorReport, ImportResultBanner, KpiGrid } from "../ImportPieces";

export interface ResultStepProps {
  result: DoctolibImportOutput;
  // Each next step closes the dialog first.
  onClose: () => void;
  onSeeImported?: () => void;
  onImportTransactions?: () => void;
  onCompletePatients?: () => void;
}

// The import's report: its figures, the rows it refused, and where to go next.
export function ResultStep({ result, onClose, onSeeImported, onImportTransactions, onCompletePatients }: ResultStepProps) {
  const { t } = useTranslation();
  const e = result.error_rows ?? 0;
  const n = result.inserted_rows ?? 0;
  const k = result.skipped_rows ?? 0;
  const already = result.already_imported_rows ?? 0;
  const deleted = result.deleted_rows ?? 0;
  const upcomingSkipped = Math.max(0, k - already - deleted);
  const p = result.patients_created ?? 0;
  // What was left aside and why, one sentence each; a count of 0 says nothing.
  const leftAside = [
    already > 0 ? t("imports.result.already", { count: already }) : "",
    deleted > 0 ? t("imports.result.deleted", { count: deleted }) : "",
    upcomingSkipped > 0 ? t("imports.result.upcoming_skipped", { count: upcomingSkipped }) : "",
  ].filter(Boolean);
  const next = (key: string, handler: (() => void) | undefined, disabled = false, count?: number) => (
    <button
      type="button"
      className="tv-import-next"
      disabled={disabled}
      data-testid={`import-next-${key.split(".").pop()}`}
      onClick={() => {
        onClose();
        handler?.();
      }}
    >
      <span>
        <span className="tv-import-banner__title">{t(key)}</span>
        <span className="tv-import-banner__description">{t(`${key}.sub`, { count })}</span>
      </span>
      <ChevronRightIcon size={18} aria-hidden="true" />
    </button>
  );
  return (
    <>
      {e > 0 ? (
        <ImportResultBanner
          variant="partial"
          title={t("imports.result.partial.banner.title", { created: n, errors: e })}
          description={[...leftAside, t("imports.result.partial.banner.sub")].join(" ")}
        />
      ) : (
        <ImportResultBanner
          variant="success"
          title={t("imports.result.success.banner.title", { count: n })}
          description={[...leftAside, t("imports.result.success.banner.sub")].join(" ")}
        />
      )}
      <KpiGrid
        columns={3}
        kpis={[
          { value: n, label: t("imports.result.kpi.imported"), tone: "teal" },
          { value: p, label: t("imports.result.kpi.patients_created") },
          { value: e, label: t("imports.result.kpi.errors"), tone: e > 0 ? "danger" : "mute" },
          { value: already, label: t("imports.result.kpi.already"), tone: "mute" },
          { value: deleted, label: t("imports.result.kpi.deleted"), tone: "mute" },
          { value: upcomingSkipped, label: t("imports.result.kpi.skipped"), tone: "mute" },
        ]}
      />
      <h3 className="tv-import-section-title">{t("imports.result.next_steps.title")}</h3>
      <div className="tv-import-next-list">
        {next("imports.result.next_steps.see_sessions", onSeeImported)}
        {next("imports.result.next_steps.import_transactions", onImportTransactions)}
        {next("imports.result.next_steps.complete_patients", onCompletePatients, p === 0, p)}
      </div>
      {e > 0 && result.errors.length > 0 && <ErrorReport errors={result.errors} />}
    </>
  );
}
