import { useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../../components/Button";
import { formatTime } from "../../../components/format";
import { usePatientDraftStore } from "../../../stores/patientDraftStore";
import { FieldList } from "./fields";
import { emptyForm, localToday, toPatientInput, validateForm, type FieldName, type FormErrors, type PatientFormState } from "./model";
import { useCreatePatient } from "./mutations";

const STEPS: ReadonlyArray<{ title: string; fields: readonly FieldName[] }> = [
  { title: "patients.form.step.identity", fields: ["firstName", "lastName", "preferredFirstName", "defaultTariffId", "expectedCurrency", "birthDate", "civility", "sex"] },
  {
    title: "patients.form.step.contact",
    fields: ["email", "phone", "addressNumber", "addressType", "addressStreet", "addressPostalCode", "addressCity", "addressComplement", "hasMutuelle", "mutuelleSessionsCount"],
  },
  { title: "patients.form.step.notes", fields: ["notes"] },
];
export const DRAFT_DELAY_MS = 500;

// The three-step creation form. Its draft outlives leaving the page, in memory only.
export function PatientCreateWizard({ onClose }: { onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const today = useMemo(() => localToday(), []);
  const [form, setForm] = useState<PatientFormState>(() => ({ ...emptyForm(), ...(usePatientDraftStore.getState().draft ?? {}) }));
  const [step, setStep] = useState(1);
  const savedAt = usePatientDraftStore((s) => s.savedAt);
  const { create, pending } = useCreatePatient();
  const done = useRef(false);

  useEffect(() => {
    const timer = setTimeout(() => {
      if (!done.current) usePatientDraftStore.getState().save(form);
    }, DRAFT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [form]);

  const errors = validateForm(form, today);
  const shown: FormErrors = { ...errors };
  delete shown.firstName;
  delete shown.lastName;
  if (errors.firstName && errors.firstName !== "patients.form.validation.first_name_required") shown.firstName = errors.firstName;
  if (errors.lastName && errors.lastName !== "patients.form.validation.last_name_required") shown.lastName = errors.lastName;
  const canNext =
    step === 1
      ? form.firstName.trim() !== "" && form.lastName.trim() !== "" && !errors.firstName && !errors.lastName && !errors.preferredFirstName
      : !errors.email && !errors.phone && !errors.mutuelleSessionsCount;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (step !== 3) return;
    if (Object.keys(validateForm(form, today)).length > 0) return;
    const created = await create(toPatientInput(form));
    if (created) {
      done.current = true;
      usePatientDraftStore.getState().clear();
      onClose();
    }
  };

  const current = STEPS[step - 1];
  return (
    <section className="tv-page tv-patient-wizard" data-testid="patient-create-wizard">
      <h2 className="tv-page__title">{t("patients.section.new")}</h2>
      <p className="tv-muted">
        {t("patients.form.progress", { current: step, total: STEPS.length })} · {t(current.title)}
      </p>
      <div className="tv-progress" role="progressbar" aria-valuemin={0} aria-valuemax={STEPS.length} aria-valuenow={step}>
        <div className="tv-progress__bar" style={{ width: `${(step / STEPS.length) * 100}%` }} />
      </div>
      <form onSubmit={submit} noValidate>
        <FieldList names={current.fields} form={form} errors={shown} today={today} onChange={(patch) => setForm((f) => ({ ...f, ...patch }))} />
        <div className="tv-patient-wizard__actions">
          {step === 1 ? (
            <Button type="button" variant="outline" onClick={onClose}>
              {t("common.cancel")}
            </Button>
          ) : (
            <Button type="button" variant="outline" onClick={() => setStep((s) => s - 1)}>
              {t("common.prev")}
            </Button>
          )}
          {/* Distinct keys: the click on Next must not land on the submit button that replaces it. */}
          {step < 3 ? (
            <Button key="next" type="button" disabled={!canNext} onClick={() => setStep((s) => s + 1)}>
              {t("common.next")}
            </Button>
          ) : (
            <Button key="submit" type="submit" disabled={pending}>
              {pending ? t("patients.form.saving") : t("patients.form.submit_create")}
            </Button>
          )}
        </div>
        {savedAt && <p className="tv-muted" data-testid="draft-saved">{t("patients.form.draft_saved", { time: formatTime(savedAt, i18n.language) })}</p>}
      </form>
    </section>
  );
}
