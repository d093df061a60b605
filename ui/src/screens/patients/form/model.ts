import { isDateValue } from "../../../components/dateText";
import type { CreatePatientInput, Patient } from "../../../ipc/records";
import type { PatientFormState } from "../../../stores/patientDraftStore";

// The patient form's state (the draft store keeps its unfinished one), its checks and the record
// it sends.
export type { PatientFormState };

export type FieldName = keyof PatientFormState;
export type FormErrors = Partial<Record<FieldName, string>>;

export const emptyForm = (): PatientFormState => ({
  firstName: "",
  lastName: "",
  civility: "",
  preferredFirstName: "",
  defaultTariffId: "",
  hasMutuelle: false,
  mutuelleSessionsCount: "",
  email: "",
  phone: "",
  sex: "",
  expectedCurrency: "",
  birthDate: "",
  addressNumber: "",
  addressType: "",
  addressStreet: "",
  addressPostalCode: "",
  addressCity: "",
  addressComplement: "",
  notes: "",
});

export const STREET_TYPES = [
  "Allée", "Avenue", "Boulevard", "Carrefour", "Chemin", "Chaussée", "Cité", "Corniche", "Cours", "Domaine",
  "Descente", "Esplanade", "Faubourg", "Grande Rue", "Hameau", "Impasse", "Lieu-dit", "Lotissement", "Montée",
  "Passage", "Place", "Promenade", "Parvis", "Quai", "Quartier", "Résidence", "Rocade", "Rond-point", "Route",
  "Rue", "Ruelle", "Sentier", "Square", "Traverse", "Venelle", "Villa", "Voie",
] as const;
export const CURRENCIES = ["EUR", "CHF", "MGA"] as const;
export const CIVILITIES = ["mr", "mme", "dr"] as const;
export const SEXES = ["F", "M", "X"] as const;
export const MUTUELLE_MAX = 12;

export function localToday(now = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

const EMOJI = /\p{Emoji_Presentation}/u;
const PHONE = /^\+?[\d\s().-]{6,}$/;

export function isValidEmail(text: string): boolean {
  const match = /^[^\s@]+@([^\s@]+)$/.exec(text.trim());
  return match !== null && /.\../.test(match[1]);
}

export function isValidPhone(text: string): boolean {
  const trimmed = text.trim();
  return PHONE.test(trimmed) && (trimmed.match(/\d/g)?.length ?? 0) >= 4;
}

// Answers translation keys, one per field at most.
export function validateForm(form: PatientFormState, today: string): FormErrors {
  const errors: FormErrors = {};
  const name = (value: string, required: string): string | undefined => {
    if (value.trim() === "") return required;
    return EMOJI.test(value) ? "patients.form.validation.no_emoji" : undefined;
  };
  const first = name(form.firstName, "patients.form.validation.first_name_required");
  if (first) errors.firstName = first;
  const last = name(form.lastName, "patients.form.validation.last_name_required");
  if (last) errors.lastName = last;
  if (form.preferredFirstName !== "" && EMOJI.test(form.preferredFirstName))
    errors.preferredFirstName = "patients.form.validation.no_emoji";
  if (form.email.trim() !== "" && !isValidEmail(form.email)) errors.email = "patients.form.validation.email_invalid";
  if (form.phone.trim() !== "" && !isValidPhone(form.phone)) errors.phone = "patients.form.validation.phone_invalid";
  if (form.birthDate !== "" && !isDateValue(form.birthDate)) errors.birthDate = "components.date_field.invalid";
  else if (form.birthDate !== "" && form.birthDate > today) errors.birthDate = "patients.form.validation.birth_date_in_future";
  if (form.hasMutuelle && form.mutuelleSessionsCount.trim() !== "") {
    const count = Number(form.mutuelleSessionsCount);
    if (Number.isInteger(count) && count > MUTUELLE_MAX) errors.mutuelleSessionsCount = "patients.form.validation.mutuelle_sessions_max";
  }
  return errors;
}

const REFUSED_FIELDS: Readonly<Record<string, FieldName>> = {
  first_name: "firstName",
  last_name: "lastName",
  preferred_first_name: "preferredFirstName",
  civility: "civility",
  default_tariff_id: "defaultTariffId",
  mutuelle_sessions: "mutuelleSessionsCount",
  email: "email",
  phone: "phone",
  sex: "sex",
  expected_currency: "expectedCurrency",
  birth_date: "birthDate",
  address_number: "addressNumber",
  address_type: "addressType",
  address_street: "addressStreet",
  address_postal_code: "addressPostalCode",
  address_city: "addressCity",
  address_complement: "addressComplement",
  notes: "notes",
};

// The form's own text for a field the backend refused, where the form has one.
const FIELD_TEXTS: Partial<Record<FieldName, (message: string) => string | undefined>> = {
  firstName: (m) => (/is required/.test(m) ? "patients.form.validation.first_name_required" : /emoji/.test(m) ? "patients.form.validation.no_emoji" : undefined),
  lastName: (m) => (/is required/.test(m) ? "patients.form.validation.last_name_required" : /emoji/.test(m) ? "patients.form.validation.no_emoji" : undefined),
  email: () => "patients.form.validation.email_invalid",
  phone: () => "patients.form.validation.phone_invalid",
  birthDate: () => "components.date_field.invalid",
  mutuelleSessionsCount: () => "patients.form.validation.mutuelle_sessions_max",
};

// Which field a refusal of the backend names ("[email] format is invalid", "first_name is
// required", "valeur invalide pour civility : …"), and what to show next to it: the form's own
// text for that field, else the backend's.
export function refusedField(message: string): { field: FieldName; error: string } | null {
  const named = /^\[(\w+)\]/.exec(message) ?? /^valeur invalide pour (\w+) :/.exec(message) ?? /^(\w+) (?:is required|must )/.exec(message);
  const field = named ? REFUSED_FIELDS[named[1]] : undefined;
  if (!field) return null;
  return { field, error: FIELD_TEXTS[field]?.(message) ?? message };
}

// Typed phone characters outside the allowed set are dropped as they come.
export const sanitizePhone = (text: string) => text.replace(/[^\d+\s().-]/g, "").slice(0, 30);

const orNull = (text: string) => (text.trim() === "" ? null : text.trim());

export function toPatientInput(form: PatientFormState): CreatePatientInput {
  const count = Number.parseInt(form.mutuelleSessionsCount, 10);
  return {
    first_name: form.firstName.trim(),
    last_name: form.lastName.trim(),
    civility: orNull(form.civility),
    preferred_first_name: orNull(form.preferredFirstName),
    default_tariff_id: form.defaultTariffId === "" ? null : Number.parseInt(form.defaultTariffId, 10),
    mutuelle_sessions: form.hasMutuelle && Number.isFinite(count) ? count : 0,
    email: orNull(form.email),
    phone: orNull(form.phone),
    sex: form.sex === "" ? null : form.sex,
    birth_date: orNull(form.birthDate),
    address_number: orNull(form.addressNumber),
    address_type: orNull(form.addressType),
    address_street: orNull(form.addressStreet),
    address_postal_code: orNull(form.addressPostalCode),
    address_city: orNull(form.addressCity),
    address_complement: orNull(form.addressComplement),
    notes: orNull(form.notes),
    expected_currency: form.expectedCurrency === "" ? null : form.expectedCurrency,
  };
}

export function fromPatient(p: Patient): PatientFormState {
  const s = (v: string | null | undefined) => v ?? "";
  const sessions = p.mutuelle_sessions ?? 0;
  return {
    firstName: p.first_name,
    lastName: p.last_name,
    civility: s(p.civility),
    preferredFirstName: s(p.preferred_first_name),
    defaultTariffId: p.default_tariff_id === null || p.default_tariff_id === undefined ? "" : String(p.default_tariff_id),
    hasMutuelle: sessions > 0,
    mutuelleSessionsCount: sessions > 0 ? String(sessions) : "",
    email: s(p.email),
    phone: s(p.phone),
    sex: s(p.sex),
    expectedCurrency: s(p.expected_currency),
    birthDate: s(p.birth_date),
    addressNumber: s(p.address_number),
    addressType: s(p.address_type),
    addressStreet: s(p.address_street),
    addressPostalCode: s(p.address_postal_code),
    addressCity: s(p.address_city),
    addressComplement: s(p.address_complement),
    notes: s(p.notes),
  };
}
