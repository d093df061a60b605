import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { DateField } from "../../components/DateField";
import { dateTextError } from "../../components/dateText";
import { FormField, FormGrid } from "../../components/FormField";
import { formatMinorAmount, formatMoney } from "../../components/format";
import { Alert } from "../../components/pageBlocks";
import type { TariffItem } from "../../ipc/records";
import { displayedTariffLabel } from "../tariffs/tariffLabel";
import { DURATION_STEP, MAX_DURATION, MIN_DURATION, type SessionFormValues } from "./model";
import { Select, TextInput } from "../../components/TextInput";

// The price a session carries for its own tariff, which may differ from the tariff's current one
// once the tariff is re-priced for the sessions to come only.
export interface OwnTariffPrice {
  tariffId: number | null;
  minor: number | null;
  currency: string;
}

// A tariff as a select lists it; the session's own tariff shows the session's own amount, so
// the select never names a price the session does not have.
export function tariffOptionLabel(tariff: TariffItem, language: string, own?: OwnTariffPrice | null): string {
  const price =
    own && own.tariffId === tariff.id && own.minor !== null && Number.isInteger(own.minor)
      ? formatMinorAmount(own.minor, own.currency, language)
      : Number.isInteger(tariff.amount_minor)
        ? formatMinorAmount(tariff.amount_minor, tariff.currency, language)
        : formatMoney(tariff.amount, tariff.currency, language);
  return `${displayedTariffLabel(tariff)} – ${price}`;
}

export interface SessionFormFieldsProps {
  form: SessionFormValues;
  setForm: (update: (f: SessionFormValues) => SessionFormValues) => void;
  filteredTariffs: readonly TariffItem[];
  paymentMethods: readonly string[];
  hasCurrentSessionEnded: boolean;
  durationError?: string;
  handleSelectChange: (field: keyof SessionFormValues, value: string) => void;
  disabled?: boolean;
  motiveEditable?: boolean;
  forceNewPatientMotive?: boolean;
  checkingPatientHistory?: boolean;
  selectedTariff?: TariffItem | null;
  // The stored session's price for its own tariff (an edited session; none for a new one).
  ownPrice?: OwnTariffPrice | null;
  patientExpectedCurrency?: string | null;
  patientField?: ReactNode;
  trailingField?: ReactNode;
  idPrefix?: string;
}

// The session's own fields, shared by the dialog and the detail page's inline form.
export function SessionFormFields({
  form,
  setForm,
  filteredTariffs,
  paymentMethods,
  hasCurrentSessionEnded,
  durationError,
  handleSelectChange,
  disabled = false,
  motiveEditable = false,
  forceNewPatientMotive = false,
  checkingPatientHistory = false,
  selectedTariff = null,
  ownPrice = null,
  patientExpectedCurrency = null,
  patientField,
  trailingField,
  idPrefix = "session",
}: SessionFormFieldsProps) {
  const { t, i18n } = useTranslation();
  const select = (field: keyof SessionFormValues) => ({
    value: form[field],
    disabled,
    onChange: (e: { target: { value: string } }) => handleSelectChange(field, e.target.value),
  });
  const motiveDisabled = disabled || !motiveEditable || forceNewPatientMotive || checkingPatientHistory || form.patientId === "";
  const statuses = hasCurrentSessionEnded
    ? [...(form.status === "to_do" ? ["to_do"] : []), "completed", "cancelled", "no_show"]
    : ["to_do", "cancelled"];
  const mismatch =
    patientExpectedCurrency && selectedTariff && patientExpectedCurrency.toUpperCase() !== selectedTariff.currency.toUpperCase()
      ? t("sessions.form.currency_mismatch_warning", { expected: patientExpectedCurrency, actual: selectedTariff.currency })
      : null;
  const startError = dateTextError(form.dateStart, true);
  const methods = form.paymentMethod !== "" && !paymentMethods.includes(form.paymentMethod) ? [...paymentMethods, form.paymentMethod] : paymentMethods;

  return (
    <FormGrid className="tv-session-fields">
      {patientField}
      <FormField id={`${idPrefix}-date`} label={t("sessions.form.date")} required span={3} error={startError ? t(startError) : undefined}>
        {(control) => (
          <DateField
            id={control.id}
            aria-describedby={control["aria-describedby"]}
            value={form.dateStart}
            invalid={Boolean(startError)}
            withTime
            disabled={disabled}
            onChange={(value) => setForm((f) => ({ ...f, dateStart: value }))}
          />
        )}
      </FormField>
      <FormField id={`${idPrefix}-duration`} label={t("sessions.form.duration")} required span={3} error={durationError ? t(durationError) : undefined}>
        {(control) => (
          <TextInput
            {...control}
            type="number"
            inputMode="numeric"
            min={MIN_DURATION}
            max={MAX_DURATION}
            step={DURATION_STEP}
            disabled={disabled}
            value={form.durationMin}
            onChange={(e) => handleSelectChange("durationMin", e.target.value)}
          />
        )}
      </FormField>
      <FormField id={`${idPrefix}-modality`} label={t("sessions.form.modality")} span={3}>
        {(control) => (
          <Select {...control} {...select("modality")}>
            <option value="in_person">{t("sessions.modality.in_person")}</option>
            <option value="remote">{t("sessions.modality.remote")}</option>
          </Select>
        )}
      </FormField>
      <FormField
        id={`${idPrefix}-motive`}
        label={t("sessions.form.motive")}
        span={3}
        help={forceNewPatientMotive ? t(form.motive === "new_patient" ? "sessions.form.motive_forced_new" : "sessions.form.motive_forced_follow_up") : undefined}
      >
        {(control) => (
          <Select {...control} {...select("motive")} disabled={motiveDisabled}>
            <option value="new_patient">{t("sessions.motive.new_patient")}</option>
            <option value="follow_up">{t("sessions.motive.follow_up")}</option>
          </Select>
        )}
      </FormField>
      <FormField id={`${idPrefix}-status`} label={t("sessions.form.status")} span={3}>
        {(control) => (
          <Select {...control} {...select("status")}>
            {statuses.map((s) => (
              <option key={s} value={s} disabled={hasCurrentSessionEnded && s === "to_do"}>
                {t(`sessions.status.${s}`)}
              </option>
            ))}
          </Select>
        )}
      </FormField>
      <FormField id={`${idPrefix}-payment`} label={t("sessions.form.payment")} span={3}>
        {(control) => (
          <Select {...control} {...select("paymentStatus")}>
            <option value="paid">{t("sessions.payment.paid")}</option>
            <option value="unpaid">{t("sessions.payment.unpaid")}</option>
          </Select>
        )}
      </FormField>
      <FormField id={`${idPrefix}-payment-method`} label={t("sessions.form.payment_method")} span={3}>
        {(control) => (
          <Select {...control} {...select("paymentMethod")}>
            <option value="">{t("sessions.form.payment_method_none")}</option>
            {methods.map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </Select>
        )}
      </FormField>
      <FormField id={`${idPrefix}-tariff`} label={t("sessions.form.tariff")} span={3}>
        {(control) => (
          <Select {...control} {...select("tariffId")}>
            <option value="">{t("sessions.form.select_tariff")}</option>
            {filteredTariffs.map((tariff) => (
              <option key={tariff.id} value={String(tariff.id)}>
                {tariffOptionLabel(tariff, i18n.language, ownPrice)}
              </option>
            ))}
            {/* A stored tariff outside today's choices stays visible instead of reading as none. */}
            {form.tariffId !== "" && !filteredTariffs.some((x) => String(x.id) === form.tariffId) && selectedTariff && (
              <option value={form.tariffId}>{tariffOptionLabel(selectedTariff, i18n.language, ownPrice)}</option>
            )}
          </Select>
        )}
      </FormField>
      {mismatch && (
        <div className="tv-field tv-field--span-6">
          <Alert tone="warning">{mismatch}</Alert>
        </div>
      )}
      {trailingField}
    </FormGrid>
  );
}
