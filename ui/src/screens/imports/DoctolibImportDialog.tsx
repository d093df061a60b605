// The appointment import: pick the source, choose the Doctolib export, decide statuses and
// tariffs, settle the possible duplicates, import, read the report. Each step draws its own
// content; this dialog holds what the steps share and the buttons that move between them.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { DialogFooter } from "../../components/DialogFooter";
import { Modal } from "../../components/Modal";
import { toast } from "../../components/toast";
import { doctolibImportApi } from "../../ipc/groups";
import type { DoctolibImportOutput, DoctolibPatientConflict, DoctolibPatientResolution, DoctolibScanOutput, TariffItem } from "../../ipc/records";
import { ConflictsStep } from "./doctolib/ConflictsStep";
import { FileStep } from "./doctolib/FileStep";
import { defaultTariffs, initialResolutions, SOURCES, type Step, type TariffChoice, type UpcomingAction } from "./doctolib/model";
import { OptionsStep } from "./doctolib/OptionsStep";
import { ResultStep } from "./doctolib/ResultStep";
import { SourceStep } from "./doctolib/SourceStep";
import { ImportStepper, Processing } from "./ImportPieces";
import { importFailureText } from "./reasonText";
import { useScannedCsv } from "./useScannedCsv";
import "./imports.css";
import "./texts";

// Where each step stands in the stepper; the source and the report show none.
const STEPPER_INDEX: Partial<Record<Step, number>> = { upload: 1, options: 2, conflicts: 3, processing: 4 };
const NO_TARIFFS: TariffChoice = { honored: "", noShow: "", cancelled: "" };

export interface DoctolibImportDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  // Told once the import went through; the import command itself refreshes what it changed.
  onComplete?: () => void;
  onManualEntry?: () => void;
  onSeeImported?: () => void;
  onImportTransactions?: () => void;
  onCompletePatients?: () => void;
  tariffs: TariffItem[];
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
  const [tariffChoice, setTariffChoice] = useState<TariffChoice>(NO_TARIFFS);
  const [markHonoredAsPaid, setMarkPaid] = useState(true);
  const [upcomingAction, setUpcoming] = useState<UpcomingAction>("skip");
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
    setTariffChoice((c) => ({ honored: c.honored || defaults.honored, noShow: c.noShow || defaults.noShow, cancelled: c.cancelled || defaults.cancelled }));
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
    setTariffChoice(NO_TARIFFS);
    setMarkPaid(true);
    setUpcoming("skip");
  };
  const close = () => {
    reset();
    onOpenChange(false);
  };
  const sourceName = (id: string) => t(`imports.sources.${id}.name`);
  const conflicts = scanResult?.conflicts ?? [];
  const isAuto = (c: DoctolibPatientConflict) => c.auto_merge && !demoted[c.csv_patient_id];
  const autoList = conflicts.filter(isAuto);
  const manualList = conflicts.filter((c) => !isAuto(c));

  const runImport = async () => {
    if (!content) return;
    if (!tariffChoice.honored || !tariffChoice.noShow || !tariffChoice.cancelled) {
      toast.error(t("import.error.missing_tariff"));
      return;
    }
    setImporting(true);
    setStep("processing");
    try {
      const result = await doctolibImportApi.import({
        csv_content: content,
        honored_tariff_id: Number.parseInt(tariffChoice.honored, 10),
        no_show_tariff_id: Number.parseInt(tariffChoice.noShow, 10),
        cancelled_tariff_id: Number.parseInt(tariffChoice.cancelled, 10),
        mark_honored_as_paid: markHonoredAsPaid,
        upcoming_status_action: upcomingAction,
        resolutions: Object.values(resolutions),
      });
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

  const update = (id: string, patch: Partial<DoctolibPatientResolution>) => setResolutions((r) => ({ ...r, [id]: { ...r[id], ...patch } }));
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

  let body = null;
  let footer = null;
  if (step === "picker") {
    body = (
      <SourceStep
        selectedSource={selectedSource}
        onPick={(id) => {
          setSelectedSource(id);
          setStep("upload");
        }}
        onManualEntry={() => {
          close();
          onManualEntry?.();
        }}
      />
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
    body = <FileStep file={file} encoding={encoding} scanResult={scanResult} input={input} onFileSelect={(e) => void onFileSelect(e)} onReplace={replace} />;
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
    body = (
      <OptionsStep
        scan={scanResult}
        tariffs={tariffChoice}
        onTariffsChange={(change) => setTariffChoice((c) => ({ ...c, ...change }))}
        standard={defaults.standard}
        cancellation={defaults.cancellation}
        markHonoredAsPaid={markHonoredAsPaid}
        onMarkHonoredAsPaidChange={setMarkPaid}
        upcomingAction={upcomingAction}
        onUpcomingActionChange={setUpcoming}
      />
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
      <ConflictsStep
        autoList={autoList}
        manualList={manualList}
        resolutions={resolutions}
        onResolutionChange={update}
        onDemote={demote}
        onMergeAll={mergeAll}
      />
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
    body = <Processing />;
  } else if (step === "result" && importResult) {
    body = (
      <ResultStep
        result={importResult}
        onClose={close}
        onSeeImported={onSeeImported}
        onImportTransactions={onImportTransactions}
        onCompletePatients={onCompletePatients}
      />
    );
    footer = (
      <DialogFooter>
        <Button onClick={close}>{t("imports.result.finish")}</Button>
      </DialogFooter>
    );
  }

  const stepperAt = STEPPER_INDEX[step];
  const steps = [t("imports.stepper.source"), t("imports.stepper.file"), t("imports.stepper.options"), t("imports.stepper.conflicts"), t("imports.stepper.run")];
  return (
    <Modal variant="sheet" open={open} onClose={close} title={t("import.title")} footer={footer}>
      <div className="tv-import" data-testid="doctolib-import-dialog">
        {body && stepperAt !== undefined && <ImportStepper steps={steps} current={stepperAt} />}
        {body}
      </div>
    </Modal>
  );
}
