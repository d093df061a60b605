import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { DateField } from "../../components/DateField";
import { limits } from "../../components/limits";
import { FilterChip } from "../../components/pageBlocks";
import { SearchField } from "../../components/SearchField";
import { Select } from "../../components/TextInput";
import type { FilterKey, SessionListControls } from "./useSessionListState";

const DAY = /^\d{4}-\d{2}-\d{2}$/;

// The filters above the session table: the search box and the quota chip, always shown, and the
// panel of the other filters that the header's toggle opens.
export function SessionListToolbar({ list }: { list: SessionListControls }) {
  const { t } = useTranslation();
  const { filters, setFilter, fixedBillingStatus } = list;

  const choice = (key: FilterKey, label: string, values: Array<[string, string]>, disabled = false) => (
    <label className="tv-field tv-session-filter">
      <span className="tv-field__label">{label}</span>
      <Select value={filters[key]} disabled={disabled} onChange={(e) => setFilter(key, e.target.value)}>
        <option value="">{t("sessions.filter.all")}</option>
        {values.map(([value, text]) => (
          <option key={value} value={value}>
            {text}
          </option>
        ))}
      </Select>
    </label>
  );
  const day = (key: "dateFrom" | "dateTo", labelId: string, labelKey: string) => (
    <div className="tv-field tv-session-filter">
      <span className="tv-field__label" id={labelId}>
        {t(labelKey)}
      </span>
      <DateField aria-describedby={labelId} value={filters[key]} onChange={(v) => (v === "" || DAY.test(v)) && setFilter(key, v)} />
    </div>
  );

  return (
    <div className="tv-session-filters" data-tour-id="tour-sessions-filters">
      <div className="tv-toolbar">
        <SearchField label={t("patients.list.search_placeholder")} maxLength={limits.searchQuery} value={list.searchText} onValueChange={list.setSearchText} />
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
      {list.showFilters && (
        <div className="tv-session-filters__panel" data-testid="session-filters">
          {choice("modality", t("sessions.filter.modality"), [["in_person", t("sessions.modality.in_person")], ["remote", t("sessions.modality.remote")]])}
          {choice("status", t("sessions.filter.status"), ["to_do", "completed", "cancelled", "no_show"].map((s) => [s, t(`sessions.status.${s}`)]))}
          {choice("paymentStatus", t("sessions.filter.payment"), [["paid", t("sessions.payment.paid")], ["unpaid", t("sessions.payment.unpaid")]])}
          {choice("billingStatus", t("sessions.filter.billing_status"), ["pending", "invoiced", "paid"].map((s) => [s, t(`sessions.billing_status.${s}`)]), Boolean(fixedBillingStatus))}
          {choice("emailStatus", t("sessions.filter.email_status"), [["sent", t("sessions.email_status.sent")], ["not_sent", t("sessions.email_status.not_sent")]])}
          {choice("hasMutuelle", t("sessions.filter.has_mutuelle"), [["yes", t("sessions.mutuelle.yes")], ["no", t("sessions.mutuelle.no")]])}
          {day("dateFrom", "session-filter-from", "sessions.filter.date_from")}
          {day("dateTo", "session-filter-to", "sessions.filter.date_to")}
          <Button variant="ghost" onClick={list.resetFilters}>
            {t("db.state.reset_button")}
          </Button>
        </div>
      )}
    </div>
  );
}
