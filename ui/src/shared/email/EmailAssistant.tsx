// The e-mail send assistant and the dialogs a send can lead to: one hook per screen that opens it,
// all of them feeding the one queue store.
import { useNavigate } from "@tanstack/react-router";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Alert, Badge, Button, DialogFooter, FormField, MISSING, Modal, Pagination, Table, toast } from "../../components";
import { toCommandError } from "../../ipc/errors";
import { invoicesApi } from "../../ipc/groups";
import { useCommandMutation } from "../../ipc/useCommandMutation";
import type { EmailPatientPreview, EmailSendPlan } from "../../ipc/records";
import { cannotReceive, planRow, planTotals, sendableSessionIds, type SendMode } from "./plan";
import { previewBodyHtml } from "./previewHtml";
import { useEmailQueueStore } from "./queueStore";
import "./email.css";
import "./texts";
import { TextInput } from "../../components/TextInput";

export type SelectionScope = "explicit" | "all_filtered";
const ROWS_PER_PAGE = 8;
const ADDRESS_MAX = 254;

export interface AssistantRequest {
  // The ids, or a reader of them for a selection that spans the filtered list.
  sessionIds?: readonly number[];
  resolveIds?: () => Promise<readonly number[]>;
  sendMode: SendMode;
  scope?: SelectionScope;
  excludedCount?: number;
  // A row's action: marked busy while its assistant opens.
  actionId?: number;
  // Known to the opening screen: a send that could only fail is led to its dialog instead.
  smtpConfigured?: boolean;
  missingAddressFor?: number;
}

interface AssistantState {
  open: boolean;
  sessionIds: number[];
  sendMode: SendMode;
  scope: SelectionScope;
  excludedCount: number;
  includePriorUnsent: boolean;
  autoGenerateMissing: boolean;
  plan: EmailSendPlan | null;
}
const CLOSED: AssistantState = {
  open: false,
  sessionIds: [],
  sendMode: "per_invoice",
  scope: "explicit",
  excludedCount: 0,
  includePriorUnsent: false,
  autoGenerateMissing: false,
  plan: null,
};

const failureMessage = (error: unknown) => toCommandError(error).message ?? "";

export function useEmailAssistant() {
  const { t } = useTranslation();
  const [state, setState] = useState<AssistantState>(CLOSED);
  const [page, setPage] = useState(1);
  const [preview, setPreview] = useState<{ open: boolean; loadingPatientId: number | null; data: EmailPatientPreview | null }>({
    open: false,
    loadingPatientId: null,
    data: null,
  });
  const [missing, setMissing] = useState<{ open: boolean; sessionId: number | null; emailValue: string }>({ open: false, sessionId: null, emailValue: "" });
  const [smtpRequired, setSmtpRequired] = useState(false);
  const [opening, setOpening] = useState<ReadonlySet<number>>(new Set());
  const live = useRef(0);

  // The plan's failures never carry these reasons today; a send that does is led to its dialog.
  const routeFailure = (error: unknown, sessionId: number | null) => {
    const text = failureMessage(error);
    if (text.includes("smtp_not_configured")) setSmtpRequired(true);
    else if (text.toLowerCase().includes("patient email is missing") && sessionId !== null) setMissing({ open: true, sessionId, emailValue: "" });
    else toast.error(t("sessions.actions.send_email_error"));
  };

  const open = async (request: AssistantRequest) => {
    if (request.smtpConfigured === false) {
      setSmtpRequired(true);
      return;
    }
    if (request.missingAddressFor !== undefined) {
      setMissing({ open: true, sessionId: request.missingAddressFor, emailValue: "" });
      return;
    }
    const id = request.actionId;
    if (id !== undefined) setOpening((s) => new Set(s).add(id));
    const ticket = ++live.current;
    let ids: number[] = [];
    try {
      ids = request.resolveIds ? [...(await request.resolveIds())] : [...(request.sessionIds ?? [])];
      const plan = await invoicesApi.analyzePlan(ids);
      if (ticket !== live.current) return;
      setPage(1);
      setState({
        ...CLOSED,
        open: true,
        sessionIds: ids,
        sendMode: request.sendMode,
        scope: request.scope ?? "explicit",
        excludedCount: request.excludedCount ?? 0,
        plan,
      });
    } catch (error) {
      if (ticket === live.current) routeFailure(error, ids[0] ?? null);
    } finally {
      if (id !== undefined)
        setOpening((s) => {
          const out = new Set(s);
          out.delete(id);
          return out;
        });
    }
  };

  const setOption = (key: "includePriorUnsent" | "autoGenerateMissing", value: boolean) => {
    setState((s) => ({ ...s, [key]: value }));
    setPage(1);
  };

  const showPreview = async (patientId: number) => {
    setPreview((p) => ({ ...p, loadingPatientId: patientId }));
    try {
      const data = await invoicesApi.previewPatient({
        patientId,
        sessionIds: state.sessionIds,
        includePriorUnsent: state.includePriorUnsent,
        autoGenerateMissing: state.autoGenerateMissing,
        sendMode: state.sendMode,
      });
      setPreview({ open: true, loadingPatientId: null, data });
    } catch {
      setPreview((p) => ({ ...p, loadingPatientId: null }));
      toast.error(t("sessions.actions.send_email_error"));
    }
  };

  const queue = useCommandMutation(
    (sessionIds: number[]) =>
      invoicesApi.enqueueEmailBatch({
        sessionIds,
        sendMode: state.sendMode,
        includePriorUnsent: state.includePriorUnsent,
        autoGenerateMissing: state.autoGenerateMissing,
      }),
    {
      onSuccess: (jobId) => {
        useEmailQueueStore.getState().addJob(String(jobId));
        setState(CLOSED);
        toast.success(t("sessions.actions.send_email_queued"));
      },
      onError: () => toast.error(t("sessions.actions.send_email_error")),
    },
  );
  const confirm = () => {
    // Patients without an address are left out: the assistant has shown them as not sendable.
    const sessionIds = sendableSessionIds(state.plan, state.sessionIds);
    if (sessionIds.length > 0) queue.mutate(sessionIds);
  };

  const sendToAddress = async () => {
    const to = missing.emailValue.trim();
    if (to === "") {
      toast.error(t("sessions.actions.send_email_missing_email"));
      return;
    }
    if (missing.sessionId === null) return;
    try {
      await invoicesApi.sendEmail(missing.sessionId, { to });
      toast.success(t("sessions.actions.send_email_success", { recipient: to }));
      setMissing({ open: false, sessionId: null, emailValue: "" });
    } catch {
      toast.error(t("sessions.actions.send_email_error"));
    }
  };

  const element = (
    <>
      <AssistantDialog
        state={state}
        page={page}
        setPage={setPage}
        loadingPatientId={preview.loadingPatientId}
        onOption={setOption}
        onPreview={(id) => void showPreview(id)}
        busy={queue.isPending}
        onConfirm={confirm}
        onClose={() => setState((s) => ({ ...s, open: false }))}
      />
      <PreviewDialog data={preview.open ? preview.data : null} onClose={() => setPreview({ open: false, loadingPatientId: null, data: null })} />
      <MissingAddressDialog
        open={missing.open}
        value={missing.emailValue}
        onChange={(emailValue) => setMissing((m) => ({ ...m, emailValue }))}
        onSend={() => void sendToAddress()}
        onClose={() => setMissing({ open: false, sessionId: null, emailValue: "" })}
      />
      <SmtpRequiredDialog open={smtpRequired} onClose={() => setSmtpRequired(false)} />
    </>
  );

  return { open, opening, element, showMissingAddress: (sessionId: number) => setMissing({ open: true, sessionId, emailValue: "" }), showSmtpRequired: () => setSmtpRequired(true) };
}

function AssistantDialog({
  state, busy, page, setPage, loadingPatientId, onOption, onPreview, onConfirm, onClose,
}: {
  state: AssistantState;
  busy: boolean;
  page: number;
  setPage: (page: number) => void;
  loadingPatientId: number | null;
  onOption: (key: "includePriorUnsent" | "autoGenerateMissing", value: boolean) => void;
  onPreview: (patientId: number) => void;
  onConfirm: () => void;
  onClose: () => void;
}) {
  const { t } = useTranslation();
  const totals = planTotals(state.plan);
  const patients = state.plan?.patients ?? [];
  const pages = Math.max(1, Math.ceil(patients.length / ROWS_PER_PAGE));
  const current = Math.min(page, pages);
  const rows = patients.slice((current - 1) * ROWS_PER_PAGE, current * ROWS_PER_PAGE);
  const options = { includePriorUnsent: state.includePriorUnsent, autoGenerateMissing: state.autoGenerateMissing };
  const unreachable = patients.filter(cannotReceive);
  const sendable = sendableSessionIds(state.plan, state.sessionIds).length > 0;
  return (
    <Modal
      open={state.open}
      size="lg"
      title={t("sessions.email_assistant.title")}
      description={t("sessions.email_assistant.description")}
      onClose={() => !busy && onClose()}
      footer={
        <DialogFooter>
          <Button variant="outline" disabled={busy} onClick={onClose}>
            {t("common.cancel")}
          </Button>
          <Button disabled={busy || !sendable} aria-busy={busy || undefined} onClick={onConfirm} data-testid="email-assistant-confirm">
            {t(busy ? "sessions.actions.sending_email" : "sessions.actions.send_email")}
          </Button>
        </DialogFooter>
      }
    >
      <div className="tv-email-assistant" data-testid="email-assistant">
        <p>{t("sessions.email_assistant.scope", { scope: t(`sessions.selection.scope_value.${state.scope}`) })}</p>
        <ul className="tv-email-assistant__totals">
          <li>{t("sessions.email_assistant.selected_count", { count: totals.selected })}</li>
          <li>{t("sessions.email_assistant.unsent_count", { count: totals.unsent })}</li>
          <li>{t("sessions.email_assistant.missing_count", { count: totals.missing })}</li>
        </ul>
        <Alert tone="info">{t("invoice.immutability.notice")}</Alert>
        {unreachable.length > 0 && (
          <div data-testid="email-assistant-no-address">
            <Alert tone="warning">
              {t(sendable ? "sessions.email_assistant.no_address_warning" : "sessions.email_assistant.no_address_none", {
                count: unreachable.length,
                names: unreachable.map((p) => p.patient_name || `#${p.patient_id}`).join(", "),
              })}
            </Alert>
          </div>
        )}
        <label className="tv-email-assistant__option">
          <input type="checkbox" checked={state.includePriorUnsent} onChange={(e) => onOption("includePriorUnsent", e.target.checked)} />
          {t("sessions.email_assistant.include_unsent")}
        </label>
        <label className="tv-email-assistant__option">
          <input type="checkbox" checked={state.autoGenerateMissing} onChange={(e) => onOption("autoGenerateMissing", e.target.checked)} />
          {t("sessions.email_assistant.generate_missing")}
        </label>
        <Table>
          <thead>
            <tr>
              <th>{t("sessions.email_assistant.table.patient")}</th>
              <th>{t("sessions.email_assistant.table.invoices")}</th>
              <th>{t("sessions.email_assistant.table.emails")}</th>
              <th>{t("sessions.email_assistant.table.actions")}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((patient) => {
              const row = planRow(patient, options, state.sendMode);
              const loading = loadingPatientId === patient.patient_id;
              const blocked = cannotReceive(patient);
              return (
                <tr key={patient.patient_id} data-testid={`email-plan-row-${patient.patient_id}`} data-sendable={!blocked}>
                  <td>
                    {patient.patient_name || `#${patient.patient_id}`}
                    {blocked && (
                      <>
                        {" "}
                        <Badge variant="outline">{t("sessions.email_assistant.no_address")}</Badge>
                      </>
                    )}
                  </td>
                  <td>{row.invoices}</td>
                  <td>{blocked ? 0 : row.emails}</td>
                  <td>
                    <Button variant="outline" size="sm" disabled={row.invoices === 0 || loading} onClick={() => onPreview(patient.patient_id)}>
                      {t(loading ? "common.saving" : "sessions.email_assistant.preview")}
                    </Button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </Table>
        {pages > 1 && (
          <Pagination
            page={`${current} / ${pages}`}
            canPrev={current > 1}
            canNext={current < pages}
            onPrev={() => setPage(current - 1)}
            onNext={() => setPage(current + 1)}
          />
        )}
      </div>
    </Modal>
  );
}

function PreviewDialog({ data, onClose }: { data: EmailPatientPreview | null; onClose: () => void }) {
  const { t } = useTranslation();
  const html = previewBodyHtml(data?.body, data?.body_is_html);
  const multiple = data !== null && data.email_count === 1 && data.invoice_count > 1;
  const first = data?.session_ids?.[0];
  return (
    <Modal
      open={data !== null}
      size="lg"
      title={t("sessions.email_assistant.preview_title")}
      description={t("sessions.email_assistant.preview_rendered_as_html")}
      onClose={onClose}
      footer={
        <DialogFooter>
          <Button
            variant="outline"
            disabled={first === undefined}
            onClick={() => first !== undefined && void invoicesApi.openFile(first).catch(() => toast.error(t("sessions.actions.open_invoice_error")))}
          >
            {t("sessions.actions.review_invoice")}
          </Button>
        </DialogFooter>
      }
    >
      {data && (
        <div className="tv-email-preview" data-testid="email-preview">
          <p>
            <strong>{data.patient_name}</strong>
          </p>
          <p>
            <span className="tv-field__label">{t("sessions.actions.send_email_prompt")}</span> {data.recipient || MISSING}
          </p>
          <p>
            <span className="tv-field__label">{t("settings.smtp.templates.preview_subject")}</span> {data.subject || MISSING}
          </p>
          <p className="tv-field__label">{t(multiple ? "settings.smtp.templates.body_multiple" : "settings.smtp.templates.body_single")}</p>
          {html === null ? (
            <p>{MISSING}</p>
          ) : (
            // Sanitised above by the stored-markup configuration.
            <div className="tv-email-preview__body" data-testid="email-preview-body" dangerouslySetInnerHTML={{ __html: html }} />
          )}
        </div>
      )}
    </Modal>
  );
}

export function MissingAddressDialog({
  open, value, onChange, onSend, onClose,
}: { open: boolean; value: string; onChange: (value: string) => void; onSend: () => void; onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <Modal
      open={open}
      size="sm"
      title={t("sessions.actions.send_email_missing_email_title")}
      description={t("sessions.actions.send_email_missing_email_description")}
      onClose={onClose}
      onSubmit={(e) => {
        e.preventDefault();
        onSend();
      }}
      footer={<DialogFooter cancelLabel={t("common.cancel")} confirmLabel={t("sessions.actions.send_email")} confirmType="submit" onCancel={onClose} />}
    >
      <FormField label={t("sessions.actions.send_email_prompt")}>
        {(control) => (
          <TextInput
            {...control}
            type="email"
            maxLength={ADDRESS_MAX}
            placeholder={t("sessions.actions.send_email_placeholder")}
            value={value}
            onChange={(e) => onChange(e.target.value)}
            data-testid="missing-address-input"
          />
        )}
      </FormField>
    </Modal>
  );
}

export function SmtpRequiredDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  return (
    <Modal
      open={open}
      size="sm"
      title={t("sessions.actions.smtp_missing.title")}
      description={t("sessions.actions.smtp_missing.description")}
      onClose={onClose}
      footer={
        <DialogFooter
          cancelLabel={t("common.cancel")}
          confirmLabel={t("sessions.actions.smtp_missing.configure")}
          onCancel={onClose}
          onConfirm={() => {
            onClose();
            void navigate({ to: "/settings", search: { tab: "smtp" } });
          }}
        />
      }
    />
  );
}
