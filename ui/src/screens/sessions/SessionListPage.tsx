import { useQuery } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { useEffect, useMemo, useRef, useState, type ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { ActionMenu } from "../../components/ActionMenu";
import { Button } from "../../components/Button";
import { Pagination, SkeletonRows } from "../../components/DataTable";
import { PlusIcon, SearchIcon } from "../../components/icons";
import { Alert, EmptyState, PageHeader } from "../../components/pageBlocks";
import { patientsApi, sessionsApi, settingsApi, tariffsApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import type { SessionListItem } from "../../ipc/records";
import type { SessionsSearch } from "../../shared/search";
import { useNavigationStore } from "../../stores/navigationStore";
import { sessionsTour, useTour } from "../../shared/tours";
import { displayName, readNameOrder } from "../../components/names";
import { useBillingFlow } from "../../shared/invoices/BillingFlow";
import { useResendGuard } from "../../shared/invoices/useResendGuard";
import { depositRequestFor } from "../../shared/portal/deposit";
import { usePortalDeposit } from "../../shared/portal/usePortalDeposit";
import { useEmailAssistant } from "../../shared/email/EmailAssistant";
import { smtpConfigured } from "../../shared/email/plan";
import { hasSelection } from "../../shared/sessions/bulk";
import type { SessionImportsProps } from "../../shared/sessions/importDialogs";
import { SessionBulkBar } from "./SessionBulkBar";
import { SessionFormDialog } from "../../shared/sessions/SessionFormDialog";
import { SessionListToolbar } from "./SessionListToolbar";
import type { SessionRowActions } from "./SessionRowMenu";
import { SessionTable } from "./SessionTable";
import { useSessionBulkActions, useSessionSelection } from "./useSessionBulkActions";
import { PAGE_SIZE, useSessionListState } from "./useSessionListState";
import { useSessionForm } from "../../shared/sessions/useSessionForm";
import "../../shared/sessions/sessions.css";

const NARROW_QUERY = "(max-width: 767px)";

export interface SessionListPageProps {
  // The route the list writes its state back to.
  path: "/sessions" | "/billing-tracking";
  search: SessionsSearch;
  titleKey?: string;
  subtitleKey?: string;
  hideAddImport?: boolean;
  fixedBillingStatus?: string;
  // The import dialogs, given by the route; shown unless `hideAddImport`.
  imports?: ComponentType<SessionImportsProps>;
}

function useNarrow(): boolean {
  const [narrow, setNarrow] = useState(() => typeof window.matchMedia === "function" && window.matchMedia(NARROW_QUERY).matches);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(NARROW_QUERY);
    const onChange = () => setNarrow(query.matches);
    query.addEventListener?.("change", onChange);
    return () => query.removeEventListener?.("change", onChange);
  }, []);
  return narrow;
}

// The session list: its state in the address, the filters, the bulk bar, the table, the pager, and
// the dialogs and flows its rows start.
export function SessionListPage({ path, search, titleKey = "sessions.title", subtitleKey, hideAddImport = false, fixedBillingStatus, imports: ImportDialogs }: SessionListPageProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const narrow = useNarrow();
  const state = useSessionListState({ path, search, fixedBillingStatus });
  const { filters, sortBy, sortOrder, page, query } = state;

  const list = useQuery({
    queryKey: [...queryKeys.sessions.list(filters, sortBy, sortOrder, page, fixedBillingStatus ?? null, null), PAGE_SIZE],
    queryFn: () => sessionsApi.list({ page, pageSize: PAGE_SIZE, ...query }),
  });
  const patients = useQuery({ queryKey: queryKeys.patients.list(""), queryFn: () => patientsApi.getAll() });
  const tariffs = useQuery({ queryKey: queryKeys.tariffs.all, queryFn: () => tariffsApi.list() });
  const methods = useQuery({ queryKey: queryKeys.settings.paymentMethods, queryFn: () => settingsApi.getPaymentMethods() });
  const tariffList = useMemo(() => (Array.isArray(tariffs.data) ? tariffs.data : []), [tariffs.data]);
  const patientList = useMemo(() => (Array.isArray(patients.data) ? patients.data : []), [patients.data]);
  const rows = list.data?.items ?? [];
  const total = list.data?.total ?? 0;
  const pages = Math.max(1, Math.ceil(total / PAGE_SIZE));

  const selection = useSessionSelection(total);
  // Billing: the prompt, the run and the recap of the invoice module.
  const billing = useBillingFlow({ onDone: () => selection.clear() });
  const portal = usePortalDeposit();
  // E-mail: the send assistant; a send that could only fail opens its dialog instead.
  const email = useEmailAssistant();
  const invoiceSettings = useQuery({ queryKey: queryKeys.settings.invoice(), queryFn: () => settingsApi.getInvoiceSettings() });
  const smtpReady = invoiceSettings.data ? smtpConfigured(invoiceSettings.data) : undefined;
  const bulk = useSessionBulkActions({ selection, query, rows, tariffs: tariffList, patients: patientList, billing, portal, email, smtpReady });
  const form = useSessionForm({ patients: patientList, tariffs: tariffs.data ? tariffList : undefined });
  const { handleAdd, handleEdit } = form;

  // The tour waits for the booking dialog to close: it would cover the form being filled.
  useTour("sessions", sessionsTour(narrow), rows.length > 0 && !form.dialogOpen);

  // Whether each import dialog is open; the import command itself reloads the lists it changed.
  const [importOpen, setImportOpen] = useState(false);
  const [txImportOpen, setTxImportOpen] = useState(false);
  useEffect(() => {
    if (hideAddImport) return;
    const onImport = () => setImportOpen(true);
    window.addEventListener("sessions://import", onImport);
    return () => window.removeEventListener("sessions://import", onImport);
  }, [hideAddImport]);

  // Arrival: a session handed over for editing, else the address's action, once.
  const arrived = useRef(false);
  useEffect(() => {
    if (arrived.current) return;
    arrived.current = true;
    const nav = useNavigationStore.getState();
    if (nav.sessionEditTarget !== null) {
      const id = nav.sessionEditTarget;
      nav.setSessionEditTarget(null);
      void handleEdit(id);
    } else if (search.action === "create") {
      handleAdd(search.patientId);
    } else if (search.action === "import" && !hideAddImport) {
      setImportOpen(true);
    }
  }, [handleAdd, handleEdit, hideAddImport, search.action, search.patientId]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.key.toLowerCase() !== "n" || !(event.ctrlKey || event.metaKey)) return;
      const target = event.target as HTMLElement | null;
      if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable)) return;
      event.preventDefault();
      handleAdd();
    };
    const onCreate = () => handleAdd();
    window.addEventListener("keydown", onKey);
    window.addEventListener("sessions://create", onCreate);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("sessions://create", onCreate);
    };
  }, [handleAdd]);

  const order = readNameOrder();
  const nameOf = (row: SessionListItem) => {
    const p = patientList.find((x) => x.id === row.patient_id);
    return p ? displayName(p, order) || row.patient_display_name : row.patient_display_name;
  };
  const withEmail = (row: SessionListItem) => {
    const patient = patientList.find((p) => p.id === row.patient_id);
    return { ...row, patient_email: patient ? (patient.email ?? null) : undefined };
  };
  const resend = useResendGuard();
  const rowActions: SessionRowActions = {
    open: (id) => void navigate({ to: "/sessions/$id", params: { id: String(id) }, search: state.carried() }),
    bill: (row) => billing.start({ rows: [withEmail(row)] }),
    email: (row) => {
      const patient = patientList.find((p) => p.id === row.patient_id);
      const noAddress = patient !== undefined && !(patient.email ?? "").trim();
      resend.guard([row], () =>
        void email.open({
          sessionIds: [row.session_id],
          sendMode: "per_invoice",
          actionId: row.session_id,
          smtpConfigured: smtpReady,
          missingAddressFor: noAddress ? row.session_id : undefined,
        }),
      );
    },
    emailOpening: email.opening,
    deposit: (row) => void portal.requestDeposit(depositRequestFor(row)),
    edit: (id) => void handleEdit(id),
    remove: (id) => form.openConfirmDelete(id),
  };

  return (
    <section className="tv-page tv-session-list" data-testid={path === "/sessions" ? "page-sessions" : "page-billing-tracking"}>
      {billing.element}
      {portal.element}
      {email.element}
      {resend.element}
      <PageHeader
        title={t(titleKey)}
        description={subtitleKey ? t(subtitleKey) : undefined}
        actions={
          <>
            <Button variant="outline" onClick={() => state.setShowFilters((v) => !v)} aria-expanded={state.showFilters}>
              {t(state.showFilters ? "common.hide_filters" : "common.show_filters")}
            </Button>
            {!hideAddImport && (
              <>
                <ActionMenu
                  label={t("import.selector.title")}
                  text
                  triggerAttributes={{ "data-tour-id": "tour-sessions-import", "data-testid": "sessions-import" }}
                  items={[
                    { label: t("import.title"), onSelect: () => setImportOpen(true) },
                    { label: t("import.tx.title"), onSelect: () => setTxImportOpen(true) },
                  ]}
                />
                <Button data-tour-id="tour-sessions-create" data-testid="sessions-add" onClick={() => handleAdd()}>
                  <PlusIcon aria-hidden="true" size={18} />
                  {t("sessions.add")}
                </Button>
              </>
            )}
          </>
        }
      />
      <SessionListToolbar list={state} />
      {list.isPending ? (
        <SkeletonRows rows={5} testId="session-list-loading" />
      ) : list.isError ? (
        <Alert tone="error">{t("sessions.list.error")}</Alert>
      ) : rows.length === 0 ? (
        <EmptyState icon={<SearchIcon size={22} />} title={t("sessions.list.empty")} />
      ) : (
        <>
          {hasSelection(selection.selection) && (
            <SessionBulkBar
              selection={selection.selection}
              total={total}
              rows={rows}
              tariffs={tariffList}
              busy={bulk.busy}
              onSelectAllFiltered={selection.selectAllFiltered}
              onClear={selection.clear}
              onAction={(action) => void bulk.run(action)}
              onSendEmail={bulk.sendEmail}
            />
          )}
          <SessionTable
            rows={rows}
            tariffs={tariffList}
            nameOf={nameOf}
            selection={selection.selection}
            onSelectionChange={selection.setSelection}
            sortBy={sortBy}
            sortOrder={sortOrder}
            onSort={state.sortOn}
            actions={rowActions}
          />
        </>
      )}
      {pages > 1 && (
        <Pagination
          range={t("sessions.list.range", { from: (page - 1) * PAGE_SIZE + 1, to: Math.min(page * PAGE_SIZE, total), total })}
          page={`${page} / ${pages}`}
          canPrev={page > 1}
          canNext={page < pages}
          onPrev={() => state.setPage(Math.max(1, page - 1))}
          onNext={() => state.setPage(Math.min(pages, page + 1))}
        />
      )}
      <SessionFormDialog state={form} paymentMethods={Array.isArray(methods.data) ? methods.data : []} />
      {!hideAddImport && ImportDialogs && (
        <ImportDialogs
          appointmentsOpen={importOpen}
          onAppointmentsOpenChange={setImportOpen}
          transactionsOpen={txImportOpen}
          onTransactionsOpenChange={setTxImportOpen}
          onManualEntry={() => handleAdd()}
          tariffs={tariffList}
        />
      )}
    </section>
  );
}
