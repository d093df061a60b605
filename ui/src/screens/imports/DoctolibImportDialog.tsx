// The appointment import: pick the source, choose the Doctolib export, decide statuses and
// tariffs, settle the possible duplicates, import, read the report.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { DialogFooter } from "../../components/DialogFooter";
import { formatMinorAmount } from "../../components/format";
import { ChevronRightIcon } from "../../components/icons";
import { Modal } from "../../components/Modal";
import { Alert } from "../../components/presentational";
import { toast } from "../../components/toast";
import { doctolibImportApi } from "../../ipc/groups";
import type { DoctolibImportOutput, DoctolibPatientConflict, DoctolibPatientResolution, DoctolibScanOutput, TariffItem } from "../../ipc/records";
import { ConflictCard } from "./ConflictCard";
import { ErrorReport, FileChip, FileDropZone, HelpBox, ImportResultBanner, ImportStepper, KpiGrid, Processing } from "./ImportPieces";
import { formatFileSize } from "./readCsvFile";
import { importFailureText } from "./reasonText";
import { useScannedCsv } from "./useScannedCsv";
import "./imports.css";
import "./texts";

type Step = "picker" | "upload" | "options" | "conflicts" | "processing" | "result";
type UpcomingAction = "skip" | "completed" | "cancelled" | "no_show";

export const SOURCES = [
  { id: "doctolib", letter: "D", color: "#0098FF", enabled: true },
  { id: "therapiz", letter: "T", color: "#7B61FF", enabled: false },
  { id: "perfactive", letter: "P", color: "#E54848", enabled: false },
  { id: "scriboupsy", letter: "S", color: "#2F8F6A", enabled: false },
] as const;
const MANUAL = { id: "manual", letter: "+", color: "#D2E8DF", enabled: true } as const;
const HOWTO_URL = "https://www.doctolib.fr/help";

export interface DoctolibImportDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onComplete: () => void;
  onManualEntry?: () => void;
  onSeeImported?: () => void;
  onImportTransactions?: () => void;
  onCompletePatients?: () => void;
  tariffs: TariffItem[];
}

// The resolutions the dialog starts from: merge every pair, auto when the backend says so.
export function initialResolutions(conflicts: DoctolibPatientConflict[]): Record<string, DoctolibPatientResolution> {
  const out: Record<string, DoctolibPatientResolution> = {};
  for (const c of conflicts) {
    out[c.csv_patient_id] = {
      csv_patient_id: c.csv_patient_id,
      action: "merge",
      existing_patient_id: c.existing_patient_id,
      data_source: c.has_data_conflict ? "tolvaerk" : null,
      merge_kind: c.auto_merge ? "auto" : "manual",
    };
  }
  return out;
}

// The defaults of the three tariff choices; an empty text when the list offers none.
export function defaultTariffs(tariffs: TariffItem[]) {
  const standard = tariffs.filter((x) => x.is_active && !x.is_cancellation);
  const cancellation = tariffs.filter((x) => x.is_active && x.is_cancellation);
  const id = (x: TariffItem | undefined) => (x ? String(x.id) : "");
  return {
    honored: id(standard.find((x) => x.is_default) ?? standard[0]),
    noShow: id(cancellation.find((x) => x.is_default) ?? cancellation[0]),
    cancelled: id(cancellation.find((x) => x.legacy_id === "default-cancellation-tariff") ?? cancellation[0]),
    standard,
    cancellation,
  };
}

export function DoctolibImportDialog(props: DoctolibImportDialogProps) {
  const { open, onOpenChange, onComplete, onManualEntry, onSeeImported, onImportTransactions, onCompletePatients, tariffs } = props;
  const { t } = useTranslation();
  const [step, setStep] = useState<Step>("picker");
  const [selectedSource, setSelectedSource] = useState<string>("doctolib");
  const [importResult, setImportResult] = useState<DoctolibImportOutput | null>(null);
  const [importing, setImporting] = useState(false);
  const [resolutions, setResolutions] = useState<Record<string, DoctolibPatientResolution>>({});
  const [demoted, setDemoted] = useState<Record<string, boolean>>({});
  const [honoredTariffId, setHonored] = useState("");
  const [noShowTariffId, setNoShow] = useState("");
  const [cancelledTariffId, setCancelled] = useState("");
  const [markHonoredAsPaid, setMarkPaid] = useState(true);
  const [upcomingAction, setUpcoming] = useState<UpcomingAction>("skip");
  const [autoOpen, setAutoOpen] = useState(false);
  const { file, content, encoding, scanResult, input, clear, onFileSelect, replace } = useScannedCsv<DoctolibScanOutput>(
    (text) => doctolibImportApi.scan(text),
    (scan) => {
      setResolutions(initialResolutions(scan.conflicts));
      setDemoted({});
      setStep("options");
    },
    () => setResolutions({}),
  );
  const defaults = defaultTariffs(tariffs);

  // Each opening fills the tariff choices that are still empty.
  useEffect(() => {
    if (!open) return;
    setHonored((v) => v || defaults.honored);
    setNoShow((v) => v || defaults.noShow);
    setCancelled((v) => v || defaults.cancelled);
  }, [open, defaults.honored, defaults.noShow, defaults.cancelled]);

  if (!open) return null;

  const reset = () => {
    setStep("picker");
    setSelectedSource("doctolib");
    clear();
    setImportResult(null);
    setImporting(false);
    setResolutions({});
    setDemoted({});
    setHonored("");
    setNoShow("");
    setCancelled("");
    setMarkPaid(true);
    setUpcoming("skip");
  };
  const close = () => {
    reset();
    onOpenChange(false);
  };
  const steps = [t("imports.stepper.source"), t("imports.stepper.file"), t("imports.stepper.options"), t("imports.stepper.conflicts"), t("imports.stepper.run")];
  const sourceName = (id: string) => t(`imports.sources.${id}.name`);
  const conflicts = scanResult?.conflicts ?? [];
  const isAuto = (c: DoctolibPatientConflict) => c.auto_merge && !demoted[c.csv_patient_id];
  const autoList = conflicts.filter(isAuto);
  const manualList = conflicts.filter((c) => !isAuto(c));

  const runImport = async () => {
    if (!content) return;
    if (!honoredTariffId || !noShowTariffId || !cancelledTariffId) {
      toast.error(t("import.error.missing_tariff"));
      return;
    }
    setImporting(true);
    setStep("processing");
    try {
      const result = await doctolibImportApi.import({
        csv_content: content,
        honored_tariff_id: Number.parseInt(honoredTariffId, 10),
        no_show_tariff_id: Number.parseInt(noShowTariffId, 10),
        cancelled_tariff_id: Number.parseInt(cancelledTariffId, 10),
        mark_honored_as_paid: markHonoredAsPaid,
        upcoming_status_action: upcomingAction,
        resolutions: Object.values(resolutions),
      });
      setImportResult(result);
      setStep("result");
      onComplete();
    } catch (error) {
      toast.error(importFailureText(error, t));
      setStep("options");
    } finally {
      setImporting(false);
    }
  };

  const update = (id: string, patch: Partial<DoctolibPatientResolution>) =>
    setResolutions((r) => ({ ...r, [id]: { ...r[id], ...patch } }));
  const demote = (c: DoctolibPatientConflict) => {
    setDemoted((d) => ({ ...d, [c.csv_patient_id]: true }));
    update(c.csv_patient_id, { merge_kind: "manual", action: resolutions[c.csv_patient_id]?.action || "merge" });
  };
  const mergeAll = () => {
    setResolutions((r) => {
      const next = { ...r };
      for (const c of manualList) {
        const cur = r[c.csv_patient_id];
        next[c.csv_patient_id] = { ...cur, action: "merge", existing_patient_id: c.existing_patient_id, data_source: cur?.data_source ?? "tolvaerk" };
      }
      return next;
    });
  };

  const tariffLabel = (x: TariffItem) => `${x.label} — ${formatMinorAmount(Math.round(x.amount * 100), "EUR")}`;
  const tariffSelect = (label: string, value: string, set: (v: string) => void, list: TariffItem[]) => (
    <select className="tv-input" aria-label={label} value={value} onChange={(e) => set(e.target.value)}>
      <option value="">{t("imports.options.resolver.early.skip")}</option>
      {list.map((x) => (
        <option key={x.id} value={String(x.id)}>
          {tariffLabel(x)}
        </option>
      ))}
    </select>
  );

  let body = null;
  let footer = null;
  if (step === "picker") {
    const shown = SOURCES.find((s) => s.id === selectedSource) ?? MANUAL;
    body = (
      <div className="tv-import-picker">
        <div className="tv-import-picker__list">
          <p className="tv-import-section-title">{t("imports.picker.section.software")}</p>
          {SOURCES.map((s) => (
            <button
              key={s.id}
              type="button"
              disabled={!s.enabled}
              className={`tv-import-source${selectedSource === s.id ? " tv-import-source--selected" : ""}`}
              onClick={() => {
                setSelectedSource(s.id);
                setStep("upload");
              }}
            >
              <span className="tv-import-logo" style={{ background: s.color }}>
                {s.letter}
              </span>
              <span className="tv-import-source__name">{sourceName(s.id)}</span>
              {!s.enabled && <span className="tv-import-badge">{t("imports.picker.soon")}</span>}
            </button>
          ))}
          <p className="tv-import-section-title">{t("imports.picker.section.other")}</p>
          <button
            type="button"
            className="tv-import-source"
            onClick={() => {
              close();
              onManualEntry?.();
            }}
          >
            <span className="tv-import-logo" style={{ background: MANUAL.color }}>
              {MANUAL.letter}
            </span>
            <span className="tv-import-source__name">{sourceName("manual")}</span>
          </button>
        </div>
        <div className="tv-import-picker__preview">
          <span className="tv-import-logo" style={{ background: shown.color }}>
            {shown.letter}
          </span>
          <p className="tv-import-banner__title">{sourceName(shown.id)}</p>
          <code className="tv-import-format">{t(`imports.sources.${shown.id}.format`)}</code>
          {shown.id === "doctolib" && <span className="tv-import-badge">{t("imports.picker.most_used")}</span>}
          <p>{t(`imports.sources.${shown.id}.description`)}</p>
          {shown.id === "doctolib" && (
            <>
              <HelpBox title={t("imports.picker.preview.what_imported")}>
                <ul>
                  {[1, 2, 3].map((i) => (
                    <li key={i}>{`✓ ${t(`imports.sources.doctolib.bullet${i}`)}`}</li>
                  ))}
                </ul>
              </HelpBox>
              <details>
                <summary>{t("imports.picker.preview.howto", { name: sourceName("doctolib") })}</summary>
                <ol>
                  {[1, 2, 3, 4, 5].map((i) => (
                    <li key={i}>{t(`imports.doctolib.howto.step${i}`)}</li>
                  ))}
                </ol>
              </details>
            </>
          )}
        </div>
      </div>
    );
    const enabledFileSource = SOURCES.some((s) => s.id === selectedSource && s.enabled);
    footer = (
      <DialogFooter>
        <Button variant="outline" onClick={close}>
          {t("common.cancel")}
        </Button>
        <Button disabled={!enabledFileSource} onClick={() => setStep("upload")}>
          {t("imports.picker.continue_with", { name: sourceName(selectedSource) })}
        </Button>
      </DialogFooter>
    );
  } else if (step === "upload") {
    body = (
      <>
        <ImportStepper steps={steps} current={1} />
        {file ? (
          <FileChip
            fileName={file.name}
            fileSize={formatFileSize(file.size)}
            extra={scanResult ? t("imports.file_chip.rows_encoding", { rows: scanResult.total_rows, encoding }) : encoding}
            onReplace={replace}
            replaceLabel={t("imports.file_chip.replace")}
          />
        ) : (
          <>
            <FileDropZone
              title={t("imports.dropzone.title.idle")}
              subtitle={t("imports.dropzone.format_expected", { format: "export_rdv.csv" })}
              accept=".csv"
              onFileSelect={(e) => void onFileSelect(e)}
              inputRef={input}
            />
            <HelpBox title={t("imports.dropzone.howto_title")}>
              <ol>
                {[1, 2, 3, 4, 5].map((i) => (
                  <li key={i}>{t(`imports.doctolib.howto.step${i}`)}</li>
                ))}
              </ol>
              <a href={HOWTO_URL} target="_blank" rel="noreferrer noopener">
                {t("imports.doctolib.howto.link")}
              </a>
            </HelpBox>
          </>
        )}
      </>
    );
    footer = (
      <DialogFooter>
        <Button variant="outline" onClick={() => setStep("picker")}>
          {t("common.prev")}
        </Button>
        <Button variant="outline" onClick={close}>
          {t("common.cancel")}
        </Button>
      </DialogFooter>
    );
  } else if (step === "options" && scanResult) {
    const total = scanResult.total_rows;
    const upcoming = scanResult.upcoming_rows ?? 0;
    const future = scanResult.future_rows ?? 0;
    const scanErrors = scanResult.errors ?? [];
    const manual = conflicts.filter((c) => !c.auto_merge).length;
    // The past sessions; the future ones are imported as to do.
    const toImport = Math.max(0, total - upcoming - future - manual - scanErrors.length);
    const byStatus = { honored: scanResult.completed_rows ?? toImport, late: scanResult.no_show_rows ?? 0, early: scanResult.cancelled_rows ?? 0 };
    body = (
      <>
        <ImportStepper steps={steps} current={2} />
        <KpiGrid
          kpis={[
            { value: total, label: t("imports.options.kpi.detected") },
            { value: toImport + future, label: t("imports.options.kpi.to_import"), tone: "teal" },
            { value: upcoming, label: t("imports.options.kpi.upcoming"), tone: "orange" },
            { value: manual, label: t("imports.options.kpi.conflicts"), tone: "mute" },
          ]}
        />
        <h3 className="tv-import-section-title">{t("imports.options.resolver.title")}</h3>
        <p className="tv-import-help__text">{t("imports.options.resolver.sub")}</p>
        <div className="tv-import-resolver">
          <span className="tv-import-count">{byStatus.honored}</span>
          <div>
            <p className="tv-import-banner__title">{t("imports.options.resolver.honored.title")}</p>
            <p className="tv-import-banner__description">{t("imports.options.resolver.honored.sub")}</p>
            <label className="tv-import-check">
              <input type="checkbox" checked={markHonoredAsPaid} onChange={(e) => setMarkPaid(e.target.checked)} />
              {t("imports.options.resolver.honored.mark_paid")}
            </label>
          </div>
          {tariffSelect(t("imports.options.resolver.honored.title"), honoredTariffId, setHonored, defaults.standard)}
        </div>
        <div className="tv-import-resolver">
          <span className="tv-import-count">{byStatus.late}</span>
          <div>
            <p className="tv-import-banner__title">{t("imports.options.resolver.late.title")}</p>
            <p className="tv-import-banner__description">{t("imports.options.resolver.late.sub")}</p>
          </div>
          {tariffSelect(t("imports.options.resolver.late.title"), noShowTariffId, setNoShow, defaults.cancellation)}
        </div>
        <div className="tv-import-resolver">
          <span className="tv-import-count">{byStatus.early}</span>
          <div>
            <p className="tv-import-banner__title">{t("imports.options.resolver.early.title")}</p>
            <p className="tv-import-banner__description">{t("imports.options.resolver.early.sub")}</p>
          </div>
          {tariffSelect(t("imports.options.resolver.early.title"), cancelledTariffId, setCancelled, defaults.cancellation)}
        </div>
        <div className="tv-import-resolver">
          <span className="tv-import-count tv-import-count--mute">{upcoming}</span>
          <div>
            <p className="tv-import-banner__title">{t("imports.options.resolver.upcoming.title")}</p>
            <p className="tv-import-banner__description">{t("imports.options.resolver.upcoming.sub")}</p>
          </div>
          <select
            className="tv-input"
            aria-label={t("imports.options.resolver.upcoming.title")}
            value={upcomingAction}
            onChange={(e) => setUpcoming(e.target.value as UpcomingAction)}
          >
            {(["skip", "completed", "cancelled", "no_show"] as const).map((a) => (
              <option key={a} value={a}>
                {t(`imports.options.resolver.upcoming.${a}`)}
              </option>
            ))}
          </select>
        </div>
        <div className="tv-import-resolver" data-testid="doctolib-future-rows">
          <span className="tv-import-count tv-import-count--mute">{future}</span>
          <div>
            <p className="tv-import-banner__title">{t("imports.options.resolver.future.title")}</p>
            <p className="tv-import-banner__description">{t("imports.options.resolver.future.sub")}</p>
          </div>
        </div>
        {scanErrors.length > 0 && (
          <>
            <Alert tone="warning">{t("imports.options.scan_errors.title", { count: scanErrors.length })}</Alert>
            <ErrorReport errors={scanErrors} />
          </>
        )}
      </>
    );
    footer = (
      <DialogFooter>
        <Button variant="outline" onClick={() => setStep("upload")}>
          {t("common.prev")}
        </Button>
        <Button variant="outline" onClick={close}>
          {t("common.cancel")}
        </Button>
        <Button disabled={importing} data-testid="doctolib-options-next" onClick={() => (conflicts.length > 0 ? setStep("conflicts") : void runImport())}>
          {conflicts.length > 0 ? t("common.next") : t("imports.conflicts.cta")}
        </Button>
      </DialogFooter>
    );
  } else if (step === "conflicts") {
    body = (
      <>
        <ImportStepper steps={steps} current={3} />
        <p className="tv-import-help__text">{t("imports.conflicts.summary", { autoCount: autoList.length, manualCount: manualList.length })}</p>
        {manualList.length > 0 && (
          <Button variant="outline" size="sm" onClick={mergeAll}>
            {t("imports.conflicts.merge_all")}
          </Button>
        )}
        {autoList.length > 0 && (
          <div className="tv-import-auto">
            <button type="button" className="tv-import-auto__header" aria-expanded={autoOpen} onClick={() => setAutoOpen((v) => !v)}>
              <ChevronRightIcon size={16} aria-hidden="true" />
              {t("imports.conflicts.auto.title", { count: autoList.length })}
            </button>
            {autoOpen && (
              <ul className="tv-import-auto__list">
                {autoList.map((c) => (
                  <li key={`${c.csv_patient_id}-${c.existing_patient_id}`}>
                    <span>{`${c.csv_first_name} ${c.csv_last_name}`.trim()}</span>
                    <span>{t("imports.conflicts.auto.target", { name: `${c.existing_first_name} ${c.existing_last_name}` })}</span>
                    <Button variant="link" size="sm" onClick={() => demote(c)}>
                      {t("imports.conflicts.auto.resolve_manually")}
                    </Button>
                  </li>
                ))}
              </ul>
            )}
          </div>
        )}
        {manualList.map((c, i) => (
          <ConflictCard
            key={`${c.csv_patient_id}-${c.existing_patient_id}`}
            conflict={c}
            index={i + 1}
            total={manualList.length}
            resolution={resolutions[c.csv_patient_id]}
            onChange={(patch) => update(c.csv_patient_id, patch)}
          />
        ))}
      </>
    );
    footer = (
      <DialogFooter>
        <Button variant="outline" disabled={importing} onClick={() => setStep("options")}>
          {t("common.prev")}
        </Button>
        <Button disabled={importing} data-testid="doctolib-run" onClick={() => void runImport()}>
          {t("imports.conflicts.cta")}
        </Button>
      </DialogFooter>
    );
  } else if (step === "processing") {
    body = (
      <>
        <ImportStepper steps={steps} current={4} />
        <Processing />
      </>
    );
  } else if (step === "result" && importResult) {
    const e = importResult.error_rows ?? 0;
    const n = importResult.inserted_rows ?? 0;
    const k = importResult.skipped_rows ?? 0;
    const p = importResult.patients_created ?? 0;
    const next = (key: string, handler: (() => void) | undefined, disabled = false, count?: number) => (
      <button
        type="button"
        className="tv-import-next"
        disabled={disabled}
        data-testid={`import-next-${key.split(".").pop()}`}
        onClick={() => {
          close();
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
    body = (
      <>
        {e > 0 ? (
          <ImportResultBanner variant="partial" title={t("imports.result.partial.banner.title", { created: n, errors: e })} description={t("imports.result.partial.banner.sub")} />
        ) : (
          <ImportResultBanner variant="success" title={t("imports.result.success.banner.title", { count: n })} description={t("imports.result.success.banner.sub", { ignored: k })} />
        )}
        <KpiGrid
          kpis={[
            { value: n, label: t("imports.result.kpi.imported"), tone: "teal" },
            { value: p, label: t("imports.result.kpi.patients_created") },
            { value: k, label: t("imports.result.kpi.skipped"), tone: "mute" },
            { value: e, label: t("imports.result.kpi.errors"), tone: e > 0 ? "danger" : "mute" },
          ]}
        />
        <h3 className="tv-import-section-title">{t("imports.result.next_steps.title")}</h3>
        <div className="tv-import-next-list">
          {next("imports.result.next_steps.see_sessions", onSeeImported)}
          {next("imports.result.next_steps.import_transactions", onImportTransactions)}
          {next("imports.result.next_steps.complete_patients", onCompletePatients, p === 0, p)}
        </div>
        {e > 0 && importResult.errors.length > 0 && <ErrorReport errors={importResult.errors} />}
      </>
    );
    footer = (
      <DialogFooter>
        <Button onClick={close}>{t("imports.result.finish")}</Button>
      </DialogFooter>
    );
  }

  return (
    <Modal variant="sheet" open={open} onClose={close} title={t("import.title")} footer={footer}>
      <div className="tv-import" data-testid="doctolib-import-dialog">
        {body}
      </div>
    </Modal>
  );
}
