// The pieces both import dialogs are built from: step indicator, file choice, chosen-file card,
// figure grid, result banner and error report.
import { useRef, type ChangeEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button, Spinner } from "../../components/Button";
import { Table } from "../../components/DataTable";
import { CheckIcon, FileTextIcon, UploadIcon, WarningIcon, CheckCircleIcon } from "../../components/icons";
import { importReasonText } from "./reasonText";

export function ImportStepper({ steps, current }: { steps: string[]; current: number }) {
  return (
    <ol className="tv-import-stepper">
      {steps.map((label, i) => {
        const state = i < current ? "done" : i === current ? "current" : "upcoming";
        return (
          <li key={label} className={`tv-import-stepper__step tv-import-stepper__step--${state}`} aria-current={state === "current" ? "step" : undefined}>
            <span className="tv-import-stepper__dot">{state === "done" ? <CheckIcon size={12} aria-hidden="true" /> : i + 1}</span>
            <span className="tv-import-stepper__label">{label}</span>
            {i < steps.length - 1 && <span className={`tv-import-stepper__line${state === "done" ? " tv-import-stepper__line--done" : ""}`} aria-hidden="true" />}
          </li>
        );
      })}
    </ol>
  );
}

export function FileDropZone({
  title,
  subtitle,
  accept,
  onFileSelect,
  inputRef,
}: {
  title: string;
  subtitle: string;
  accept: string;
  onFileSelect: (event: ChangeEvent<HTMLInputElement>) => void;
  inputRef?: React.RefObject<HTMLInputElement | null>;
}) {
  const own = useRef<HTMLInputElement | null>(null);
  const ref = inputRef ?? own;
  return (
    <>
      <button type="button" className="tv-import-dropzone" onClick={() => ref.current?.click()}>
        <UploadIcon size={28} aria-hidden="true" />
        <span className="tv-import-dropzone__title">{title}</span>
        <span className="tv-import-dropzone__subtitle">{subtitle}</span>
      </button>
      <input ref={ref} type="file" accept={accept} hidden data-testid="import-file-input" onChange={onFileSelect} />
    </>
  );
}

export function FileChip({
  fileName,
  fileSize,
  extra,
  onReplace,
  replaceLabel,
}: {
  fileName: string;
  fileSize: string;
  extra: string;
  onReplace: () => void;
  replaceLabel: string;
}) {
  return (
    <div className="tv-import-file-chip" data-testid="import-file-chip">
      <FileTextIcon size={22} aria-hidden="true" />
      <div className="tv-import-file-chip__text">
        <span className="tv-import-file-chip__name" title={fileName}>
          {fileName}
        </span>
        <span className="tv-import-file-chip__meta">{extra ? `${fileSize} · ${extra}` : fileSize}</span>
      </div>
      <Button variant="outline" size="sm" onClick={onReplace}>
        {replaceLabel}
      </Button>
    </div>
  );
}

export type KpiTone = "default" | "teal" | "orange" | "mute" | "danger";
export interface Kpi {
  value: number;
  label: string;
  tone?: KpiTone;
}

export function KpiGrid({ kpis, columns = 4 }: { kpis: Kpi[]; columns?: 3 | 4 }) {
  return (
    <div className={`tv-import-kpis tv-import-kpis--${columns}`}>
      {kpis.map((k) => (
        <div key={k.label} className="tv-import-kpi">
          <span className={`tv-import-kpi__value tv-import-kpi__value--${k.tone ?? "default"}`}>{k.value}</span>
          <span className="tv-import-kpi__label">{k.label}</span>
        </div>
      ))}
    </div>
  );
}

export function ImportResultBanner({ variant, title, description }: { variant: "success" | "partial"; title: string; description: string }) {
  const Icon = variant === "success" ? CheckCircleIcon : WarningIcon;
  return (
    <div className={`tv-import-banner tv-import-banner--${variant}`} role="status" data-testid="import-result-banner">
      <Icon size={22} aria-hidden="true" />
      <div>
        <p className="tv-import-banner__title">{title}</p>
        <p className="tv-import-banner__description">{description}</p>
      </div>
    </div>
  );
}

export interface ReportRow {
  row_num?: number | null;
  patient_name?: string | null;
  reason: string;
}

// The rows an import did not apply.
export function ErrorReport({ errors }: { errors: ReportRow[] }) {
  const { t } = useTranslation();
  return (
    <>
      <h3 className="tv-import-section-title">{t("imports.result.report.title")}</h3>
      <Table data-testid="import-error-report">
        <thead>
          <tr>
            <th>{t("imports.result.report.row")}</th>
            <th>{t("imports.result.report.patient")}</th>
            <th>{t("imports.result.report.reason")}</th>
          </tr>
        </thead>
        <tbody>
          {errors.map((e, i) => (
            <tr key={i}>
              <td>{`L${e.row_num ?? "?"}`}</td>
              <td>{e.patient_name || "—"}</td>
              <td className="tv-import-text--danger">{importReasonText(e.reason, t)}</td>
            </tr>
          ))}
        </tbody>
      </Table>
    </>
  );
}

export function Processing() {
  const { t } = useTranslation();
  return (
    <div className="tv-import-processing" role="status">
      <Spinner />
      <p className="tv-import-banner__title">{t("imports.processing.title")}</p>
      <p className="tv-import-banner__description">{t("imports.processing.sub")}</p>
    </div>
  );
}

export function HelpBox({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="tv-import-help">
      <p className="tv-import-help__title">{title}</p>
      {children}
    </div>
  );
}
