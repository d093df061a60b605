// The bank-transaction import: choose the export, settle ambiguous payments, mark sessions paid.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { Table } from "../../components/DataTable";
import { DialogFooter } from "../../components/DialogFooter";
import { formatDate, formatDateTime, formatMinorAmount, MISSING } from "../../components/format";
import { Modal } from "../../components/Modal";
import { Alert } from "../../components/pageBlocks";
import { Select } from "../../components/TextInput";
import { toast } from "../../components/toast";
import { bankImportApi } from "../../ipc/groups";
import type { TransactionImportOutput, TransactionScanOutput, TransactionScanRow } from "../../ipc/records";
import { ErrorReport, FileChip, FileDropZone, HelpBox, ImportResultBanner, ImportStepper, KpiGrid, Processing } from "./ImportPieces";
import { formatFileSize } from "./readCsvFile";
import { importFailureText, importReasonText } from "./reasonText";
import { useScannedCsv } from "./useScannedCsv";
import "./imports.css";
import "./texts";

type Step = "upload" | "options" | "processing" | "result";

export interface TransactionImportDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  // Told once the import went through; the import command itself refreshes what it changed.
  onComplete?: () => void;
}

export function TransactionImportDialog({ open, onOpenChange, onComplete }: TransactionImportDialogProps) {
  const { t, i18n } = useTranslation();
  const [step, setStep] = useState<Step>("upload");
  const [createTariffs, setCreateTariffs] = useState(false);
  const [importResult, setImportResult] = useState<TransactionImportOutput | null>(null);
  const [resolutions, setResolutions] = useState<Record<number, number>>({});
  const [importing, setImporting] = useState(false);
  const { file, content, encoding, scanResult, input, clear, onFileSelect, replace } = useScannedCsv<TransactionScanOutput>(
    (text) => bankImportApi.scan(text),
    () => {
      setResolutions({});
      setCreateTariffs(false);
      setStep("options");
    },
    () => setResolutions({}),
    "imports.transactions.wrong_format",
  );

  if (!open) return null;

  const reset = () => {
    setStep("upload");
    clear();
    setImportResult(null);
    setResolutions({});
    setCreateTariffs(false);
    setImporting(false);
  };
  const close = () => {
    reset();
    onOpenChange(false);
  };
  const steps = [t("imports.stepper.file"), t("imports.stepper.options"), t("imports.stepper.run")];
  const language = i18n.language;
  const amountText = (amount: number) => formatMinorAmount(Math.round(amount * 100), "EUR", language);
  const sessionStart = (start: string) => formatDateTime(start, language) || start;
  // A date the reader took is shown in the interface's form; a refused one exactly as typed.
  const dateText = (row: TransactionScanRow) => (/^\d{4}-\d{2}-\d{2}$/.test(row.date) ? formatDate(row.date, language) || row.date : row.date);
  // The amounts the import would create a tariff for: the rows it would apply that no tariff has.
  const tariffsToCreate = [
    ...new Set(
      (scanResult?.rows ?? [])
        .filter((r) => r.tariff_will_create && (r.match_status === "unique" || r.match_status === "ambiguous"))
        .map((r) => Math.round(r.amount * 100)),
    ),
  ].sort((a, b) => a - b);
  const hasUnresolvedAmbiguities = !!scanResult?.rows.some((r) => r.match_status === "ambiguous" && resolutions[r.row_num] === undefined);

  const runImport = async () => {
    if (!content || !scanResult) return;
    setImporting(true);
    setStep("processing");
    const chosen = scanResult.rows
      .filter((r) => r.match_status === "ambiguous" && resolutions[r.row_num] !== undefined)
      .map((r) => ({ row_num: r.row_num, session_id: resolutions[r.row_num] }));
    try {
      const result = await bankImportApi.import(content, chosen, createTariffs);
      setImportResult(result);
      setStep("result");
      onComplete?.();
    } catch (error) {
      toast.error(importFailureText(error, t));
      setStep("options");
    } finally {
      setImporting(false);
    }
  };

  const sessionCell = (row: TransactionScanRow) => {
    if (row.match_status === "unique") {
      const c = row.candidate_sessions[0];
      return <span className="tv-import-text--success">{c ? `${c.patient_display_name} · ${sessionStart(c.date_start)}` : "-"}</span>;
    }
    if (row.match_status === "ambiguous") {
      const value = resolutions[row.row_num];
      return (
        <Select
          className={value === undefined ? "tv-import-select--warning" : undefined}
          aria-label={`${t("imports.csv_preview.title")} ${row.row_num}`}
          value={value === undefined ? "" : String(value)}
          onChange={(e) => setResolutions((r) => ({ ...r, [row.row_num]: Number.parseInt(e.target.value, 10) }))}
        >
          <option value="" disabled>
            {t("imports.options.choose_session")}
          </option>
          {row.candidate_sessions.map((c) => (
            <option key={c.session_id} value={String(c.session_id)}>{`#${c.session_id} - ${c.patient_display_name} - ${sessionStart(c.date_start)}`}</option>
          ))}
        </Select>
      );
    }
    if (row.match_status === "skipped") return <span className="tv-muted">{importReasonText(row.reason, t)}</span>;
    return <span className="tv-import-text--danger">{importReasonText(row.reason, t)}</span>;
  };

  let body = null;
  let footer = null;
  if (step === "upload") {
    body = (
      <>
        <ImportStepper steps={steps} current={0} />
        {file ? (
          <FileChip fileName={file.name} fileSize={formatFileSize(file.size)} extra={encoding} onReplace={replace} replaceLabel={t("imports.file_chip.replace")} />
        ) : (
          <>
            <FileDropZone
              title={t("imports.dropzone.title.idle")}
              subtitle={t("imports.dropzone.format_expected", { format: "transactions.csv" })}
              accept=".csv"
              onFileSelect={(e) => void onFileSelect(e)}
              inputRef={input}
            />
            <HelpBox title={t("imports.dropzone.howto_title")}>
              <p>{t("imports.transactions.howto")}</p>
            </HelpBox>
          </>
        )}
      </>
    );
    footer = (
      <DialogFooter>
        <Button variant="outline" onClick={close}>
          {t("common.cancel")}
        </Button>
      </DialogFooter>
    );
  } else if (step === "options" && scanResult) {
    body = (
      <>
        <ImportStepper steps={steps} current={1} />
        {/* Every data row of the file falls in exactly one of the five tiles after the first. */}
        <KpiGrid
          columns={3}
          kpis={[
            { value: scanResult.total_rows, label: t("imports.transactions.kpi.detected") },
            { value: scanResult.unique_matches, label: t("imports.options.kpi.to_import"), tone: "teal" },
            { value: scanResult.ambiguous_matches, label: t("imports.transactions.kpi.ambiguous"), tone: "orange" },
            { value: scanResult.unmatched_rows, label: t("imports.transactions.kpi.unmatched"), tone: "danger" },
            { value: scanResult.invalid_rows, label: t("imports.transactions.kpi.invalid"), tone: "danger" },
            { value: scanResult.skipped_type_rows, label: t("imports.transactions.kpi.other_types"), tone: "mute" },
          ]}
        />
        <div className="tv-import-scroll">
          <Table data-testid="tx-import-rows">
            <thead>
              <tr>
                <th>#</th>
                <th>{t("imports.result.report.patient")}</th>
                <th>{t("imports.result.report.date")}</th>
                <th>{t("imports.transactions.column.amount")}</th>
                <th>{t("imports.transactions.column.session")}</th>
              </tr>
            </thead>
            <tbody>
              {scanResult.rows.map((row) => (
                <tr key={row.row_num}>
                  <td>{row.row_num}</td>
                  <td>{row.patient_name}</td>
                  <td>{dateText(row)}</td>
                  <td>{row.match_status === "invalid" || row.match_status === "skipped" ? MISSING : amountText(row.amount)}</td>
                  <td>{sessionCell(row)}</td>
                </tr>
              ))}
            </tbody>
          </Table>
        </div>
        {tariffsToCreate.length > 0 && (
          <div className="tv-import-resolver" data-testid="tx-import-tariffs">
            <span className="tv-import-count">{tariffsToCreate.length}</span>
            <div>
              <p className="tv-import-banner__title">{t("imports.transactions.tariffs.title")}</p>
              <p className="tv-import-banner__description">{t("imports.transactions.tariffs.sub")}</p>
              <ul>
                {tariffsToCreate.map((cents) => (
                  <li key={cents}>{formatMinorAmount(cents, "EUR", language)}</li>
                ))}
              </ul>
              <label className="tv-import-check">
                <input type="checkbox" checked={createTariffs} onChange={(e) => setCreateTariffs(e.target.checked)} />
                {t("imports.transactions.tariffs.accept")}
              </label>
              {!createTariffs && <p className="tv-import-banner__description">{t("imports.transactions.tariffs.declined")}</p>}
            </div>
          </div>
        )}
        {hasUnresolvedAmbiguities && <Alert tone="warning">{t("imports.transactions.ambiguities_warning")}</Alert>}
      </>
    );
    footer = (
      <DialogFooter>
        <Button variant="outline" onClick={reset}>
          {t("common.prev")}
        </Button>
        <Button variant="outline" onClick={close}>
          {t("common.cancel")}
        </Button>
        <Button onClick={() => void runImport()} disabled={importing || hasUnresolvedAmbiguities} data-testid="tx-import-run">
          {t("import.options.import_btn")}
        </Button>
      </DialogFooter>
    );
  } else if (step === "processing") {
    body = (
      <>
        <ImportStepper steps={steps} current={2} />
        <Processing />
      </>
    );
  } else if (step === "result" && importResult) {
    const e = importResult.error_rows ?? 0;
    const u = importResult.updated_sessions;
    const a = importResult.ambiguous_rows;
    const m = importResult.unmatched_rows;
    body = (
      <>
        {e > 0 ? (
          <ImportResultBanner variant="partial" title={t("imports.transactions.result.partial", { paid: u, errors: e })} description={t("imports.result.partial.banner.sub")} />
        ) : (
          <ImportResultBanner variant="success" title={t("imports.transactions.result.paid", { count: u })} description={t("imports.result.success.banner.sub")} />
        )}
        <KpiGrid
          kpis={[
            { value: u, label: t("imports.transactions.result.kpi.paid"), tone: "teal" },
            { value: a, label: t("imports.transactions.result.ambiguous"), tone: "mute" },
            { value: m, label: t("imports.transactions.kpi.unmatched"), tone: "mute" },
            { value: importResult.created_tariffs, label: t("imports.transactions.result.tariffs_created") },
          ]}
        />
        {e > 0 && importResult.errors.length > 0 && <ErrorReport errors={importResult.errors} />}
      </>
    );
    footer = (
      <DialogFooter>
        <Button onClick={close}>{t("common.close")}</Button>
      </DialogFooter>
    );
  }

  return (
    <Modal variant="sheet" open={open} onClose={close} title={t("import.tx.title")} footer={footer}>
      <div className="tv-import" data-testid="tx-import-dialog">
        {body}
      </div>
    </Modal>
  );
}
