import { useQuery } from "@tanstack/react-query";
import { useNavigate, useParams, useSearch } from "@tanstack/react-router";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Spinner } from "../../components/Button";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { DialogFooter } from "../../components/DialogFooter";
import { Modal } from "../../components/Modal";
import { FormField } from "../../components/FormField";
import { formatDateTime, formatMinorAmount, MISSING } from "../../components/format";
import { ArrowLeftIcon, FileTextIcon, ReceiptIcon, RefreshIcon, SendIcon, TrashIcon } from "../../components/icons";
import { Alert, Card, CardTitle, DefinitionList, PageHeader } from "../../components/pageBlocks";
import { toast } from "../../components/toast";
import { invoicesApi, patientsApi, sessionsApi, settingsApi, tariffsApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import { useCommandMutation } from "../../ipc/useCommandMutation";
import type { SessionProfile, TariffItem, UpdateSessionInput } from "../../ipc/records";
import { sessionListSearch } from "../../shared/search";
import {
  buildHistory,
  buildSessionInput,
  durationError,
  eligibleTariffs,
  formFromProfile,
  hasEnded,
  isBilled,
  preferredTariffId,
  profileAmount,
  profileSaveErrorKey,
  validateSessionForm,
  type SessionFormValues,
} from "../../shared/sessions/model";
import { SessionFormFields } from "../../shared/sessions/SessionFormFields";
import "../../shared/sessions/sessions.css";
import { useBillingFlow } from "../../shared/invoices/BillingFlow";
import { isTransmitted, sendUncertain, sessionBillability } from "../../shared/invoices/billability";
import { useResendGuard } from "../../shared/invoices/useResendGuard";
import { canDeposit, depositRequestFor, isEuro } from "../../shared/portal/deposit";
import { usePortalDeposit } from "../../shared/portal/usePortalDeposit";
import { hasInvoice } from "../../ipc/recordRules";
import { useEmailQueueStore } from "../../shared/email/queueStore";
import "../../shared/email/texts";
import { TextInput } from "../../components/TextInput";

// "/sessions/$id": one session's profile, its fields, its actions and its history.
export function SessionDetailPage() {
  const { t } = useTranslation();
  const { id } = useParams({ strict: false }) as { id?: string };
  const sessionId = id && /^\d+$/.test(id) ? Number(id) : null;
  if (sessionId === null) {
    return (
      <section className="tv-page" data-testid="page-session">
        <Alert tone="error">{t("sessions.profile.load_error")}</Alert>
      </section>
    );
  }
  return <SessionDetail key={sessionId} sessionId={sessionId} />;
}

function SessionDetail({ sessionId }: { sessionId: number }) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const listSearch = sessionListSearch(useSearch({ strict: false }) as Record<string, unknown>);
  const profile = useQuery({ queryKey: queryKeys.sessions.detail(sessionId), queryFn: () => sessionsApi.getProfile(sessionId), staleTime: 0 });
  const tariffs = useQuery({ queryKey: queryKeys.tariffs.all, queryFn: () => tariffsApi.list() });
  const methods = useQuery({ queryKey: queryKeys.settings.paymentMethods, queryFn: () => settingsApi.getPaymentMethods() });
  const p = profile.data;

  if (profile.isError || tariffs.isError || methods.isError) {
    return (
      <section className="tv-page" data-testid="page-session">
        <Alert tone="error">{t("sessions.profile.load_error")}</Alert>
      </section>
    );
  }
  if (!p || !tariffs.data || !methods.data) {
    return (
      <section className="tv-page" data-testid="page-session">
        <p className="tv-muted">{t("sessions.profile.loading")}</p>
      </section>
    );
  }
  const back = () => void navigate({ to: "/sessions", search: listSearch });
  return (
    <LoadedSession
      profile={p}
      tariffs={tariffs.data}
      paymentMethods={methods.data}
      onBack={back}
      language={i18n.language}
    />
  );
}

interface LoadedProps {
  profile: SessionProfile;
  tariffs: readonly TariffItem[];
  paymentMethods: readonly string[];
  onBack: () => void;
  language: string;
}

function LoadedSession({ profile: p, tariffs, paymentMethods, onBack, language }: LoadedProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const billed = isBilled(p);
  const [form, setForm] = useState<SessionFormValues>(() => formFromProfile(p));
  // Billing this one session: the invoice module's prompt, run and recap.
  const billing = useBillingFlow();
  const portal = usePortalDeposit();
  const [confirmDelete, setConfirmDelete] = useState(false);
  // A reload (after a save or an action) refills the form from what is stored.
  useEffect(() => setForm(formFromProfile(p)), [p]);

  const updates = useQuery({ queryKey: [...queryKeys.sessions.detail(p.id), "updates"], queryFn: () => sessionsApi.getUpdateTimeline(p.id).catch(() => []) });
  const emails = useQuery({
    queryKey: [...queryKeys.sessions.detail(p.id), "emails"],
    queryFn: () => invoicesApi.getEmailTimeline(p.id).catch(() => []),
    enabled: updates.isFetched,
  });
  const patient = useQuery({
    queryKey: queryKeys.patients.detail(String(p.patient_id)),
    queryFn: () => patientsApi.get(p.patient_id),
    enabled: emails.isFetched,
    retry: false,
  });

  // The form's own start and duration say whether the session is over.
  const ended = hasEnded(form.dateStart, form.durationMin);
  const choices = useMemo(() => eligibleTariffs(tariffs, form.status), [tariffs, form.status]);
  useEffect(() => {
    // A billed session keeps what was invoiced: neither its status nor its tariff is adjusted.
    if (billed) return;
    setForm((f) => {
      let status = f.status;
      if (!ended && status !== "to_do" && status !== "cancelled") status = "to_do";
      else if (ended && status === "to_do") status = "completed";
      const eligible = eligibleTariffs(tariffs, status);
      const tariffId = f.tariffId === "" || !eligible.some((x) => String(x.id) === f.tariffId) ? preferredTariffId(eligible) : f.tariffId;
      return status === f.status && tariffId === f.tariffId ? f : { ...f, status, tariffId };
    });
  }, [billed, ended, tariffs, form.status, form.tariffId]);

  const when = formatDateTime(p.date_start, language);
  const selectedTariff = tariffs.find((x) => String(x.id) === form.tariffId) ?? null;
  const amount = form.tariffId !== "" ? profileAmount(p, selectedTariff) : null;
  const storedAmount = p.tariff_id === null ? null : profileAmount(p, tariffs.find((x) => x.id === p.tariff_id) ?? null);
  const ownPrice = storedAmount && { tariffId: p.tariff_id, minor: storedAmount.minor, currency: storedAmount.currency };
  const invoiced = p.billing_status === "invoiced" || Boolean(p.invoice_number);
  const billable = ["billable", "not_marked_held"].includes(sessionBillability(p));
  const canReset = invoiced && p.billing_status !== "paid" && p.email_status !== "sent";

  const store = useCommandMutation((input: UpdateSessionInput) => sessionsApi.update(input), {
    onSuccess: () => toast.success(t("sessions.profile.save_success")),
    onError: (error) => toast.error(t(profileSaveErrorKey(error))),
  });
  const saving = store.isPending;
  const reset = useCommandMutation(() => sessionsApi.resetBilling(p.id), {
    onSuccess: () => toast.success(t("sessions.actions.reset_billing_success")),
    onError: () => toast.error(t("sessions.actions.reset_billing_error")),
  });
  const queue = useCommandMutation(
    () => invoicesApi.enqueueEmailBatch({ sessionIds: [p.id], includePriorUnsent: false, autoGenerateMissing: false, sendMode: "per_invoice" }),
    {
      onSuccess: (jobId) => {
        useEmailQueueStore.getState().addJob(String(jobId));
        toast.success(t("sessions.actions.send_email_queued"));
      },
      onError: () => toast.error(t("sessions.actions.send_email_error")),
    },
  );
  const busy = reset.isPending || queue.isPending;

  const save = () => {
    const check = validateSessionForm(form, ended);
    const problem = check.duration ?? check.banner;
    if (check.blocked && problem) {
      toast.error(t(problem));
      return;
    }
    store.mutate({ ...buildSessionInput(form), id: p.id, patient_id: p.patient_id });
  };
  const resetBilling = () => reset.mutate();
  const bill = () =>
    billing.start({
      rows: [{ ...p, session_id: p.id, patient_email: patient.data ? (patient.data.email ?? null) : undefined }],
    });
  const openInvoice = async () => {
    if (!billed) {
      bill();
      return;
    }
    try {
      await invoicesApi.openFile(p.id);
    } catch {
      toast.error(t("sessions.actions.open_invoice_error"));
    }
  };
  // The page sends its own session at once, without the assistant; a session without invoice
  // gets it first.
  const [noInvoiceOpen, setNoInvoiceOpen] = useState(false);
  const enqueueSend = () => {
    if (!patient.data?.email?.trim()) {
      toast.error(t("sessions.actions.send_email_missing_email"));
      return;
    }
    queue.mutate();
  };
  const resend = useResendGuard();
  const sendEmail = () => {
    if (!hasInvoice(p)) setNoInvoiceOpen(true);
    else resend.guard([p], () => enqueueSend());
  };
  const generateAndSend = () => {
    setNoInvoiceOpen(false);
    billing.start({
      rows: [{ ...p, session_id: p.id, patient_email: patient.data ? (patient.data.email ?? null) : undefined }],
      afterIssued: () => enqueueSend(),
    });
  };
  const remove = async () => {
    if (billed) {
      toast.error(t("sessions.delete.blocked_invoiced"));
      setConfirmDelete(false);
      return;
    }
    try {
      await sessionsApi.delete(p.id);
      toast.success(t("sessions.delete.success"));
      setConfirmDelete(false);
      onBack();
    } catch {
      toast.error(t("sessions.delete.error"));
      setConfirmDelete(false);
    }
  };

  const history = buildHistory(p, updates.data ?? [], emails.data ?? [], {
    recipient: t("sessions.profile.history.unknown_recipient"),
    reason: t("common.error_unknown"),
  });
  const trailing = amount ? (
    <FormField label={t("sessions.profile.tariff_amount")} span={3}>
      {(control) => <TextInput {...control} readOnly value={formatMinorAmount(amount.minor, amount.currency, language)} />}
    </FormField>
  ) : null;

  return (
    <section className="tv-page tv-session-detail" data-testid="page-session">
      {billing.element}
      {portal.element}
      {resend.element}
      <Button variant="ghost" size="sm" className="tv-back tv-session-detail__back" onClick={onBack}>
        <ArrowLeftIcon aria-hidden="true" size={16} />
        {t("sessions.profile.back_to_list")}
      </Button>
      <PageHeader title={t("sessions.profile.title", { id: p.id })} description={when} />
      <div className="tv-session-detail__grid">
        <Card data-testid="session-patient-summary">
          <CardTitle>{t("sessions.profile.patient_summary")}</CardTitle>
          <p className="tv-session-detail__name">{p.patient_display_name}</p>
          <DefinitionList
            items={[
              { key: "email", label: t("sessions.profile.email"), value: patient.data?.email || MISSING },
              { key: "phone", label: t("sessions.profile.phone"), value: patient.data?.phone || MISSING },
            ]}
          />
          {patient.isError ? (
            <Alert tone="error">{t("sessions.profile.patient_deleted")}</Alert>
          ) : (
            <Button variant="outline" size="sm" onClick={() => void navigate({ to: "/patients/$id", params: { id: String(p.patient_id) } })}>
              {t("sessions.profile.open_patient_profile")}
            </Button>
          )}
        </Card>
        <Card className="tv-session-detail__actions">
          {billed && (
            <Button variant="outline" size="sm" onClick={() => void openInvoice()} data-testid="session-open-invoice">
              <FileTextIcon aria-hidden="true" size={16} />
              {t("sessions.actions.open_invoice")}
            </Button>
          )}
          {billed && !isTransmitted(p) && (
            <Button variant="outline" size="sm" disabled={billing.busy} onClick={bill} data-testid="session-regenerate-invoice">
              <RefreshIcon aria-hidden="true" size={16} />
              {t("sessions.profile.regenerate_invoice")}
            </Button>
          )}
          {!billed && billable && (
            <Button variant="outline" size="sm" disabled={billing.busy} onClick={bill} data-testid="session-bill">
              <ReceiptIcon aria-hidden="true" size={16} />
              {t("sessions.actions.bill")}
            </Button>
          )}
          {sendUncertain(p) && <Alert tone="warning">{t("sessions.email_status.uncertain")}</Alert>}
          <Button variant="outline" size="sm" disabled={!canReset || busy} onClick={resetBilling}>
            {t("sessions.actions.reset_billing")}
          </Button>
          <Button variant="outline" size="sm" disabled={busy} onClick={sendEmail} data-testid="session-send-email">
            <SendIcon aria-hidden="true" size={16} />
            {t("sessions.actions.send_email")}
          </Button>
          {canDeposit(p) && (
            <>
              <Button
                variant="outline"
                size="sm"
                disabled={!isEuro(p.currency) || portal.confirming}
                title={isEuro(p.currency) ? undefined : t("patients.portal.deposit.non_eur_unavailable")}
                onClick={() => void portal.requestDeposit(depositRequestFor({ ...p, session_id: p.id }))}
              >
                {t("sessions.actions.deposit_to_portal")}
              </Button>
              {!isEuro(p.currency) && <span className="tv-muted">{t("patients.portal.deposit.non_eur_unavailable")}</span>}
            </>
          )}
        </Card>
      </div>
      <Card data-testid="session-fields">
        <CardTitle>{t("sessions.profile.session_fields")}</CardTitle>
        {billed && <Alert tone="info">{t("invoice.immutability.notice")}</Alert>}
        <form
          noValidate
          className="tv-session-detail__form"
          onSubmit={(event) => {
            event.preventDefault();
            if (!billed) save();
          }}
        >
          <SessionFormFields
            form={form}
            setForm={setForm}
            filteredTariffs={choices}
            paymentMethods={paymentMethods}
            hasCurrentSessionEnded={ended}
            durationError={durationError(form.durationMin)}
            handleSelectChange={(field, value) => setForm((f) => ({ ...f, [field]: value }))}
            disabled={billed}
            selectedTariff={selectedTariff}
            ownPrice={ownPrice}
            trailingField={trailing}
            idPrefix="session-profile"
          />
          <div className="tv-session-detail__buttons">
            <Button
              type="button"
              variant="destructive"
              disabled={billed}
              title={billed ? t("sessions.delete.blocked_invoiced") : undefined}
              onClick={() => setConfirmDelete(true)}
            >
              <TrashIcon aria-hidden="true" size={16} />
              {t("sessions.delete.title")}
            </Button>
            <span className="tv-session-detail__spacer" />
            <Button
              type="button"
              variant="outline"
              disabled={billed}
              onClick={() => {
                setForm(formFromProfile(p));
                toast.info(t("sessions.profile.discard_changes_success"));
              }}
            >
              {t("sessions.profile.discard_changes")}
            </Button>
            <Button type="submit" disabled={billed || saving} aria-busy={saving || undefined}>
              {saving && <Spinner />}
              {t(saving ? "sessions.form.saving" : "sessions.profile.save")}
            </Button>
          </div>
        </form>
      </Card>
      <Card data-testid="session-history">
        <CardTitle>{t("sessions.profile.history_title")}</CardTitle>
        {history.length === 0 ? (
          <p className="tv-muted">{t("sessions.profile.history_empty")}</p>
        ) : (
          <ol className="tv-session-history">
            {history.map((entry, i) => (
              <li key={i} className="tv-session-history__item">
                <span>{t(entry.key, entry.params ?? {})}</span>
                <span className="tv-muted tv-num">{formatDateTime(entry.date, language)}</span>
              </li>
            ))}
          </ol>
        )}
      </Card>
      <Modal
        open={noInvoiceOpen}
        size="sm"
        title={t("sessions.send_email_prompt.no_invoice_title")}
        description={t("sessions.send_email_prompt.no_invoice_description")}
        onClose={() => setNoInvoiceOpen(false)}
        footer={
          <DialogFooter
            cancelLabel={t("common.cancel")}
            confirmLabel={t("sessions.send_email_prompt.generate_and_send")}
            onCancel={() => setNoInvoiceOpen(false)}
            onConfirm={generateAndSend}
          />
        }
      >
        <Alert tone="warning">{t("sessions.billing_prompt.lock_warning")}</Alert>
      </Modal>
      <ConfirmDialog
        open={confirmDelete}
        title={t("sessions.delete.title")}
        description={t("sessions.delete.confirm_named", { date: when, patient: p.patient_display_name })}
        confirmLabel={t("common.delete")}
        cancelLabel={t("common.cancel")}
        variant="destructive"
        onConfirm={() => void remove()}
        onCancel={() => setConfirmDelete(false)}
      />
    </section>
  );
}
