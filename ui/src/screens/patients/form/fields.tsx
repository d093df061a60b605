import { useQuery } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { useId } from "react";
import { useTranslation } from "react-i18next";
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

const SEX_KEYS = { F: "patients.form.sex.female", M: "patients.form.sex.male", X: "patients.form.sex.other" } as const;

export interface FieldsProps {
  form: PatientFormState;
  errors: FormErrors;
  today: string;
  onChange: (patch: Partial<PatientFormState>) => void;
}

function Field({ label, required, error, help, children }: { label: string; required?: boolean; error?: string; help?: string; children: (id: string, describedBy: string) => ReactNode }) {
  const { t } = useTranslation();
  const id = useId();
  const note = `${id}-note`;
  return (
    <div className="tv-field">
      <label htmlFor={id} className="tv-field__label">
        {t(label)}
        {required ? " *" : ""}
      </label>
      {children(id, note)}
      {error ? (
        <p id={note} role="alert" className="tv-field__error">
          {t(error)}
        </p>
      ) : help ? (
        <p id={note} className="tv-field__help">
          {t(help)}
        </p>
      ) : null}
    </div>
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
      {(id, note) => (
        <input
          id={id}
          className="tv-input"
          aria-describedby={note}
          maxLength={max}
          value={form[key] as string}
          onChange={(e) => onChange({ [key]: e.target.value })}
        />
      )}
    </Field>
  );
  const choice = (key: FieldName, label: string, placeholder: string, options: Array<[string, string]>, help?: string) => (
    <Field label={label} error={errors[key]} help={help}>
      {(id, note) => (
        <select id={id} className="tv-input" aria-describedby={note} value={form[key] as string} onChange={(e) => onChange({ [key]: e.target.value })}>
          <option value="">{placeholder}</option>
          {options.map(([value, shown]) => (
            <option key={value} value={value}>
              {shown}
            </option>
          ))}
        </select>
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
      return (
        <Field label="patients.form.birth_date" error={errors.birthDate}>
          {(id, note) => (
            <input id={id} type="date" className="tv-input" aria-describedby={note} max={today} value={form.birthDate} onChange={(e) => onChange({ birthDate: e.target.value })} />
          )}
        </Field>
      );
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
          {(id, note) => <input id={id} type="email" className="tv-input" aria-describedby={note} maxLength={limits.email} value={form.email} onChange={(e) => onChange({ email: e.target.value })} />}
        </Field>
      );
    case "phone":
      return (
        <Field label="patients.form.phone" error={errors.phone} help="patients.form.help.phone">
          {(id, note) => <input id={id} type="tel" className="tv-input" aria-describedby={note} maxLength={30} value={form.phone} onChange={(e) => onChange({ phone: sanitizePhone(e.target.value) })} />}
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
          {(id, note) => (
            <input id={id} inputMode="numeric" className="tv-input" aria-describedby={note} value={form.addressPostalCode} onChange={(e) => onChange({ addressPostalCode: sanitizePostalCode(e.target.value) })} />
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
          {(id, note) => (
            <select
              id={id}
              className="tv-input"
              aria-describedby={note}
              value={form.hasMutuelle ? "yes" : "no"}
              onChange={(e) => (e.target.value === "yes" ? onChange({ hasMutuelle: true }) : onChange({ hasMutuelle: false, mutuelleSessionsCount: "" }))}
            >
              <option value="no">{t("patients.form.has_mutuelle.no")}</option>
              <option value="yes">{t("patients.form.has_mutuelle.yes")}</option>
            </select>
          )}
        </Field>
      );
    case "mutuelleSessionsCount":
      if (!form.hasMutuelle) return null;
      return (
        <Field label="patients.form.mutuelle_sessions" error={errors.mutuelleSessionsCount} help="patients.form.help.mutuelle_sessions">
          {(id, note) => (
            <input
              id={id}
              type="number"
              step={1}
              min={0}
              max={MUTUELLE_MAX}
              className="tv-input"
              aria-describedby={note}
              value={form.mutuelleSessionsCount}
              onChange={(e) => {
                const raw = e.target.value;
                if (raw.trim() === "") return;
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
          {(id, note) => <textarea id={id} className="tv-input" rows={6} aria-describedby={note} maxLength={limits.notesMax} value={form.notes} onChange={(e) => onChange({ notes: e.target.value })} />}
        </Field>
      );
  }
}

export function FieldList({ names, ...props }: FieldsProps & { names: readonly FieldName[] }) {
  return (
    <>
      {names.map((name) => (
        <PatientField key={name} name={name} {...props} />
      ))}
    </>
  );
}
