import { useQuery } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { DateField } from "../../../components/DateField";
import { FormField, FormGrid, type FieldSpan } from "../../../components/FormField";
import { readDateText } from "../../../components/dateText";
import { limits, sanitizePostalCode } from "../../../components/limits";
import { tariffsApi, queryKeys } from "../../../ipc";
import {
  CIVILITIES,
  CURRENCIES,
  MUTUELLE_MAX,
  SEXES,
  STREET_TYPES,
  sanitizePhone,
  type FieldName,
  type FormErrors,
  type PatientFormState,
} from "./model";
import { Select, TextArea, TextInput } from "../../../components/TextInput";

const SEX_KEYS = { F: "patients.form.sex.female", M: "patients.form.sex.male", X: "patients.form.sex.other" } as const;

export interface FieldsProps {
  form: PatientFormState;
  errors: FormErrors;
  today: string;
  onChange: (patch: Partial<PatientFormState>) => void;
}

function Field({ label, required, error, help, children }: { label: string; required?: boolean; error?: string; help?: string; children: (id: string, describedBy: string | undefined, invalid: true | undefined) => ReactNode }) {
  const { t } = useTranslation();
  return (
    <FormField label={t(label)} required={required} error={error ? t(error) : undefined} help={help ? t(help) : undefined}>
      {(control) => children(control.id, control["aria-describedby"], control["aria-invalid"])}
    </FormField>
  );
}

// Columns each field takes on the form's grid of six: short values share a row, an address reads
// as one (number, type, street; postal code and city; complement).
const SPANS: Record<FieldName, FieldSpan> = {
  firstName: 3,
  lastName: 3,
  preferredFirstName: 3,
  birthDate: 3,
  civility: 3,
  sex: 3,
  defaultTariffId: 3,
  expectedCurrency: 3,
  email: 3,
  phone: 3,
  addressNumber: 1,
  addressType: 2,
  addressStreet: 3,
  addressPostalCode: 2,
  addressCity: 4,
  addressComplement: 6,
  hasMutuelle: 3,
  mutuelleSessionsCount: 3,
  notes: 6,
};

// A date still being typed is not called wrong until the practitioner leaves the field.
function BirthDateField({ value, error, today, onChange }: { value: string; error?: string; today: string; onChange: (value: string) => void }) {
  const [left, setLeft] = useState(false);
  const shown = error && (left || readDateText(value).kind !== "incomplete") ? error : undefined;
  return (
    <Field label="patients.form.birth_date" error={shown}>
      {(id, note) => (
        <DateField
          id={id}
          aria-describedby={note}
          max={today}
          value={value}
          invalid={Boolean(shown)}
          onChange={(next) => {
            setLeft(false);
            onChange(next);
          }}
          onBlur={() => setLeft(true)}
        />
      )}
    </Field>
  );
}

// One input of the patient form, by field name.
export function PatientField({ name, form, errors, today, onChange }: FieldsProps & { name: FieldName }) {
  const { t } = useTranslation();
  const tariffs = useQuery({
    queryKey: queryKeys.tariffs.all,
    queryFn: () => tariffsApi.list(),
    enabled: name === "defaultTariffId",
  });
  const text = (key: FieldName, label: string, max: number, extra: { required?: boolean; help?: string } = {}) => (
    <Field label={label} required={extra.required} error={errors[key]} help={extra.help}>
      {(id, note, invalid) => (
        <TextInput
          id={id}
          name={key}
          aria-describedby={note}
          aria-invalid={invalid}
          maxLength={max}
          value={form[key] as string}
          onChange={(e) => onChange({ [key]: e.target.value })}
        />
      )}
    </Field>
  );
  const choice = (key: FieldName, label: string, placeholder: string, options: Array<[string, string]>, help?: string) => (
    <Field label={label} error={errors[key]} help={help}>
      {(id, note, invalid) => (
        <Select id={id} name={key} aria-describedby={note} aria-invalid={invalid} value={form[key] as string} onChange={(e) => onChange({ [key]: e.target.value })}>
          <option value="">{placeholder}</option>
          {options.map(([value, shown]) => (
            <option key={value} value={value}>
              {shown}
            </option>
          ))}
        </Select>
      )}
    </Field>
  );
  switch (name) {
    case "firstName":
      return text("firstName", "patients.form.first_name", limits.patientName, { required: true });
    case "lastName":
      return text("lastName", "patients.form.last_name", limits.patientName, { required: true });
    case "preferredFirstName":
      return text("preferredFirstName", "patients.form.preferred_first_name", limits.preferredFirstName, { help: "patients.form.help.preferred_first_name" });
    case "birthDate":
      return <BirthDateField value={form.birthDate} error={errors.birthDate} today={today} onChange={(birthDate) => onChange({ birthDate })} />;
    case "civility":
      return choice("civility", "patients.form.civility", "—", CIVILITIES.map((c) => [c, t(`patients.form.civility.${c}`)]));
    case "sex":
      return choice("sex", "patients.form.sex", "—", SEXES.map((c) => [c, t(SEX_KEYS[c])]));
    case "defaultTariffId": {
      const usable = (tariffs.data ?? [])
        .filter((x) => x.is_active !== false && !x.is_cancellation)
        .sort((a, b) => a.label.localeCompare(b.label));
      return choice("defaultTariffId", "patients.form.default_tariff", t("patients.form.default_tariff_placeholder"), usable.map((x) => [String(x.id), x.label]), "patients.form.help.default_tariff");
    }
    case "expectedCurrency":
      return choice("expectedCurrency", "patients.form.expected_currency", t("patients.form.expected_currency_placeholder"), CURRENCIES.map((c) => [c, c]));
    case "email":
      return (
        <Field label="patients.form.email" error={errors.email} help="patients.form.help.email">
          {(id, note, invalid) => <TextInput id={id} name="email" type="email" aria-describedby={note} aria-invalid={invalid} maxLength={limits.email} value={form.email} onChange={(e) => onChange({ email: e.target.value })} />}
        </Field>
      );
    case "phone":
      return (
        <Field label="patients.form.phone" error={errors.phone} help="patients.form.help.phone">
          {(id, note, invalid) => <TextInput id={id} name="phone" type="tel" aria-describedby={note} aria-invalid={invalid} maxLength={30} value={form.phone} onChange={(e) => onChange({ phone: sanitizePhone(e.target.value) })} />}
        </Field>
      );
    case "addressNumber":
      return text("addressNumber", "patients.form.address_number", limits.addressNumber);
    case "addressType":
      return choice("addressType", "patients.form.address_type", "—", STREET_TYPES.map((s) => [s, s]));
    case "addressStreet":
      return text("addressStreet", "patients.form.address_street", limits.addressStreet);
    case "addressPostalCode":
      return (
        <Field label="patients.form.address_postal_code" error={errors.addressPostalCode}>
          {(id, note, invalid) => (
            <TextInput id={id} name="addressPostalCode" inputMode="numeric" aria-describedby={note} aria-invalid={invalid} value={form.addressPostalCode} onChange={(e) => onChange({ addressPostalCode: sanitizePostalCode(e.target.value) })} />
          )}
        </Field>
      );
    case "addressCity":
      return text("addressCity", "patients.form.address_city", limits.addressCity);
    case "addressComplement":
      return text("addressComplement", "patients.form.address_complement", limits.addressComplement);
    case "hasMutuelle":
      return (
        <Field label="patients.form.has_mutuelle">
          {(id, note, invalid) => (
            <Select
              id={id}
              name="hasMutuelle"
              aria-describedby={note}
              aria-invalid={invalid}
              value={form.hasMutuelle ? "yes" : "no"}
              onChange={(e) => (e.target.value === "yes" ? onChange({ hasMutuelle: true }) : onChange({ hasMutuelle: false, mutuelleSessionsCount: "" }))}
            >
              <option value="no">{t("patients.form.has_mutuelle.no")}</option>
              <option value="yes">{t("patients.form.has_mutuelle.yes")}</option>
            </Select>
          )}
        </Field>
      );
    case "mutuelleSessionsCount":
      if (!form.hasMutuelle) return null;
      return (
        <Field label="patients.form.mutuelle_sessions" error={errors.mutuelleSessionsCount} help="patients.form.help.mutuelle_sessions">
          {(id, note, invalid) => (
            <TextInput
              id={id}
              name="mutuelleSessionsCount"
              type="number"
              step={1}
              min={0}
              max={MUTUELLE_MAX}
              aria-describedby={note}
              aria-invalid={invalid}
              value={form.mutuelleSessionsCount}
              onChange={(e) => {
                const raw = e.target.value;
                // Emptied: no yearly quota typed yet (saved as none).
                if (raw.trim() === "") return onChange({ mutuelleSessionsCount: "" });
                const n = Number(raw);
                if (!Number.isFinite(n)) return;
                onChange({ mutuelleSessionsCount: String(Math.min(MUTUELLE_MAX, Math.max(0, Math.trunc(n)))) });
              }}
            />
          )}
        </Field>
      );
    case "notes":
      return (
        <Field label="patients.form.notes" error={errors.notes} help="patients.form.help.notes">
          {(id, note, invalid) => <TextArea id={id} name="notes" rows={6} aria-describedby={note} aria-invalid={invalid} maxLength={limits.notesMax} value={form.notes} onChange={(e) => onChange({ notes: e.target.value })} />}
        </Field>
      );
  }
}

export function FieldList({ names, ...props }: FieldsProps & { names: readonly FieldName[] }) {
  return (
    <FormGrid>
      {names.map((name) => (
        <div key={name} className={`tv-form-cell tv-field--span-${SPANS[name]}`}>
          <PatientField name={name} {...props} />
        </div>
      ))}
    </FormGrid>
  );
}
