import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { lazy, Suspense, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Badge, Button, Card, ConfirmDialog, formatDate, formatMinorAmount, formatMoney, formatTime, MISSING, Modal, Skeleton, toast } from "../../../components";
import { commandErrorKind, toCommandError } from "../../../ipc/errors";
import { conceptsApi, invoicesApi, patientsApi, portalApi, sessionsApi, settingsApi, tariffsApi } from "../../../ipc/groups";
import { queryKeys } from "../../../ipc/queryKeys";
import { registerRecordStore } from "../../../stores/lockReset";
import { PATIENT_TOUR, useTour } from "../../onboarding/tours";
import { PatientEditDialog } from "../form/PatientEditDialog";
import { avatarColorForId, initials } from "../list/names";
import {
  collectPendingSessionIds,
  displayName,
  firstName,
  frequencyDays,
  isPending,
  sessionListQuery,
  type BillingSummary,
  type PagePatient,
  type SessionListItem,
  type SessionListResult,
  type TimelineItem,
} from "./model";
import "./patientPage.css";

const NoteEditor = lazy(() => import("./NoteEditor"));

export type PatientTab = "overview" | "notes" | "billing";
const TABS: PatientTab[] = ["overview", "notes", "billing"];
export const asTab = (value: unknown): PatientTab => (TABS.includes(value as PatientTab) ? (value as PatientTab) : "overview");

const sessionSearchDefaults = {
  modality: "", status: "", paymentStatus: "", billingStatus: "", emailStatus: "", dateFrom: "", dateTo: "",
  search: "", hasMutuelle: "" as const, hasRemainingMutuelleSlots: "" as const, sortBy: "date" as const, sortOrder: "desc" as const, page: 1,
};

interface Tariff { id: number; amount?: number | null; currency?: string | null }
interface InvoiceSettings { open_invoice_after_generate?: boolean | null }

const failureText = (error: unknown, fallback: string) => {
  const message = toCommandError(error).message;
  return message && message.trim() ? message : fallback;
};

export interface PatientPageProps {
  patientId: number;
  initialTab?: PatientTab;
  initialSessionId?: number | string | null;
}

export function PatientPage({ patientId, initialTab = "overview", initialSessionId = null }: PatientPageProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [tab, setTab] = useState<PatientTab>(initialTab);
  const [editing, setEditing] = useState(false);
  const [writing, setWriting] = useState(false);
  // Notes state is the page's own: it survives tab switches, not leaving or locking.
  const [selected, setSelected] = useState<number | null>(null);
  const [draft, setDraft] = useState("");
  const loadedFor = useRef<number | null>(null);
  useEffect(
    () =>
      registerRecordStore(() => {
        setSelected(null);
        setDraft("");
        loadedFor.current = null;
        setEditing(false);
        setWriting(false);
      }),
    [],
  );

  const patient = useQuery({ queryKey: queryKeys.patients.detail(String(patientId)), queryFn: () => patientsApi.get<PagePatient>(patientId) });
  const timeline = useQuery({ queryKey: queryKeys.patients.timeline(String(patientId)), queryFn: () => patientsApi.getTimeline<TimelineItem[]>(patientId) });
  const summary = useQuery({ queryKey: queryKeys.patientBilling.summary(String(patientId)), queryFn: () => patientsApi.getBillingSummary<BillingSummary>(patientId) });
  const items = timeline.data ?? [];
  const count = items.length;
  const remaining = Number(summary.data?.mutuelle_remaining ?? 0) || 0;

  useTour("patient", PATIENT_TOUR, Boolean(patient.data));

  const newSession = () =>
    void navigate({ to: "/sessions", search: { ...sessionSearchDefaults, patientId: String(patientId), action: "create" } });
  const openSession = (id: number) => void navigate({ to: "/sessions/$id", params: { id: String(id) }, search: sessionSearchDefaults });

  if (patient.isPending) return <p className="tv-page tv-muted" data-testid="patient-page-loading">{t("patients.form.loading")}</p>;
  const p = patient.data ?? null;

  return (
    <section className="tv-page tv-patient-page" data-testid="patient-page">
      {p && (
        <HeaderCard
          patient={p}
          count={count}
          remaining={remaining}
          onEdit={() => setEditing(true)}
          onWrite={() => setWriting(true)}
          onNewSession={newSession}
        />
      )}
      <div role="tablist" aria-label={t("patients.detail.tabs_label")} className="tv-patient-page__tabs">
        {TABS.map((name) => (
          <button
            key={name}
            type="button"
            role="tab"
            id={`patient-tab-${name}`}
            aria-controls={`patient-panel-${name}`}
            aria-selected={tab === name}
            className={tab === name ? "is-active" : undefined}
            onClick={() => setTab(name)}
          >
            {t(`patients.detail.tab.${name}`)}
          </button>
        ))}
      </div>
      <div role="tabpanel" id={`patient-panel-${tab}`} aria-labelledby={`patient-tab-${tab}`}>
        {tab === "overview" && p && <OverviewTab patient={p} items={items} remaining={remaining} onOpen={openSession} />}
        {tab === "notes" && (
          <NotesTab
            patientId={patientId}
            items={items}
            initialSessionId={initialSessionId}
            selected={selected}
            setSelected={setSelected}
            draft={draft}
            setDraft={setDraft}
            loadedFor={loadedFor}
          />
        )}
        {tab === "billing" && p && <BillingTab patient={p} summary={summary} />}
      </div>
      {p && editing && <PatientEditDialog patientId={patientId} open={editing} onClose={() => setEditing(false)} onSaved={() => setEditing(false)} />}
      {p && writing && <EmailDialog patient={p} onClose={() => setWriting(false)} />}
    </section>
  );
}

function HeaderCard({
  patient, count, remaining, onEdit, onWrite, onNewSession,
}: { patient: PagePatient; count: number; remaining: number; onEdit: () => void; onWrite: () => void; onNewSession: () => void }) {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const name = displayName(patient);
  const space = useQuery({ queryKey: queryKeys.patientPortal.space(String(patient.id)), queryFn: () => portalApi.hasPortalSpace<boolean>(patient.id) });
  const sync = useMutation({
    mutationFn: async () => {
      const activated = await portalApi.activatePatient<{ portal_patient_id: string }>(patient.id);
      await portalApi.pushAppointments(activated.portal_patient_id, patient.id);
    },
    onSuccess: () => {
      void queryClient.invalidateQueries({ queryKey: queryKeys.patientPortal.all });
      void queryClient.invalidateQueries({ queryKey: queryKeys.patients.all });
      toast.success(t("patients.detail.portal_sync_success"));
    },
    onError: (error) => {
      const kind = commandErrorKind(toCommandError(error).raw);
      toast.error(kind === "Unauthorized" ? t("patients.detail.portal_session_expired") : t("patients.detail.portal_sync_error"));
    },
  });
  return (
    <Card className="tv-patient-header" data-tour-id="tour-patient-header" data-testid="patient-header">
      <span className={`tv-avatar tv-avatar--${avatarColorForId(patient.id)}`} aria-hidden="true" data-testid="patient-avatar">
        {initials(patient)}
      </span>
      <div className="tv-patient-header__main">
        <h2 className="tv-page__title">{name}</h2>
        <p className="tv-muted">
          {[patient.email, patient.phone, patient.birth_date ? t("patients.detail.header.born_on", { date: formatDate(patient.birth_date) }) : null]
            .filter(Boolean)
            .join(" · ")}
        </p>
        <div className="tv-patient-header__badges">
          <Badge variant="secondary">{t(count > 1 ? "patients.list.status.active" : "patients.list.status.new")}</Badge>
          {remaining > 0 && <Badge variant="outline">{t("patients.detail.header.mutuelle", { count: remaining })}</Badge>}
          <Badge variant="muted">{t("patients.detail.header.session_count", { count })}</Badge>
          {space.data !== undefined && (
            <Badge variant="outline" data-testid="portal-chip">
              {t(space.data ? "patients.detail.portal.space_created" : "patients.detail.portal.no_space")}
            </Badge>
          )}
        </div>
      </div>
      <div className="tv-patient-header__actions">
        <Button variant="outline" onClick={onEdit}>{t("patients.detail.edit_button")}</Button>
        <Button variant="outline" onClick={onWrite}>{t("patients.detail.header.write")}</Button>
        <Button variant="outline" disabled={sync.isPending || !patient.email} onClick={() => sync.mutate()}>
          {t(sync.isPending ? "patients.detail.header.portal_syncing" : "patients.detail.header.portal")}
        </Button>
        <Button data-tour-id="tour-patient-create" onClick={onNewSession}>{t("patients.detail.header.new_session")}</Button>
      </div>
    </Card>
  );
}

const STATUS_KEYS: Record<string, string> = { completed: "completed", cancelled: "cancelled", no_show: "no_show" };

function OverviewTab({ patient, items, remaining, onOpen }: { patient: PagePatient; items: TimelineItem[]; remaining: number; onOpen: (id: number) => void }) {
  const { t } = useTranslation();
  const tariffs = useQuery({ queryKey: queryKeys.tariffs.all, queryFn: () => tariffsApi.list<Tariff[]>() });
  const empty = t("patients.overview.summary.empty_value");
  const oldest = items.length ? formatDate(items[items.length - 1].date_start) : "";
  const days = frequencyDays(items);
  const tariff = patient.default_tariff_id == null ? undefined : (tariffs.data ?? []).find((x) => x.id === patient.default_tariff_id);
  const quota = Number(patient.mutuelle_sessions ?? 0);
  return (
    <div className="tv-patient-overview">
      <Card data-tour-id="tour-patient-timeline" className="tv-patient-overview__history">
        <h3 className="tv-card__title">{t("patients.overview.history.title")}</h3>
        {items.length === 0 ? (
          <p className="tv-muted">{t("patients.overview.history.empty")}</p>
        ) : (
          <table className="tv-table" data-testid="patient-history">
            <thead>
              <tr>
                {["date", "modality", "status", "payment"].map((c) => <th key={c}>{t(`patients.overview.history.col.${c}`)}</th>)}
              </tr>
            </thead>
            <tbody>
              {items.map((s) => (
                <tr key={s.session_id}>
                  <td>
                    <button type="button" className="tv-link" onClick={() => onOpen(s.session_id)}>
                      {formatDate(s.date_start)} · {formatTime(s.date_start)} · {t("patients.overview.history.duration", { minutes: s.duration_min })}
                    </button>
                  </td>
                  <td><Badge variant="outline">{t(s.modality === "remote" ? "patients.overview.modality.remote" : "patients.overview.modality.in_person")}</Badge></td>
                  <td>
                    <Badge className={`tv-status--${STATUS_KEYS[s.status ?? ""] ?? "to_do"}`}>
                      {t(`patients.overview.status.${STATUS_KEYS[s.status ?? ""] ?? "to_do"}`)}
                    </Badge>
                  </td>
                  <td><Badge variant="muted">{t(s.payment_status === "paid" ? "patients.overview.payment.paid" : "patients.overview.payment.unpaid")}</Badge></td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Card>
      <Card className="tv-patient-overview__summary" data-testid="patient-summary">
        <h3 className="tv-card__title">{t("patients.overview.summary.title")}</h3>
        <p>{items.length ? t("patients.overview.summary.prose", { date: oldest, count: items.length }) : empty}</p>
        <dl>
          <dt>{t("patients.overview.summary.first_session")}</dt>
          <dd>{oldest || empty}</dd>
          <dt>{t("patients.overview.summary.frequency")}</dt>
          <dd data-testid="summary-frequency">{days === null ? empty : t("patients.overview.summary.frequency_value", { days })}</dd>
          <dt>{t("patients.overview.summary.tariff")}</dt>
          <dd>{tariff && tariff.amount != null ? formatMoney(tariff.amount, "EUR") : empty}</dd>
          <dt>{t("patients.overview.summary.mutuelle")}</dt>
          <dd data-testid="summary-mutuelle">
            {quota > 0 ? t("patients.overview.summary.mutuelle_value", { remaining, total: quota }) : t("patients.overview.summary.mutuelle_none")}
          </dd>
        </dl>
        <p className="tv-muted">{t("patients.overview.summary.encrypted")}</p>
      </Card>
    </div>
  );
}

interface NotesTabProps {
  patientId: number;
  items: TimelineItem[];
  initialSessionId: number | string | null;
  selected: number | null;
  setSelected: (id: number | null) => void;
  draft: string;
  setDraft: (text: string) => void;
  loadedFor: React.MutableRefObject<number | null>;
}

function NotesTab({ patientId, items, initialSessionId, selected, setSelected, draft, setDraft, loadedFor }: NotesTabProps) {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const [pending, setPending] = useState<number | null>(null);
  const current = items.find((s) => s.session_id === selected) ?? null;

  // Keep the selection on a session of this timeline; load its note once per selection.
  useEffect(() => {
    if (items.length === 0) {
      if (selected !== null) setSelected(null);
      return;
    }
    if (!current) {
      const initial = items.find((s) => String(s.session_id) === String(initialSessionId ?? ""));
      setSelected((initial ?? items[0]).session_id);
    }
  }, [items, current, initialSessionId, selected, setSelected]);
  useEffect(() => {
    if (current && loadedFor.current !== current.session_id) {
      loadedFor.current = current.session_id;
      setDraft(current.note_full ?? "");
    }
    if (!current && items.length === 0) {
      loadedFor.current = null;
      setDraft("");
    }
  }, [current, items.length, loadedFor, setDraft]);

  const dirty = current !== null && draft !== (current.note_full ?? "");
  const save = useMutation({
    mutationFn: () => sessionsApi.updateSessionNote(current!.session_id, draft),
    onSuccess: () => {
      void queryClient.invalidateQueries({ queryKey: queryKeys.patients.timeline(String(patientId)) });
      toast.success(t("patients.detail.notes.saved"));
    },
    onError: (error) => toast.error(failureText(error, t("patients.detail.notes.error_save"))),
  });
  const pick = (id: number) => {
    if (id === selected) return;
    if (dirty) setPending(id);
    else setSelected(id);
  };

  return (
    <div className="tv-patient-notes">
      <Card className="tv-patient-notes__picker">
        <h3 className="tv-card__title">{t("patients.detail.notes.sidebar_title")}</h3>
        {items.length === 0 ? (
          <p className="tv-muted">{t("patients.detail.notes.empty")}</p>
        ) : (
          <ul>
            {items.map((s) => (
              <li key={s.session_id}>
                <button type="button" aria-pressed={s.session_id === selected} className={s.session_id === selected ? "is-active" : undefined} onClick={() => pick(s.session_id)}>
                  {formatDate(s.date_start)}
                </button>
              </li>
            ))}
          </ul>
        )}
      </Card>
      <Card className="tv-patient-notes__editor">
        <h3 className="tv-card__title">{t("patients.detail.notes.editor_title")}</h3>
        {current ? (
          <>
            <p className="tv-muted" data-testid="notes-selected-date">{formatDate(current.date_start)}</p>
            <Suspense fallback={<Skeleton className="tv-patient-notes__placeholder" data-testid="note-editor-loading" />}>
              <NoteEditor label={t("patients.detail.notes.editor_title")} value={draft} onChange={setDraft} />
            </Suspense>
            {dirty && <p className="tv-muted">{t("patients.detail.notes.unsaved")}</p>}
            <Button disabled={save.isPending || !dirty} onClick={() => save.mutate()}>
              {t(save.isPending ? "patients.detail.notes.saving" : "patients.detail.notes.save")}
            </Button>
          </>
        ) : (
          <p className="tv-muted">{t("patients.detail.notes.empty")}</p>
        )}
      </Card>
      <ConceptPanel patientId={patientId} />
      <ConfirmDialog
        open={pending !== null}
        variant="destructive"
        title={t("patients.detail.notes.discard_confirm.title")}
        description={t("patients.detail.notes.discard_confirm.description")}
        confirmLabel={t("patients.detail.notes.discard_confirm.confirm")}
        cancelLabel={t("patients.detail.notes.discard_confirm.cancel")}
        onConfirm={() => {
          setSelected(pending);
          setPending(null);
        }}
        onCancel={() => setPending(null)}
      />
    </div>
  );
}

interface Concept { id: number; label?: string; name?: string }
interface Mention { id: number; excerpt?: string | null }

function ConceptPanel({ patientId }: { patientId: number }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState<number | null>(null);
  const concepts = useQuery({ queryKey: ["concepts", "patient", patientId], queryFn: () => conceptsApi.listPatientConcepts<Concept[]>(patientId) });
  const mentions = useQuery({
    queryKey: ["concepts", "mentions", patientId, open],
    queryFn: () => conceptsApi.getMentions<Mention[]>(patientId, open!, 50),
    enabled: open !== null,
  });
  return (
    <Card className="tv-patient-notes__concepts" data-testid="concept-panel">
      <h3 className="tv-card__title">{t("patients.detail.notes.concepts_title")}</h3>
      <ul>
        {(concepts.data ?? []).map((c) => (
          <li key={c.id}>
            <button type="button" onClick={() => setOpen(c.id === open ? null : c.id)}>{c.label ?? c.name}</button>
            {open === c.id && (
              <ul>{(mentions.data ?? []).map((m) => <li key={m.id}>{m.excerpt ?? MISSING}</li>)}</ul>
            )}
          </li>
        ))}
      </ul>
    </Card>
  );
}

function BillingTab({ patient, summary }: { patient: PagePatient; summary: ReturnType<typeof useQuery<BillingSummary>> }) {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const sessions = useQuery({
    queryKey: queryKeys.sessions.list({}, "date", "desc", 1, null, patient.id),
    queryFn: () => sessionsApi.list<SessionListResult>(sessionListQuery(patient.id, 1, 200)),
  });
  const settings = useQuery({ queryKey: queryKeys.settings.invoice(), queryFn: () => settingsApi.getInvoiceSettings<InvoiceSettings>() });
  const undeposited = useQuery({
    queryKey: queryKeys.patientPortal.undeposited(String(patient.id)),
    queryFn: () => portalApi.listUndepositedSessions<number[]>(patient.id),
  });
  const [sendOpen, setSendOpen] = useState(false);
  const [depositing, setDepositing] = useState<SessionListItem | null>(null);
  const [bulkOpen, setBulkOpen] = useState(false);
  const listed = sessions.data?.items ?? [];
  const unsent = listed.filter((s) => s.invoice_number && s.email_status !== "sent");
  const toDeposit = undeposited.data ?? [];

  const refresh = () => {
    void queryClient.invalidateQueries({ queryKey: queryKeys.sessions.all });
    void queryClient.invalidateQueries({ queryKey: queryKeys.patients.all });
    void queryClient.invalidateQueries({ queryKey: ["patient", String(patient.id)] });
    void queryClient.invalidateQueries({ queryKey: queryKeys.patientPortal.all });
  };
  const bill = useMutation({
    mutationFn: async (ids: number[] | "all") => {
      const sessionIds = ids === "all" ? await collectPendingSessionIds(patient.id) : ids;
      if (sessionIds.length === 0) return;
      await invoicesApi.generate(sessionIds);
      if (sessionIds.length === 1 && settings.data?.open_invoice_after_generate !== false) await invoicesApi.openFile(sessionIds[0]);
    },
    onSuccess: refresh,
    onError: (error) => toast.error(failureText(error, t("patients.detail.billing.error_generate"))),
  });
  const sendUnsent = useMutation({
    mutationFn: async () => {
      for (const s of unsent) await invoicesApi.sendEmail(s.session_id);
    },
    onSuccess: () => {
      setSendOpen(false);
      refresh();
    },
    onError: () => toast.error(t("sessions.actions.send_email_error")),
  });
  const bulkDeposit = useMutation({
    mutationFn: () => portalApi.uploadInvoicesBulk(toDeposit),
    onSuccess: () => {
      setBulkOpen(false);
      refresh();
    },
    onError: (error) => toast.error(failureText(error, t("patients.detail.billing.error_deposit"))),
  });
  const deposit = useMutation({
    mutationFn: (s: SessionListItem) =>
      portalApi.uploadInvoice({
        patientId: patient.id,
        pdfPath: s.invoice_file_path ?? "",
        invoiceRef: s.invoice_number ?? "",
        amountMinor: s.billed_amount_minor ?? s.tariff_amount_minor ?? 0,
        currency: s.currency || "EUR",
        sessionDate: s.date_start.split("T")[0],
      }),
    onSuccess: () => {
      setDepositing(null);
      refresh();
    },
    onError: (error) => toast.error(failureText(error, t("patients.detail.billing.error_deposit"))),
  });
  const openInvoice = (id: number) => invoicesApi.openFile(id).catch((e) => toast.error(failureText(e, t("patients.detail.billing.error_open"))));
  const busy = bill.isPending;
  const money = (value: number | undefined) => formatMoney(value ?? 0, "EUR");
  const s = summary.data;

  return (
    <div className="tv-patient-billing">
      {summary.isError ? (
        <div role="alert">
          <p>{t("patients.detail.billing.error")}</p>
          <Button variant="outline" onClick={() => void summary.refetch()}>{t("common.retry")}</Button>
        </div>
      ) : (
        <div className="tv-patient-billing__kpis" data-testid="billing-kpis">
          {[
            ["invoiced", s ? money((s.revenue_total ?? 0) + (s.unpaid_amount ?? 0)) : null, false],
            ["collected", s ? money(s.revenue_total) : null, false],
            ["pending", s ? money(s.unpaid_amount) : null, (s?.unpaid_amount ?? 0) > 0],
            ["to_bill", s ? String(s.sessions_to_bill ?? 0) : null, (s?.sessions_to_bill ?? 0) > 0],
          ].map(([key, value, warn]) => (
            <Card key={String(key)} className={warn ? "tv-kpi tv-kpi--warning" : "tv-kpi"} data-testid={`kpi-${key}`}>
              <span className="tv-muted">{t(`patients.detail.billing.kpi.${key}`)}</span>
              {value === null ? <Skeleton className="tv-kpi__placeholder" /> : <strong>{value}</strong>}
            </Card>
          ))}
        </div>
      )}
      <div className="tv-patient-billing__header">
        <h3>{t("patients.detail.billing.invoices_title", { name: firstName(patient) })}</h3>
        <Button disabled={busy || (!listed.some(isPending) && !((s?.sessions_to_bill ?? 0) > 0))} onClick={() => bill.mutate("all")}>{t("patients.detail.billing.header.bill_all")}</Button>
        <Button variant="outline" disabled={unsent.length === 0} title={unsent.length === 0 ? t("billing.send.empty_title") : undefined} onClick={() => setSendOpen(true)}>
          {t("patients.detail.billing.header.send_unsent")}
        </Button>
        <Button
          variant="outline"
          disabled={undeposited.isPending || toDeposit.length === 0 || bulkDeposit.isPending}
          title={toDeposit.length === 0 ? t("billing.deposit.empty_title") : undefined}
          onClick={() => setBulkOpen(true)}
        >
          {t("patients.detail.billing.header.deposit_undeposited")}
        </Button>
      </div>
      {sessions.isPending ? (
        <div className="tv-patient-billing__cards">{[0, 1, 2, 3].map((i) => <Skeleton key={i} className="tv-card" />)}</div>
      ) : sessions.isError ? (
        <p role="alert">{t("sessions.list.error")}</p>
      ) : listed.length === 0 ? (
        <p className="tv-muted">{t("patients.detail.billing.empty")}</p>
      ) : (
        <div className="tv-patient-billing__cards">
          {listed.map((item) => (
            <InvoiceCard
              key={item.session_id}
              item={item}
              busy={busy}
              depositBusy={deposit.isPending}
              onBill={() => bill.mutate([item.session_id])}
              onOpen={() => void openInvoice(item.session_id)}
              onSend={() => invoicesApi.sendEmail(item.session_id).then(refresh, () => toast.error(t("sessions.actions.send_email_error")))}
              onDeposit={() => setDepositing(item)}
            />
          ))}
        </div>
      )}
      <ConfirmDialog
        open={sendOpen}
        title={t("patients.detail.billing.header.send_unsent")}
        description={t("patients.detail.billing.send_confirm", { count: unsent.length })}
        confirmLabel={t("patients.detail.billing.invoice.action.send")}
        cancelLabel={t("common.cancel")}
        onConfirm={() => sendUnsent.mutate()}
        onCancel={() => setSendOpen(false)}
      />
      <ConfirmDialog
        open={bulkOpen}
        title={t("patients.detail.billing.header.deposit_undeposited")}
        description={t("patients.detail.billing.deposit_confirm", { count: toDeposit.length })}
        confirmLabel={t("patients.detail.billing.invoice.action.send_to_portal")}
        cancelLabel={t("common.cancel")}
        confirming={bulkDeposit.isPending}
        onConfirm={() => bulkDeposit.mutate()}
        onCancel={() => setBulkOpen(false)}
      />
      <ConfirmDialog
        open={depositing !== null}
        title={t("patients.detail.billing.invoice.action.send_to_portal")}
        description={depositing?.invoice_number ?? ""}
        confirmLabel={t("patients.detail.billing.invoice.action.send_to_portal")}
        cancelLabel={t("common.cancel")}
        onConfirm={() => depositing && deposit.mutate(depositing)}
        onCancel={() => setDepositing(null)}
      />
    </div>
  );
}

function InvoiceCard({
  item, busy, depositBusy, onBill, onOpen, onSend, onDeposit,
}: { item: SessionListItem; busy: boolean; depositBusy: boolean; onBill: () => void; onOpen: () => void; onSend: () => void; onDeposit: () => void }) {
  const { t } = useTranslation();
  const currency = item.currency || "EUR";
  const status = item.billing_status === "paid" ? "paid" : item.billing_status === "invoiced" ? "invoiced" : "to_bill";
  const sent = item.email_status === "sent";
  const meta = useMemo(() => `${formatDate(item.date_start)} · ${formatTime(item.date_start)}`, [item.date_start]);
  return (
    <Card className="tv-invoice-card" data-testid={`invoice-card-${item.session_id}`}>
      <div className="tv-invoice-card__top">
        <strong>{item.invoice_number ?? t("patients.detail.billing.invoice.to_bill_number")}</strong>
        <Badge variant="outline">{t(`patients.detail.billing.invoice.status.${status}`)}</Badge>
      </div>
      <p>{item.tariff_amount_minor == null ? MISSING : formatMinorAmount(item.tariff_amount_minor, currency)}</p>
      <p className="tv-muted">{t("patients.detail.billing.invoice.session_meta", { date: meta })}</p>
      <p className="tv-muted">
        {sent
          ? `${t("patients.detail.billing.invoice.email_sent")}${item.email_sent_at ? ` · ${formatDate(item.email_sent_at)}` : ""}`
          : t("patients.detail.billing.invoice.email_not_sent")}
      </p>
      <div className="tv-invoice-card__actions">
        {isPending(item) ? (
          <Button size="sm" disabled={busy} onClick={onBill}>{t("patients.detail.billing.invoice.action.bill")}</Button>
        ) : (
          <>
            <Button size="sm" variant="outline" disabled={busy} onClick={onOpen}>{t("patients.detail.billing.invoice.action.open")}</Button>
            <Button size="sm" variant="outline" disabled={busy} onClick={onSend}>
              {t(sent ? "patients.detail.billing.invoice.action.resend" : "patients.detail.billing.invoice.action.send")}
            </Button>
            <Button size="sm" variant="outline" disabled={busy} onClick={onBill}>{t("patients.detail.billing.invoice.action.regenerate")}</Button>
            {item.invoice_file_path && (
              <>
                <Button size="sm" variant="outline" disabled={busy || depositBusy || currency !== "EUR"} onClick={onDeposit}>
                  {t("patients.detail.billing.invoice.action.send_to_portal")}
                </Button>
                {currency !== "EUR" && <span className="tv-muted">{t("patients.portal.deposit.non_eur_unavailable")}</span>}
              </>
            )}
          </>
        )}
      </div>
    </Card>
  );
}

function EmailDialog({ patient, onClose }: { patient: PagePatient; onClose: () => void }) {
  const { t } = useTranslation();
  const [subject, setSubject] = useState("");
  const [body, setBody] = useState("");
  const send = useMutation({
    mutationFn: () => patientsApi.sendEmail(patient.id, subject, body),
    onSuccess: () => {
      toast.success(t("patients.detail.email.sent"));
      onClose();
    },
    onError: (error) => toast.error(failureText(error, t("patients.detail.email.error"))),
  });
  return (
    <Modal
      open
      title={t("patients.detail.email.title", { name: displayName(patient) })}
      onClose={onClose}
      footer={
        <Button disabled={send.isPending || !subject.trim() || !body.trim()} onClick={() => send.mutate()}>
          {t("patients.detail.email.send")}
        </Button>
      }
    >
      <label>
        {t("patients.detail.email.subject")}
        <input value={subject} onChange={(e) => setSubject(e.target.value)} />
      </label>
      <label>
        {t("patients.detail.email.body")}
        <textarea value={body} onChange={(e) => setBody(e.target.value)} rows={8} />
      </label>
    </Modal>
  );
}
