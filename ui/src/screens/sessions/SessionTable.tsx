import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { SortableHeader, Table } from "../../components/DataTable";
import { formatDateTime, formatMinorAmount, MISSING } from "../../components/format";
import { MapPinIcon, VideoIcon } from "../../components/icons";
import { StatusPill } from "../../components/pageBlocks";
import { Select } from "../../components/TextInput";
import { toast } from "../../components/toast";
import { sessionsApi } from "../../ipc/groups";
import type { SessionListItem, TariffItem } from "../../ipc/records";
import { isSelected, toggle, togglePage, type Selection } from "../../shared/sessions/bulk";
import { isBilled, rowInput, rowTariffOptions, STATUS_TONE } from "../../shared/sessions/model";
import { tariffOptionLabel } from "../../shared/sessions/SessionFormFields";
import { SessionRowMenu, type SessionRowActions } from "./SessionRowMenu";
import type { SortColumn } from "./useSessionListState";

export interface SessionTableProps {
  rows: readonly SessionListItem[];
  tariffs: readonly TariffItem[];
  // The name the list shows for a row's patient.
  nameOf: (row: SessionListItem) => string;
  selection: Selection;
  onSelectionChange: (update: (current: Selection) => Selection) => void;
  sortBy: SortColumn;
  sortOrder: "asc" | "desc";
  onSort: (column: SortColumn) => void;
  actions: SessionRowActions;
}

// The in-place changes of a row: payment, modality (with its undo) and tariff; each command reloads the list.
function useRowEdits() {
  const { t, i18n } = useTranslation();
  const [toggling, setToggling] = useState<Set<number>>(() => new Set());

  const changePayment = async (row: SessionListItem, value: string) => {
    if (value === "paid" && row.tariff_id === null) {
      toast.error(t("sessions.form.validation.paid_requires_tariff"));
      return;
    }
    try {
      await sessionsApi.updatePaymentStatus([row.session_id], value);
      // Said as the bulk change says it: the select alone gives no sign that it was written.
      const date = formatDateTime(row.date_start, i18n.language);
      toast.success(t(value === "paid" ? "sessions.payment.row_paid" : "sessions.payment.row_unpaid", { date }));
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
      toast.success(t("sessions.modality.toggle_success"), {
        action: {
          label: t("common.undo"),
          onClick: () =>
            void sessionsApi.update(rowInput(row, { modality: previous })).then(
              () => toast.success(t("sessions.modality.reverted")),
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
    } catch {
      toast.error(t("sessions.tariff.update_error"));
    }
  };
  return { toggling, changePayment, toggleModality, changeTariff };
}

// The session rows: a table from 768 px up, a list of cards below, with the same controls.
export function SessionTable({ rows, tariffs, nameOf, selection, onSelectionChange, sortBy, sortOrder, onSort, actions }: SessionTableProps) {
  const { t, i18n } = useTranslation();
  const edits = useRowEdits();

  const sortHeader = (column: SortColumn, label: string) => (
    <SortableHeader
      label={label}
      state={sortBy === column ? (sortOrder === "asc" ? "ascending" : "descending") : "none"}
      actionLabel={label}
      onSort={() => onSort(column)}
    />
  );

  const cells = (row: SessionListItem) => {
    const billed = isBilled(row);
    const options = rowTariffOptions(row, tariffs);
    const noneCompatible = options.length === 0 && row.tariff_id === null;
    const when = formatDateTime(row.date_start, i18n.language);
    const remote = row.modality === "remote";
    const ModalityIcon = remote ? VideoIcon : MapPinIcon;
    const modalityLabel = t(`sessions.modality.${row.modality === "remote" ? "remote" : "in_person"}`);
    const own = options.find((x) => x.id === row.tariff_id);
    const ownPrice = { tariffId: row.tariff_id, minor: billed && row.billed_amount_minor !== null ? row.billed_amount_minor : row.tariff_amount_minor, currency: row.currency };
    const tariffText = own ? tariffOptionLabel(own, i18n.language, ownPrice) : undefined;
    const name = nameOf(row);
    return {
      name: (
        <span className="tv-session-name" title={name}>
          {name}
        </span>
      ),
      when,
      check: (
        <input
          type="checkbox"
          aria-label={t("sessions.select_row", { date: when })}
          checked={isSelected(selection, row.session_id)}
          onChange={() => onSelectionChange((sel) => toggle(sel, row.session_id))}
        />
      ),
      modality: (
        <button
          type="button"
          className="tv-button tv-button--ghost tv-button--size-icon tv-session-modality"
          aria-label={t("sessions.modality.toggle", { modality: t(`sessions.modality.${remote ? "in_person" : "remote"}`) })}
          title={modalityLabel}
          disabled={billed || edits.toggling.has(row.session_id)}
          onClick={() => void edits.toggleModality(row)}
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
        <Select
          className="tv-session-cell-select"
          aria-label={t("sessions.column.payment")}
          value={row.payment_status === "paid" ? "paid" : "unpaid"}
          onChange={(e) => void edits.changePayment(row, e.target.value)}
        >
          <option value="paid">{t("sessions.payment.paid")}</option>
          <option value="unpaid">{t("sessions.payment.unpaid")}</option>
        </Select>
      ),
      email: row.email_attempt_started_at ? (
        <StatusPill tone="warning" size="sm">
          {t("sessions.email_status.uncertain")}
        </StatusPill>
      ) :
        row.email_status === "sent" ? (
          <StatusPill tone="success" size="sm">
            {row.email_sent_at ? `${t("sessions.email_status.sent")} · ${formatDateTime(row.email_sent_at, i18n.language)}` : t("sessions.email_status.sent")}
          </StatusPill>
        ) : (
          <StatusPill tone="neutral" size="sm">
            {t("sessions.email_status.not_sent")}
          </StatusPill>
        ),
      // The web view clips a select's text without an ellipsis: the chosen label is drawn over the
      // select, cut with one, and the whole label is the select's tooltip.
      tariff: (
        <span className="tv-session-tariff">
          <Select
            className="tv-session-cell-select tv-session-tariff__select"
            aria-label={t("sessions.column.tariff")}
            value={row.tariff_id === null ? "" : String(row.tariff_id)}
            disabled={billed || noneCompatible}
            title={noneCompatible ? t("sessions.tariff.none_compatible_title") : tariffText}
            onChange={(e) => void edits.changeTariff(row, e.target.value)}
          >
            {row.tariff_id === null && row.payment_status !== "paid" && <option value="">{MISSING}</option>}
            {options.map((tariff) => (
              <option key={tariff.id} value={String(tariff.id)}>
                {tariffOptionLabel(tariff, i18n.language, ownPrice)}
              </option>
            ))}
          </Select>
          <span className="tv-session-tariff__label" aria-hidden="true">
            {tariffText ?? MISSING}
          </span>
        </span>
      ),
      price: formatMinorAmount(row.tariff_amount_minor, row.currency, i18n.language),
      // The tour's mark, on the last row's menu of the layout shown.
      actions: (menuMark?: string) => (
        <>
          <Button variant="outline" size="sm" aria-label={t("sessions.actions.open_label", { date: when })} onClick={() => actions.open(row.session_id)}>
            {t("sessions.actions.open")}
          </Button>
          <span data-tour-id={menuMark}>
            <SessionRowMenu row={row} actions={actions} />
          </span>
        </>
      ),
    };
  };

  return (
    <>
      <div className="tv-session-list__table">
        <Table>
          <thead>
            <tr>
              <th className="tv-session-check">
                <input
                  type="checkbox"
                  aria-label={t("sessions.select_page")}
                  checked={rows.length > 0 && rows.every((r) => isSelected(selection, r.session_id))}
                  onChange={() => onSelectionChange((sel) => togglePage(sel, rows.map((r) => r.session_id)))}
                />
              </th>
              {sortHeader("date", t("sessions.column.date"))}
              {sortHeader("patient", t("sessions.column.patient"))}
              <th>{t("sessions.column.status")}</th>
              <th className="tv-session-col-payment">{t("sessions.column.payment")}</th>
              <th className="tv-session-col-email">{t("sessions.column.email")}</th>
              <th>{t("sessions.column.tariff")}</th>
              <th className="tv-num">{t("sessions.column.amount")}</th>
              <th className="tv-table__actions">{t("sessions.column.actions")}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row, index) => {
              const c = cells(row);
              const last = index === rows.length - 1;
              return (
                <tr
                  key={row.session_id}
                  data-testid="session-row"
                  data-tour-id={last ? "tour-sessions-item-desktop" : undefined}
                  onDoubleClick={(event) => {
                    if ((event.target as HTMLElement).closest("button, a, input, select, [role=menuitem]")) return;
                    actions.open(row.session_id);
                  }}
                >
                  <td className="tv-session-check">{c.check}</td>
                  <td className="tv-num tv-session-when">{c.when}</td>
                  <td className="tv-session-person">
                    <span className="tv-cell-person">
                      {c.modality}
                      {c.name}
                    </span>
                  </td>
                  <td>{c.status}</td>
                  <td className="tv-session-col-payment">{c.payment}</td>
                  <td className="tv-session-col-email">{c.email}</td>
                  <td>{c.tariff}</td>
                  <td className="tv-num">{c.price}</td>
                  <td className="tv-table__actions">{c.actions(last ? "tour-sessions-menu-desktop" : undefined)}</td>
                </tr>
              );
            })}
          </tbody>
        </Table>
      </div>
      <ul className="tv-session-list__cards">
        {rows.map((row, index) => {
          const c = cells(row);
          const last = index === rows.length - 1;
          return (
            <li key={row.session_id} className="tv-card tv-card--compact tv-session-card" data-tour-id={last ? "tour-sessions-item-mobile" : undefined}>
              <div className="tv-session-card__head">
                {c.check}
                <strong>{c.when}</strong>
                {c.status}
              </div>
              <div className="tv-cell-person">
                {c.modality}
                {c.name}
              </div>
              <div className="tv-session-card__controls">
                {c.payment}
                {c.tariff}
                <span className="tv-num">{c.price}</span>
              </div>
              <div className="tv-session-card__foot">
                {c.email}
                <span className="tv-table__actions">{c.actions(last ? "tour-sessions-menu-mobile" : undefined)}</span>
              </div>
            </li>
          );
        })}
      </ul>
    </>
  );
}
