import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useNavigate } from "@tanstack/react-router";
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ActionMenu } from "../../components/ActionMenu";
import { Button } from "../../components/Button";
import { Pagination, SkeletonRows, SortableHeader, Table } from "../../components/DataTable";
import { DateField } from "../../components/DateField";
import { formatDateTime, formatMinorAmount, MISSING } from "../../components/format";
import { EditIcon, FileTextIcon, MapPinIcon, PlusIcon, ReceiptIcon, SearchIcon, SendIcon, TrashIcon, VideoIcon } from "../../components/icons";
import { limits } from "../../components/limits";
import { Alert, EmptyState, FilterChip, PageHeader, StatusPill } from "../../components/presentational";
import { toast } from "../../components/toast";
import { invoicesApi, patientsApi, sessionsApi, settingsApi, tariffsApi, type SessionListFilters } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import type { SessionListItem, TariffItem } from "../../ipc/records";
import type { SessionListSearch, SessionsSearch } from "../../routes/search";
import { useNavigationStore } from "../../stores/navigationStore";
import { sessionsTour, useTour } from "../onboarding/tours";
import { displayName, readNameOrder } from "../patients/list/names";
import { captureEvent } from "../../analytics/productAnalytics";
import { emptySelection, isSelected, resolveIds, selectedCount, tariffForStatus, toggle, togglePage, type Selection } from "./bulk";
import { eligibleTariffs, isBilled, STATUS_TONE } from "./model";
import { useBillingFlow } from "../invoices/BillingFlow";
import { canDeposit, depositRequestFor, isEuro } from "../portal/deposit";
import { usePortalDeposit } from "../portal/usePortalDeposit";
import { useEmailAssistant } from "../email/EmailAssistant";
import { hasInvoice, smtpConfigured } from "../email/plan";
import { SessionBulkBar, type BulkAction } from "./SessionBulkBar";
import { SessionFormDialog } from "./SessionFormDialog";
import { DoctolibImportDialog } from "../imports/DoctolibImportDialog";
import { TransactionImportDialog } from "../imports/TransactionImportDialog";
import { tariffOptionLabel } from "./SessionFormFields";
import { useSessionForm } from "./useSessionForm";
import "./sessions.css";

export const PAGE_SIZE = 10;
export const SEARCH_DELAY_MS = 250;
const NARROW_QUERY = "(max-width: 767px)";

type FilterKey = "modality" | "status" | "paymentStatus" | "billingStatus" | "emailStatus" | "dateFrom" | "dateTo" | "search" | "hasMutuelle" | "hasRemainingMutuelleSlots";
const FILTER_KEYS: FilterKey[] = ["modality", "status", "paymentStatus", "billingStatus", "emailStatus", "dateFrom", "dateTo", "search", "hasMutuelle", "hasRemainingMutuelleSlots"];
const ADVANCED: FilterKey[] = ["paymentStatus", "status", "billingStatus", "emailStatus", "dateFrom", "dateTo", "search", "hasMutuelle", "hasRemainingMutuelleSlots"];
type Filters = Record<FilterKey, string>;

export interface SessionListPageProps {
  // The route the list writes its state back to.
  path: "/sessions" | "/billing-tracking";
  search: SessionsSearch;
  titleKey?: string;
  subtitleKey?: string;
  hideAddImport?: boolean;
  fixedBillingStatus?: string;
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

// The tariffs a row's select offers: the compatible active ones, its own first when it is not among them.
export function rowTariffOptions(row: Pick<SessionListItem, "status" | "tariff_id">, tariffs: readonly TariffItem[]): TariffItem[] {
  const options = eligibleTariffs(tariffs, row.status);
  const own = row.tariff_id === null ? undefined : tariffs.find((t) => t.id === row.tariff_id);
  return own && !options.some((t) => t.id === own.id) ? [own, ...options] : options;
}

export function rowInput(row: SessionListItem, change: Partial<{ modality: string; tariff_id: number | null }>) {
  return {
    id: row.session_id,
    patient_id: row.patient_id,
    date_start: row.date_start,
    duration_min: row.duration_min,
    modality: row.modality,
    motive: row.motive,
    status: row.status,
    payment_status: row.payment_status,
    tariff_id: row.tariff_id,
    payment_method: row.payment_method,
    ...change,
  };
}

export function SessionListPage({ path, search, titleKey = "sessions.title", subtitleKey, hideAddImport = false, fixedBillingStatus }: SessionListPageProps) {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const narrow = useNarrow();
  const [filters, setFilters] = useState<Filters>(() => {
    const out = {} as Filters;
    for (const key of FILTER_KEYS) out[key] = String(search[key] ?? "");
    if (fixedBillingStatus) out.billingStatus = fixedBillingStatus;
    return out;
  });
  const [searchText, setSearchText] = useState(filters.search);
  const [sortBy, setSortBy] = useState(search.sortBy);
  const [sortOrder, setSortOrder] = useState(search.sortOrder);
  const [page, setPage] = useState(search.page);
  const [showFilters, setShowFilters] = useState(() => ADVANCED.some((k) => filters[k] !== "" && !(k === "billingStatus" && fixedBillingStatus)));
  const [toggling, setToggling] = useState<Set<number>>(() => new Set());
  const [selection, setSelection] = useState<Selection>(emptySelection);
  const [bulkBusy, setBulkBusy] = useState(false);

  useEffect(() => {
    const timer = window.setTimeout(() => {
      const next = searchText.trim();
      setFilters((f) => (f.search === next ? f : { ...f, search: next }));
    }, SEARCH_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [searchText]);

  // The address keeps the list's state, so a reload or a back navigation restores it.
  useEffect(() => {
    const next: SessionListSearch = { ...(filters as unknown as SessionListSearch), sortBy, sortOrder, page };
    if (fixedBillingStatus) next.billingStatus = search.billingStatus;
    void navigate({ to: path, search: next, replace: true });
    // Only the list's own state drives this write.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [filters, sortBy, sortOrder, page]);

  const listFilters: SessionListFilters = filters;
  const list = useQuery({
    queryKey: [...queryKeys.sessions.list(filters, sortBy, sortOrder, page, fixedBillingStatus ?? null, null), PAGE_SIZE],
    queryFn: () => sessionsApi.list({ page, pageSize: PAGE_SIZE, sortBy, sortOrder, filters: listFilters, fixedBillingStatus: fixedBillingStatus ?? null }),
  });
  const patients = useQuery({ queryKey: queryKeys.patients.list(""), queryFn: () => patientsApi.getAll() });
  const tariffs = useQuery({ queryKey: queryKeys.tariffs.all, queryFn: () => tariffsApi.list() });
  const methods = useQuery({ queryKey: queryKeys.settings.paymentMethods, queryFn: () => settingsApi.getPaymentMethods() });
  const tariffList = useMemo(() => (Array.isArray(tariffs.data) ? tariffs.data : []), [tariffs.data]);
  const patientList = useMemo(() => (Array.isArray(patients.data) ? patients.data : []), [patients.data]);
  // Billing: the prompt, the run and the recap of the invoice module.
  const billing = useBillingFlow({ onDone: () => clearSelection() });
  const portal = usePortalDeposit();
  // E-mail: the send assistant; a send that could only fail opens its dialog instead.
  const email = useEmailAssistant();
  const invoiceSettings = useQuery({ queryKey: queryKeys.settings.invoice(), queryFn: () => settingsApi.getInvoiceSettings() });
  const smtpReady = invoiceSettings.data ? smtpConfigured(invoiceSettings.data) : undefined;
  const emailRow = (row: SessionListItem) => {
    const patient = patientList.find((p) => p.id === row.patient_id);
    const noAddress = patient !== undefined && !(patient.email ?? "").trim();
    void email.open({
      sessionIds: [row.session_id],
      sendMode: "per_invoice",
      actionId: row.session_id,
      smtpConfigured: smtpReady,
      missingAddressFor: noAddress ? row.session_id : undefined,
    });
  };
  const billRow = (row: SessionListItem) => {
    const patient = patientList.find((p) => p.id === row.patient_id);
    billing.start({ rows: [{ ...row, patient_email: patient ? (patient.email ?? null) : undefined }] });
  };
  const form = useSessionForm({ patients: patientList, tariffs: tariffs.data ? tariffList : undefined });
  const { handleAdd, handleEdit } = form;

  const rows = list.data?.items ?? [];
  const total = list.data?.total ?? 0;
  const pages = Math.max(1, Math.ceil(total / PAGE_SIZE));
  // The tour waits for the booking dialog to close: it would cover the form being filled.
  useTour("sessions", sessionsTour(narrow), rows.length > 0 && !form.dialogOpen);

  // The two import dialogs; a finished import reloads the lists it changed.
  const [importOpen, setImportOpen] = useState(false);
  const [txImportOpen, setTxImportOpen] = useState(false);
  const reloadAfterImport = () => {
    void queryClient.invalidateQueries({ queryKey: queryKeys.sessions.all });
    void queryClient.invalidateQueries({ queryKey: queryKeys.patients.all });
    void queryClient.invalidateQueries({ queryKey: queryKeys.activity.all });
  };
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
    const onDelivery = () => void queryClient.invalidateQueries({ queryKey: queryKeys.sessions.all });
    window.addEventListener("keydown", onKey);
    window.addEventListener("sessions://create", onCreate);
    window.addEventListener("sessions:email-delivery-updated", onDelivery);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("sessions://create", onCreate);
      window.removeEventListener("sessions:email-delivery-updated", onDelivery);
    };
  }, [handleAdd, queryClient]);

  const order = readNameOrder();
  const nameOf = (row: SessionListItem) => {
    const p = patientList.find((x) => x.id === row.patient_id);
    return p ? displayName(p, order) || row.patient_display_name : row.patient_display_name;
  };
  const refresh = () => void queryClient.invalidateQueries({ queryKey: queryKeys.sessions.all });
  const setFilter = (key: FilterKey, value: string) => {
    setFilters((f) => ({ ...f, [key]: value }));
    setPage(1);
  };
  const resetFilters = () => {
    const cleared = {} as Filters;
    for (const key of FILTER_KEYS) cleared[key] = "";
    if (fixedBillingStatus) cleared.billingStatus = fixedBillingStatus;
    setFilters(cleared);
    setSearchText("");
    setPage(1);
  };
  const sortOn = (column: "date" | "patient") => {
    if (sortBy === column) setSortOrder((o) => (o === "asc" ? "desc" : "asc"));
    else {
      setSortBy(column);
      setSortOrder(column === "date" ? "desc" : "asc");
    }
    setPage(1);
  };
  const openDetail = (id: number) => {
    const carried: SessionListSearch = { ...(filters as unknown as SessionListSearch), sortBy, sortOrder, page };
    void navigate({ to: "/sessions/$id", params: { id: String(id) }, search: carried });
  };

  const changePayment = async (row: SessionListItem, value: string) => {
    if (value === "paid" && row.tariff_id === null) {
      toast.error(t("sessions.form.validation.paid_requires_tariff"));
      return;
    }
    try {
      await sessionsApi.updatePaymentStatus([row.session_id], value);
      refresh();
    } catch {
      toast.error(t("sessions.payment.update_error"));
    }
  };
  const toggleModality = async (row: SessionListItem) => {
    const previous = row.modality;
    const next = previous === "remote" ? "in_person" : "remote";
    setToggling((s) => new Set(s).add(row.session_id));
    try {
      await sessionsApi.update(rowInput(row, { modality: next }));
      refresh();
      toast.success(t("sessions.modality.toggle_success"), {
        action: {
          label: t("common.undo"),
          onClick: () =>
            void sessionsApi.update(rowInput(row, { modality: previous })).then(
              () => {
                refresh();
                toast.success(t("sessions.modality.reverted"));
              },
              () => toast.error(t("sessions.modality.update_error")),
            ),
        },
      });
    } catch {
      toast.error(t("sessions.modality.update_error"));
    } finally {
      setToggling((s) => {
        const out = new Set(s);
        out.delete(row.session_id);
        return out;
      });
    }
  };
  const changeTariff = async (row: SessionListItem, value: string) => {
    if (value === "" && row.payment_status === "paid") {
      toast.error(t("sessions.form.validation.paid_requires_tariff"));
      return;
    }
    try {
      await sessionsApi.update(rowInput(row, { tariff_id: value === "" ? null : Number(value) }));
      refresh();
    } catch {
      toast.error(t("sessions.tariff.update_error"));
    }
  };
  const editRow = (row: SessionListItem) => {
    if (isBilled(row)) toast.error(t("sessions.actions.edit_invoiced_locked"));
    else void handleEdit(row.session_id);
  };

  const reportScope = (next: Selection) =>
    captureEvent("sessions_selection_scope_changed", {
      area: "sessions_list",
      scope: next.scope,
      selectedCount: selectedCount(next, total),
      excludedCount: next.excluded.size,
    });
  const clearSelection = () => {
    const next = emptySelection();
    setSelection(next);
    reportScope(next);
  };
  const selectAllFiltered = () => {
    const next: Selection = { scope: "all_filtered", selected: new Set(), excluded: new Set() };
    setSelection(next);
    reportScope(next);
  };
  const readIds = () => sessionsApi.listIds({ sortBy, sortOrder, filters: listFilters, fixedBillingStatus: fixedBillingStatus ?? null });
  const readPage = (p: number, pageSize: number) =>
    sessionsApi.list({ page: p, pageSize, sortBy, sortOrder, filters: listFilters, fixedBillingStatus: fixedBillingStatus ?? null });
  // The selected rows (or every filtered row but the excluded ones), read page by page.
  const billSelection = async () => {
    const picked: SessionListItem[] = [];
    let seen = 0;
    for (let p = 1; ; p++) {
      const result = await readPage(p, 100);
      for (const item of result.items) {
        const chosen = selection.scope === "explicit" ? selection.selected.has(item.session_id) : !selection.excluded.has(item.session_id);
        if (chosen) picked.push(item);
      }
      seen += result.items.length;
      if (result.items.length === 0 || seen >= result.total) break;
    }
    const filtered = selection.scope !== "explicit";
    billing.start({
      rows: picked.map((row) => {
        const patient = patientList.find((p) => p.id === row.patient_id);
        return { ...row, patient_email: patient ? (patient.email ?? null) : undefined };
      }),
      scope: t(filtered ? "sessions.billing_prompt.scope_filtered" : "sessions.billing_prompt.scope_manual"),
      excludedCount: filtered ? selection.excluded.size : undefined,
    });
  };
  const runBulk = async (action: BulkAction) => {
    if (action.kind === "bill") {
      await billSelection().catch(() => toast.error(t("sessions.actions.bill_error")));
      return;
    }
    if (action.kind === "status") {
      const picked = rows.filter((r) => selection.scope === "explicit" && selection.selected.has(r.session_id));
      if (picked.length === 0) return;
      setBulkBusy(true);
      const results = await Promise.allSettled(
        picked.map((r) =>
          sessionsApi.update({
            ...rowInput(r, {}),
            status: action.value,
            tariff_id: tariffForStatus(r, action.value, tariffList, patientList.find((p) => p.id === r.patient_id)),
          }),
        ),
      );
      setBulkBusy(false);
      refresh();
      clearSelection();
      const failed = results.filter((r) => r.status === "rejected").length;
      if (failed > 0) toast.warning(t("sessions.bulk.status.partial", { count: failed }));
      else toast.success(t("sessions.bulk.status.success", { count: picked.length }));
      return;
    }
    let ids: number[];
    try {
      ids = await resolveIds(selection, readIds);
    } catch {
      return;
    }
    if (ids.length === 0) return;
    if (action.kind === "deposit") {
      await portal.requestBulkDeposit(ids);
      return;
    }
    setBulkBusy(true);
    try {
      if (action.kind === "payment") {
        await sessionsApi.updatePaymentStatus(ids, action.value);
        toast.success(t("sessions.bulk.payment.success", { count: ids.length }));
      } else {
        const [call, prefix] =
          action.kind === "tariff"
            ? [() => sessionsApi.bulkUpdateTariff(ids, action.tariffId), "sessions.bulk.tariff"]
            : action.kind === "modality"
              ? [() => sessionsApi.bulkUpdateModality(ids, action.value), "sessions.bulk.modality"]
              : [() => sessionsApi.bulkResetBilling(ids), "sessions.bulk.reset_billing"];
        const result = await call();
        if (result.skipped > 0) toast.warning(t(`${prefix}.partial`, { updated: result.updated, skipped: result.skipped }));
        else toast.success(t(`${prefix}.success`, { count: result.updated }));
      }
      refresh();
      if (action.kind === "reset") {
        void queryClient.invalidateQueries({ queryKey: queryKeys.patients.all });
        void queryClient.invalidateQueries({ queryKey: queryKeys.activity.all });
      }
      clearSelection();
    } catch {
      const failure = { payment: "sessions.payment.update_error", tariff: "sessions.tariff.update_error", modality: "sessions.modality.update_error", reset: "sessions.actions.reset_billing_error" }[action.kind];
      toast.error(t(failure));
    } finally {
      setBulkBusy(false);
    }
  };

  const sortHeader = (column: "date" | "patient", label: string) => (
    <SortableHeader
      label={label}
      state={sortBy === column ? (sortOrder === "asc" ? "ascending" : "descending") : "none"}
      actionLabel={label}
      onSort={() => sortOn(column)}
    />
  );

  const cells = (row: SessionListItem) => {
    const billed = isBilled(row);
    const options = rowTariffOptions(row, tariffList);
    const noneCompatible = options.length === 0 && row.tariff_id === null;
    const when = formatDateTime(row.date_start, i18n.language);
    const remote = row.modality === "remote";
    const ModalityIcon = remote ? VideoIcon : MapPinIcon;
    const modalityLabel = t(`sessions.modality.${row.modality === "remote" ? "remote" : "in_person"}`);
    return {
      when,
      check: (
        <input
          type="checkbox"
          aria-label={t("sessions.select_row", { date: when })}
          checked={isSelected(selection, row.session_id)}
          onChange={() => setSelection((sel) => toggle(sel, row.session_id))}
        />
      ),
      modality: (
        <button
          type="button"
          className="tv-button tv-button--ghost tv-button--size-icon"
          aria-label={t("sessions.modality.toggle", { modality: t(`sessions.modality.${remote ? "in_person" : "remote"}`) })}
          title={modalityLabel}
          disabled={billed || toggling.has(row.session_id)}
          onClick={() => void toggleModality(row)}
        >
          <ModalityIcon aria-hidden="true" size={16} />
        </button>
      ),
      status: (
        <StatusPill tone={STATUS_TONE[row.status] ?? "neutral"} size="sm">
          {t(`sessions.status.${row.status}`)}
        </StatusPill>
      ),
      payment: (
        <select
          className="tv-input tv-session-cell-select"
          aria-label={t("sessions.column.payment")}
          value={row.payment_status === "paid" ? "paid" : "unpaid"}
          onChange={(e) => void changePayment(row, e.target.value)}
        >
          <option value="paid">{t("sessions.payment.paid")}</option>
          <option value="unpaid">{t("sessions.payment.unpaid")}</option>
        </select>
      ),
      email:
        row.email_status === "sent" ? (
          <StatusPill tone="success" size="sm">
            {row.email_sent_at ? `${t("sessions.email_status.sent")} · ${formatDateTime(row.email_sent_at, i18n.language)}` : t("sessions.email_status.sent")}
          </StatusPill>
        ) : (
          <StatusPill tone="neutral" size="sm">
            {t("sessions.email_status.not_sent")}
          </StatusPill>
        ),
      tariff: (
        <select
          className="tv-input tv-session-cell-select"
          aria-label={t("sessions.column.tariff")}
          value={row.tariff_id === null ? "" : String(row.tariff_id)}
          disabled={billed || noneCompatible}
          title={noneCompatible ? t("sessions.tariff.none_compatible_title") : undefined}
          onChange={(e) => void changeTariff(row, e.target.value)}
        >
          {row.tariff_id === null && row.payment_status !== "paid" && <option value="">{MISSING}</option>}
          {options.map((tariff) => (
            <option key={tariff.id} value={String(tariff.id)}>
              {tariffOptionLabel(tariff, i18n.language)}
            </option>
          ))}
        </select>
      ),
      price: formatMinorAmount(row.tariff_amount_minor, row.currency, i18n.language),
      actions: (
        <>
          <Button variant="outline" size="sm" aria-label={t("sessions.actions.open_label", { date: when })} onClick={() => openDetail(row.session_id)}>
            {t("sessions.actions.open")}
          </Button>
          <span >
            <ActionMenu
              label={t("sessions.actions.more")}
              items={[
                {
                  label: t(billed ? "sessions.actions.regenerate_invoice" : "sessions.actions.bill"),
                  icon: ReceiptIcon,
                  onSelect: () => billRow(row),
                },
                {
                  label: t("sessions.actions.open_invoice"),
                  icon: FileTextIcon,
                  onSelect: () =>
                    billed
                      ? void invoicesApi.openFile(row.session_id).catch(() => toast.error(t("sessions.actions.open_invoice_error")))
                      : billRow(row),
                },
                ...(canDeposit(row)
                  ? [
                      {
                        label: t("sessions.actions.deposit_to_portal"),
                        icon: SendIcon,
                        disabled: !isEuro(row.currency),
                        note: isEuro(row.currency) ? undefined : t("patients.portal.deposit.non_eur_unavailable"),
                        onSelect: () => void portal.requestDeposit(depositRequestFor(row)),
                      },
                    ]
                  : []),
                ...(hasInvoice(row)
                  ? [
                      {
                        label: t(email.opening.has(row.session_id) ? "sessions.actions.sending_email" : "sessions.actions.send_email"),
                        icon: SendIcon,
                        disabled: email.opening.has(row.session_id),
                        onSelect: () => emailRow(row),
                      },
                    ]
                  : []),
                { label: t("sessions.actions.edit"), icon: EditIcon, disabled: billed, onSelect: () => editRow(row) },
                { label: t("sessions.actions.delete"), icon: TrashIcon, destructive: true, disabled: billed, onSelect: () => form.openConfirmDelete(row.session_id) },
              ]}
            />
          </span>
        </>
      ),
    };
  };

  const choice = (key: FilterKey, label: string, values: Array<[string, string]>, disabled = false) => (
    <label className="tv-field tv-session-filter">
      <span className="tv-field__label">{label}</span>
      <select className="tv-input" value={filters[key]} disabled={disabled} onChange={(e) => setFilter(key, e.target.value)}>
        <option value="">{t("sessions.filter.all")}</option>
        {values.map(([value, text]) => (
          <option key={value} value={value}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );

  return (
    <section className="tv-page tv-session-list" data-testid={path === "/sessions" ? "page-sessions" : "page-billing-tracking"}>
      {billing.element}
      {portal.element}
      {email.element}
      <PageHeader
        title={t(titleKey)}
        description={subtitleKey ? t(subtitleKey) : undefined}
        actions={
          <>
            <Button variant="outline" onClick={() => setShowFilters((v) => !v)} aria-expanded={showFilters}>
              {t(showFilters ? "common.hide_filters" : "common.show_filters")}
            </Button>
            {!hideAddImport && (
              <>
                <Button variant="outline" data-tour-id="tour-sessions-import" data-testid="sessions-import" onClick={() => setImportOpen(true)}>
                  {t("import.selector.title")}
                </Button>
                <Button data-tour-id="tour-sessions-create" data-testid="sessions-add" onClick={() => handleAdd()}>
                  <PlusIcon aria-hidden="true" size={18} />
                  {t("sessions.add")}
                </Button>
              </>
            )}
          </>
        }
      />
      <div className="tv-session-filters" data-tour-id="tour-sessions-filters">
        <div className="tv-toolbar">
          <label className="tv-search">
            <SearchIcon aria-hidden="true" size={18} className="tv-search__icon" />
            <input
              type="search"
              className="tv-input tv-search__input"
              aria-label={t("patients.list.search_placeholder")}
              placeholder={t("patients.list.search_placeholder")}
              maxLength={limits.searchQuery}
              value={searchText}
              onChange={(e) => {
                setSearchText(e.target.value);
                setPage(1);
              }}
            />
          </label>
          <div className="tv-chips">
            <span title={t("sessions.help.remaining_mutuelle_slots")}>
              <FilterChip
                label={t("sessions.filters.remaining_mutuelle_slots")}
                selected={filters.hasRemainingMutuelleSlots === "yes"}
                onToggle={() => setFilter("hasRemainingMutuelleSlots", filters.hasRemainingMutuelleSlots === "yes" ? "" : "yes")}
              />
            </span>
          </div>
        </div>
        {showFilters && (
          <div className="tv-session-filters__panel" data-testid="session-filters">
            {choice("modality", t("sessions.filter.modality"), [["in_person", t("sessions.modality.in_person")], ["remote", t("sessions.modality.remote")]])}
            {choice("status", t("sessions.filter.status"), ["to_do", "completed", "cancelled", "no_show"].map((s) => [s, t(`sessions.status.${s}`)]))}
            {choice("paymentStatus", t("sessions.filter.payment"), [["paid", t("sessions.payment.paid")], ["unpaid", t("sessions.payment.unpaid")]])}
            {choice("billingStatus", t("sessions.filter.billing_status"), ["pending", "invoiced", "paid"].map((s) => [s, t(`sessions.billing_status.${s}`)]), Boolean(fixedBillingStatus))}
            {choice("emailStatus", t("sessions.filter.email_status"), [["sent", t("sessions.email_status.sent")], ["not_sent", t("sessions.email_status.not_sent")]])}
            {choice("hasMutuelle", t("sessions.filter.has_mutuelle"), [["yes", t("sessions.mutuelle.yes")], ["no", t("sessions.mutuelle.no")]])}
            <div className="tv-field tv-session-filter">
              <span className="tv-field__label" id="session-filter-from">{t("sessions.filter.date_from")}</span>
              <DateField aria-describedby="session-filter-from" value={filters.dateFrom} onChange={(v) => (v === "" || /^\d{4}-\d{2}-\d{2}$/.test(v)) && setFilter("dateFrom", v)} />
            </div>
            <div className="tv-field tv-session-filter">
              <span className="tv-field__label" id="session-filter-to">{t("sessions.filter.date_to")}</span>
              <DateField aria-describedby="session-filter-to" value={filters.dateTo} onChange={(v) => (v === "" || /^\d{4}-\d{2}-\d{2}$/.test(v)) && setFilter("dateTo", v)} />
            </div>
            <Button variant="ghost" onClick={resetFilters}>
              {t("db.state.reset_button")}
            </Button>
          </div>
        )}
      </div>
      {list.isPending ? (
        <SkeletonRows rows={5} testId="session-list-loading" />
      ) : list.isError ? (
        <Alert tone="error">{t("sessions.list.error")}</Alert>
      ) : rows.length === 0 ? (
        <EmptyState icon={<SearchIcon size={22} />} title={t("sessions.list.empty")} />
      ) : (
        <>
          <SessionBulkBar
            selection={selection}
            total={total}
            rows={rows}
            tariffs={tariffList}
            busy={bulkBusy}
            onSelectAllFiltered={selectAllFiltered}
            onClear={clearSelection}
            onAction={(action) => void runBulk(action)}
            onSendEmail={() => {
              // The bar offers the send only for a selection: ticked rows, or all filtered ones.
              const ticked = selection.scope === "explicit";
              if (ticked && selection.selected.size === 0) return;
              void email.open({
                ...(ticked ? { sessionIds: [...selection.selected] } : { resolveIds: () => resolveIds(selection, readIds) }),
                sendMode: "single_email_per_patient",
                scope: ticked ? "explicit" : "all_filtered",
                excludedCount: selection.scope === "all_filtered" ? selection.excluded.size : 0,
                smtpConfigured: smtpReady,
              });
            }}
          />
          <div className="tv-session-list__table">
            <Table>
              <thead>
                <tr>
                  <th className="tv-session-check">
                    <input
                      type="checkbox"
                      aria-label={t("sessions.select_page")}
                      checked={rows.length > 0 && rows.every((r) => isSelected(selection, r.session_id))}
                      onChange={() => setSelection((sel) => togglePage(sel, rows.map((r) => r.session_id)))}
                    />
                  </th>
                  {sortHeader("date", t("sessions.column.date"))}
                  {sortHeader("patient", t("sessions.column.patient"))}
                  <th>{t("sessions.column.status")}</th>
                  <th>{t("sessions.column.payment")}</th>
                  <th>{t("sessions.column.email")}</th>
                  <th>{t("sessions.column.tariff")}</th>
                  <th className="tv-num">{t("sessions.column.amount")}</th>
                  <th className="tv-table__actions">{t("sessions.column.actions")}</th>
                </tr>
              </thead>
              <tbody>
                {rows.map((row, index) => {
                  const c = cells(row);
                  return (
                    <tr
                      key={row.session_id}
                      data-testid="session-row"
                      data-tour-id={index === rows.length - 1 ? "tour-sessions-item-desktop" : undefined}
                      onDoubleClick={(event) => {
                        if ((event.target as HTMLElement).closest("button, a, input, select, [role=menuitem]")) return;
                        openDetail(row.session_id);
                      }}
                    >
                      <td className="tv-session-check">{c.check}</td>
                      <td className="tv-num">{c.when}</td>
                      <td>
                        <span className="tv-cell-person">
                          {c.modality}
                          <span>{nameOf(row)}</span>
                        </span>
                      </td>
                      <td>{c.status}</td>
                      <td>{c.payment}</td>
                      <td>{c.email}</td>
                      <td>{c.tariff}</td>
                      <td className="tv-num">{c.price}</td>
                      <td className="tv-table__actions">{c.actions}</td>
                    </tr>
                  );
                })}
              </tbody>
            </Table>
          </div>
          <ul className="tv-session-list__cards">
            {rows.map((row, index) => {
              const c = cells(row);
              return (
                <li key={row.session_id} className="tv-card tv-card--compact tv-session-card" data-tour-id={index === rows.length - 1 ? "tour-sessions-item-mobile" : undefined}>
                  <div className="tv-session-card__head">
                    {c.check}
                    <strong>{c.when}</strong>
                    {c.status}
                  </div>
                  <div className="tv-cell-person">
                    {c.modality}
                    <span>{nameOf(row)}</span>
                  </div>
                  <div className="tv-session-card__controls">
                    {c.payment}
                    {c.tariff}
                    <span className="tv-num">{c.price}</span>
                  </div>
                  <div className="tv-session-card__foot">
                    {c.email}
                    <span className="tv-table__actions">{c.actions}</span>
                  </div>
                </li>
              );
            })}
          </ul>
        </>
      )}
      {pages > 1 && (
        <Pagination
          range={t("sessions.list.range", { from: (page - 1) * PAGE_SIZE + 1, to: Math.min(page * PAGE_SIZE, total), total })}
          page={`${page} / ${pages}`}
          canPrev={page > 1}
          canNext={page < pages}
          onPrev={() => setPage(Math.max(1, page - 1))}
          onNext={() => setPage(Math.min(pages, page + 1))}
        />
      )}
      <SessionFormDialog state={form} paymentMethods={Array.isArray(methods.data) ? methods.data : []} />
      {!hideAddImport && (
        <>
          <DoctolibImportDialog
            open={importOpen}
            onOpenChange={setImportOpen}
            onComplete={reloadAfterImport}
            onManualEntry={() => handleAdd()}
            onImportTransactions={() => setTxImportOpen(true)}
            tariffs={tariffList}
          />
          <TransactionImportDialog open={txImportOpen} onOpenChange={setTxImportOpen} onComplete={reloadAfterImport} />
        </>
      )}
    </section>
  );
}
