// The billing prompt, the run and its recap, shared by the session list, the session page and the
// patient page. Both roads (drawn documents, LibreOffice template) end in the same recap.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Alert, Button, DialogFooter, formatDate, formatMinorAmount, MISSING, Modal, ProgressBar, toast } from "../../components";
import { FileTextIcon, ReceiptIcon } from "../../components/icons";
import { invoicesApi, sessionsApi } from "../../ipc/groups";
import type { GenerateInvoicesResult, InvoiceSettings } from "../../ipc/records";
import { hasInvoice } from "../../ipc/recordRules";
import { toCommandError } from "../../ipc/errors";
import { failureText } from "../../components/failureText";
import { isTransmitted, sessionBillability } from "./billability";
import { commonFolder, runDrawnBilling, type BillingResult } from "./billingRun";
import { drawInvoice } from "./drawer";
import { useInvoiceSettings } from "./useInvoiceSettings";
import { drawingProblemText } from "./drawingProblems";
import { warningTexts } from "./warnings";
import "./invoices.css";

// What the prompt needs of a session row.
export interface BillingRow {
  session_id: number;
  patient_display_name: string;
  date_start: string;
  tariff_label: string | null;
  tariff_amount_minor: number | null;
  currency: string;
  payment_status: string;
  // undefined: the screen does not know the patient's address, nothing is listed for it.
  patient_email?: string | null;
  // What the session already has of an invoice (a sent one included); absent counts as none.
  billing_status?: string | null;
  invoice_number?: string | null;
  invoice_file_path?: string | null;
  // What the billability rule reads; a past row without a status counts as never marked held.
  status?: string;
  billed_amount_minor?: number | null;
  email_status?: string | null;
  email_attempt_started_at?: string | null;
}

export interface BillingRequest {
  rows: readonly BillingRow[];
  scope?: string;
  excludedCount?: number;
  // Runs after a successful run, with the sessions it issued (a send that needed the invoice).
  afterIssued?: (issued: readonly number[]) => void;
}

export interface Preflight {
  billable: BillingRow[];
  missingTariff: BillingRow[];
  missingEmail: BillingRow[];
  // Left out: a start still ahead, nothing to bill, an invoice already transmitted.
  notYetHeld: BillingRow[];
  noAmount: BillingRow[];
  transmitted: BillingRow[];
  // Billed, and named in the prompt: past sessions never marked held.
  notMarkedHeld: BillingRow[];
}

// A session that has an invoice is generated again under its number unless it was transmitted; one
// that has none needs a tariff and must be billable (see billability).
export function preflight(rows: readonly BillingRow[], now: Date = new Date()): Preflight {
  const out: Preflight = { billable: [], missingTariff: [], missingEmail: [], notYetHeld: [], noAmount: [], transmitted: [], notMarkedHeld: [] };
  for (const row of rows) {
    if (hasInvoice(row)) {
      if (isTransmitted(row)) out.transmitted.push(row);
      else out.billable.push(row);
      continue;
    }
    if ((row.tariff_label ?? "").trim() === "") {
      out.missingTariff.push(row);
      continue;
    }
    const verdict = sessionBillability({ status: row.status ?? "", date_start: row.date_start, tariff_amount_minor: row.tariff_amount_minor, billed_amount_minor: row.billed_amount_minor }, now);
    if (verdict === "not_yet_held") out.notYetHeld.push(row);
    else if (verdict === "no_amount") out.noAmount.push(row);
    else {
      out.billable.push(row);
      if (verdict === "not_marked_held") out.notMarkedHeld.push(row);
    }
  }
  out.missingEmail = out.billable.filter((row) => row.patient_email !== undefined && (row.patient_email ?? "").trim() === "");
  return out;
}

type Step = { name: "preflight"; request: BillingRequest | null } | { name: "generating"; done: number; total: number } | { name: "recap"; result: BillingResult };

// The sessions a template run issued: those whose stored number is one the run printed.
async function issuedByTemplate(ids: readonly number[], result: GenerateInvoicesResult): Promise<number[]> {
  if (result.generated_count === ids.length) return [...ids];
  const printed = new Set(result.invoice_numbers);
  const sessions = await Promise.all(ids.map((id) => sessionsApi.get(id).catch(() => null)));
  return ids.filter((_, i) => {
    const number = (sessions[i] as { invoice_number?: string | null } | null)?.invoice_number;
    return typeof number === "string" && printed.has(number);
  });
}

export function useBillingFlow({ onDone }: { onDone?: () => void } = {}): { start: (request: BillingRequest) => void; element: ReactNode; busy: boolean } {
  const { t } = useTranslation();
  const { settings } = useInvoiceSettings();
  const [step, setStep] = useState<Step>({ name: "preflight", request: null });
  const [markPaid, setMarkPaid] = useState(false);
  const running = useRef(false);
  const useLibreoffice = settings?.use_libreoffice === true;
  const openAfterGenerate = settings?.open_invoice_after_generate !== false;

  const start = useCallback((request: BillingRequest) => {
    if (running.current || request.rows.length === 0) return;
    setMarkPaid(false);
    setStep({ name: "preflight", request });
  }, []);


  const confirm = async (request: BillingRequest) => {
    if (running.current) return;
    const ids = preflight(request.rows).billable.map((row) => row.session_id);
    if (ids.length === 0) return;
    running.current = true;
    setStep({ name: "generating", done: 0, total: ids.length });
    try {
      let result: BillingResult;
      if (useLibreoffice) {
        const generated = await invoicesApi.generate(ids, "final");
        result = { ...generated, session_ids: ids, issued: await issuedByTemplate(ids, generated) };
      } else {
        result = await runDrawnBilling(ids, undefined, (done) => setStep({ name: "generating", done, total: ids.length }), settings);
      }
      const issued = result.issued;
      toast.success(t("sessions.actions.bill_success", { count: result.generated_count }));
      if (result.warnings.length > 0) toast.warning(t("sessions.actions.bill_warning", { count: result.warnings.length }));
      if (markPaid && issued.length > 0) {
        try {
          await sessionsApi.updatePaymentStatus(issued, "paid");
          toast.success(t("sessions.actions.bill_mark_paid_success"));
        } catch (error) {
          console.error("[invoices] marking as paid failed", error);
          toast.error(t("sessions.payment.update_error"));
        }
      }
      // What a drawn run produced opens as the setting asks, from every screen that bills; a
      // desktop without an application for it is said so (the template road opens in the backend).
      if (openAfterGenerate && !useLibreoffice && result.output_files.length > 0) {
        const single = result.output_files.length === 1;
        const target = single ? result.output_files[0] : result.output_dir || commonFolder(result.output_files) || result.output_files[0];
        invoicesApi
          .openFilePath(target)
          .catch(() => toast.error(t(single ? "sessions.actions.open_generated_error" : "sessions.billing_recap.open_folder_error")));
      }
      setStep({ name: "recap", result });
      if (issued.length > 0) request.afterIssued?.(issued);
      onDone?.();
    } catch (error) {
      console.error("[invoices] billing run failed", error);
      // The rules' refusals say why in French (a session not yet held, an invoice already
      // transmitted); any other failure keeps the general text.
      const refusal = toCommandError(error);
      toast.error(refusal.kind === "ValidationError" ? failureText(error, t("sessions.actions.bill_error")) : t("sessions.actions.bill_error"));
      setStep({ name: "preflight", request: null });
    } finally {
      running.current = false;
    }
  };

  let element: ReactNode = null;
  if (step.name === "preflight" && step.request) {
    const request = step.request;
    element = (
      <BillingPrompt
        request={request}
        settings={settings}
        markPaid={markPaid}
        onMarkPaid={setMarkPaid}
        onCancel={() => setStep({ name: "preflight", request: null })}
        onConfirm={() => void confirm(request)}
      />
    );
  } else if (step.name === "generating") {
    element = (
      <Modal open title={t("sessions.actions.billing")} onClose={() => {}} hideClose size="sm">
        <ProgressBar value={step.done} max={step.total} label={`${step.done} / ${step.total}`} />
      </Modal>
    );
  } else if (step.name === "recap") {
    element = <BillingRecap result={step.result} useLibreoffice={useLibreoffice} onClose={() => setStep({ name: "preflight", request: null })} />;
  }
  return { start, element, busy: step.name === "generating" };
}

function BillingPrompt({
  request,
  settings,
  markPaid,
  onMarkPaid,
  onCancel,
  onConfirm,
}: {
  request: BillingRequest;
  settings: InvoiceSettings | undefined;
  markPaid: boolean;
  onMarkPaid: (value: boolean) => void;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const { t } = useTranslation();
  const { billable, missingTariff, missingEmail, notYetHeld, noAmount, transmitted, notMarkedHeld } = preflight(request.rows);
  const onlyTariffMissing = notYetHeld.length === 0 && noAmount.length === 0 && transmitted.length === 0;
  // The prompt speaks of a missing invoice only for one session that has none yet: a session whose
  // invoice was issued, or sent, is billed again under its own number.
  const openAfter = settings?.open_invoice_after_generate !== false;
  const missingInvoice = openAfter && request.rows.length === 1 && !hasInvoice(request.rows[0]);
  const locks = request.rows.some((row) => !hasInvoice(row));
  const kept = request.rows.length === 1 && hasInvoice(request.rows[0]) ? request.rows[0].invoice_number?.trim() : undefined;
  const canMarkPaid = request.rows.some((row) => row.payment_status !== "paid");
  // The sessions the run will bill: those left out (no tariff, still ahead, nothing to bill, sent)
  // are listed apart, not counted.
  const count = billable.length;
  const line = (row: BillingRow) => (
    <li key={row.session_id} className="tv-billing-prompt__row">
      <span>{row.patient_display_name}</span>
      <span className="tv-muted">{formatDate(row.date_start)}</span>
      <span>{row.tariff_amount_minor == null ? MISSING : formatMinorAmount(row.tariff_amount_minor, row.currency || "EUR")}</span>
    </li>
  );
  return (
    <Modal
      open
      size="md"
      // The dialog bills, whatever brought it: its title says so, the description says why.
      title={t("sessions.billing_prompt.title")}
      description={
        missingInvoice
          ? t("sessions.billing_prompt.missing_invoice_description")
          : kept
            ? t("sessions.billing_prompt.regenerate_description", { number: kept })
            : t("sessions.billing_prompt.description", { count })
      }
      onClose={onCancel}
      footer={
        <DialogFooter>
          <Button variant="outline" onClick={onCancel}>
            {t("common.cancel")}
          </Button>
          <Button onClick={onConfirm} disabled={billable.length === 0} data-testid="billing-confirm">
            <ReceiptIcon aria-hidden="true" size={16} />
            {t("sessions.billing_prompt.confirm")}
          </Button>
        </DialogFooter>
      }
    >
      <div className="tv-billing-prompt" data-testid="billing-prompt">
        {locks && <Alert tone="warning">{t("sessions.billing_prompt.lock_warning")}</Alert>}
        {(request.scope || request.excludedCount) && (
          <p className="tv-muted">
            {request.scope && t("sessions.billing_prompt.scope", { scope: request.scope })}
            {request.scope && request.excludedCount ? " · " : ""}
            {request.excludedCount ? t("sessions.billing_prompt.excluded_count", { count: request.excludedCount }) : ""}
          </p>
        )}
        {billable.length > 0 ? (
          <section>
            <h4 className="tv-billing-prompt__heading">{t("sessions.billing_prompt.preflight.billable_title", { count: billable.length })}</h4>
            <ul className="tv-billing-prompt__list">{billable.map(line)}</ul>
          </section>
        ) : (
          <Alert tone="error">{t(onlyTariffMissing ? "sessions.billing_prompt.preflight.none_billable" : "sessions.billing_prompt.preflight.none_billable_other")}</Alert>
        )}
        {notMarkedHeld.length > 0 && (
          <Alert tone="warning" title={t("sessions.billing_prompt.preflight.not_marked_held_title", { count: notMarkedHeld.length })} id="billing-not-marked-held">
            <p>{t("sessions.billing_prompt.preflight.not_marked_held_hint")}</p>
            <ul className="tv-billing-prompt__list">{notMarkedHeld.map(line)}</ul>
          </Alert>
        )}
        {notYetHeld.length > 0 && (
          <Alert tone="warning" title={t("sessions.billing_prompt.preflight.not_yet_held_title", { count: notYetHeld.length })} id="billing-not-yet-held">
            <p>{t("sessions.billing_prompt.preflight.not_yet_held_hint")}</p>
            <ul className="tv-billing-prompt__list">{notYetHeld.map(line)}</ul>
          </Alert>
        )}
        {noAmount.length > 0 && (
          <Alert tone="warning" title={t("sessions.billing_prompt.preflight.no_amount_title", { count: noAmount.length })}>
            <p>{t("sessions.billing_prompt.preflight.no_amount_hint")}</p>
            <ul className="tv-billing-prompt__list">{noAmount.map(line)}</ul>
          </Alert>
        )}
        {transmitted.length > 0 && (
          <Alert tone="warning" title={t("sessions.billing_prompt.preflight.transmitted_title", { count: transmitted.length })}>
            <p>{t("sessions.billing_prompt.preflight.transmitted_hint")}</p>
            <ul className="tv-billing-prompt__list">{transmitted.map(line)}</ul>
          </Alert>
        )}
        {missingTariff.length > 0 && (
          <Alert tone="warning" title={t("sessions.billing_prompt.preflight.missing_tariff_title", { count: missingTariff.length })}>
            <p>{t("sessions.billing_prompt.preflight.missing_tariff_hint")}</p>
            <ul className="tv-billing-prompt__list">{missingTariff.map(line)}</ul>
          </Alert>
        )}
        {missingEmail.length > 0 && (
          <Alert tone="info" title={t("sessions.billing_prompt.preflight.missing_email_title", { count: missingEmail.length })}>
            <p>{t("sessions.billing_prompt.preflight.missing_email_hint")}</p>
          </Alert>
        )}
        {settings?.use_libreoffice === true && (
          <Alert tone="info" title={t("sessions.billing_prompt.preflight.libreoffice_required_title")}>
            <p>{t("sessions.billing_prompt.preflight.libreoffice_required_hint")}</p>
          </Alert>
        )}
        {canMarkPaid && (
          <label className="tv-check">
            <input type="checkbox" checked={markPaid} onChange={(e) => onMarkPaid(e.target.checked)} />
            {t("sessions.billing_prompt.mark_as_paid", { count: billable.length })}
          </label>
        )}
      </div>
    </Modal>
  );
}

// The first invoice drawn inside the recap.
function InlinePdf({ base64, onFailed }: { base64: string; onFailed: () => void }) {
  const { t } = useTranslation();
  const box = useRef<HTMLDivElement | null>(null);
  const failed = useRef(onFailed);
  failed.current = onFailed;
  useEffect(() => {
    const node = box.current;
    if (!node) return;
    let live = true;
    import("./pdfPreview")
      .then((m) => m.renderPdfInto(node, base64, Math.max(320, node.clientWidth - 2)))
      .catch((error: unknown) => {
        console.error("[invoices] inline preview failed", error);
        if (live) failed.current();
      });
    return () => {
      live = false;
    };
  }, [base64]);
  return <div ref={box} className="tv-billing-recap__frame" role="img" aria-label={t("sessions.billing_recap.preview_first")} data-testid="billing-recap-frame" />;
}

export function BillingRecap({ result, useLibreoffice, onClose }: { result: BillingResult; useLibreoffice: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const [embedded, setEmbedded] = useState<string | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const first = result.output_files[0];
  const warnings = [...warningTexts(result.warnings, t), ...(result.problems ?? []).map((problem) => drawingProblemText(problem, t))];
  const openExternally = () => {
    if (first) invoicesApi.openFilePath(first).catch(() => toast.error(t("sessions.actions.open_invoice_error")));
  };
  const openFolder = () => {
    const target = result.output_dir || commonFolder(result.output_files) || first;
    if (target) invoicesApi.openFilePath(target).catch(() => toast.error(t("sessions.billing_recap.open_folder_error")));
  };
  const previewFirst = async () => {
    // The template road has no render data to draw: its file opens in the PDF viewer.
    const firstSession = result.session_ids[0];
    if (useLibreoffice || firstSession === undefined) {
      openExternally();
      toast.info(t("sessions.billing_recap.preview_unavailable"));
      return;
    }
    setPreviewing(true);
    try {
      const [item] = await invoicesApi.prepareData([firstSession], "preview");
      if (!item) throw new Error("no render data");
      setEmbedded(await drawInvoice(item));
    } catch (error) {
      console.error("[invoices] inline preview failed", error);
      openExternally();
    } finally {
      setPreviewing(false);
    }
  };
  return (
    <Modal open size={embedded ? "xl" : "md"} title={t("sessions.billing_recap.title")} description={t("sessions.billing_recap.description")} onClose={onClose}>
      <div className="tv-billing-recap" data-testid="billing-recap">
        <p className="tv-billing-recap__count">{t("sessions.actions.bill_success", { count: result.generated_count })}</p>
        {warnings.length > 0 && (
          <Alert tone="warning" title={t("sessions.billing_recap.warnings_title")}>
            <ul className="tv-billing-prompt__list">
              {warnings.map((text) => (
                <li key={text}>{text}</li>
              ))}
            </ul>
          </Alert>
        )}
        <div className="tv-billing-recap__actions">
          <Button variant="outline" onClick={openFolder} disabled={!first && !result.output_dir}>
            {t("sessions.billing_recap.open_folder")}
          </Button>
          <Button variant="outline" onClick={() => void previewFirst()} disabled={!first || previewing}>
            <FileTextIcon aria-hidden="true" size={16} />
            {t("sessions.billing_recap.preview_first")}
          </Button>
        </div>
        {embedded && <InlinePdf base64={embedded} onFailed={openExternally} />}
      </div>
    </Modal>
  );
}
