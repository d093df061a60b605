import { useEffect, useMemo, useRef, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../../components/Button";
import { focusFirstField, focusFirstInvalid, useStepFocus } from "../../../components/focus";
import { formatTime } from "../../../components/format";
import { ChevronLeftIcon, ChevronRightIcon, FileTextIcon, IdCardIcon, MailIcon } from "../../../components/icons";
import { Card, PageHeader, ProgressBar } from "../../../components/pageBlocks";
import { usePatientDraftStore } from "../../../stores/patientDraftStore";
import { FieldList } from "./fields";
import { emptyForm, localToday, toPatientInput, validateForm, type FieldName, type FormErrors, type PatientFormState } from "./model";
import { useCreatePatient } from "./mutations";
import "./draftNotice.css";
import "./wizard.css";

const STEP_ICONS = [IdCardIcon, MailIcon, FileTextIcon] as const;
const STEPS: ReadonlyArray<{ title: string; fields: readonly FieldName[] }> = [
  { title: "patients.form.step.identity", fields: ["firstName", "lastName", "preferredFirstName", "defaultTariffId", "expectedCurrency", "birthDate", "civility", "sex"] },
  {
    title: "patients.form.step.contact",
    fields: ["email", "phone", "addressNumber", "addressType", "addressStreet", "addressPostalCode", "addressCity", "addressComplement", "hasMutuelle", "mutuelleSessionsCount"],
  },
  { title: "patients.form.step.notes", fields: ["notes"] },
];
export const DRAFT_DELAY_MS = 500;

const isEmpty = (form: PatientFormState) => JSON.stringify(form) === JSON.stringify(emptyForm());

// The three-step creation form. Its draft outlives leaving the page, in memory only; "Annuler"
// drops it.
export function PatientCreateWizard({ onClose }: { onClose: () => void }) {
  const { t, i18n } = useTranslation();
  const today = useMemo(() => localToday(), []);
  const [form, setForm] = useState<PatientFormState>(() => ({ ...emptyForm(), ...(usePatientDraftStore.getState().draft ?? {}) }));
  const [restored, setRestored] = useState(() => usePatientDraftStore.getState().draft !== null);
  const [step, setStep] = useState(1);
  // The draft line tells what this visit saved: nothing until something is typed.
  const [savedAt, setSavedAt] = useState<Date | null>(null);
  const typed = useRef(false);
  // Fields the backend refused on the last creation, until they are changed.
  const [refused, setRefused] = useState<FormErrors>({});
  const { create, pending } = useCreatePatient();
  const done = useRef(false);
  const stepRef = useStepFocus<HTMLElement>(step);

  useEffect(() => {
    if (!typed.current) return;
    const timer = setTimeout(() => {
      if (done.current) return;
      const drafts = usePatientDraftStore.getState();
      if (isEmpty(form)) {
        drafts.clear();
        setSavedAt(null);
      } else {
        drafts.save(form);
        setSavedAt(new Date());
      }
    }, DRAFT_DELAY_MS);
    return () => clearTimeout(timer);
  }, [form]);

  const change = (patch: Partial<PatientFormState>) => {
    typed.current = true;
    setRefused((r) => {
      const left = { ...r };
      for (const key of Object.keys(patch)) delete left[key as FieldName];
      return left;
    });
    setForm((f) => ({ ...f, ...patch }));
  };

  const discard = () => {
    usePatientDraftStore.getState().clear();
    typed.current = false;
    setForm(emptyForm());
    setRefused({});
    setRestored(false);
    setSavedAt(null);
    setStep(1);
    // The notice and its button are gone: the focus goes to the first field.
    setTimeout(() => focusFirstField(stepRef.current), 0);
  };

  const cancel = () => {
    done.current = true;
    usePatientDraftStore.getState().clear();
    onClose();
  };

  const errors: FormErrors = { ...refused, ...validateForm(form, today) };
  const shown: FormErrors = { ...errors };
  delete shown.firstName;
  delete shown.lastName;
  if (errors.firstName && errors.firstName !== "patients.form.validation.first_name_required") shown.firstName = errors.firstName;
  if (errors.lastName && errors.lastName !== "patients.form.validation.last_name_required") shown.lastName = errors.lastName;
  const canNext =
    step === 1
      ? form.firstName.trim() !== "" && form.lastName.trim() !== "" && !STEPS[0].fields.some((f) => errors[f])
      : !STEPS[1].fields.some((f) => errors[f]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    // Enter on a field, or Next, moves on when the step is valid.
    if (step < 3) {
      if (canNext) setStep(step + 1);
      return;
    }
    if (Object.keys(validateForm(form, today)).length > 0) return;
    const created = await create(toPatientInput(form), (field, error) => {
      // Back to the step holding the refused field, with the refusal under it.
      setRefused((r) => ({ ...r, [field]: error }));
      const at = STEPS.findIndex((s) => s.fields.includes(field));
      if (at >= 0) setStep(at + 1);
      setTimeout(() => focusFirstInvalid(stepRef.current), 0);
    });
    if (created) {
      done.current = true;
      usePatientDraftStore.getState().clear();
      onClose();
    }
  };

  const current = STEPS[step - 1];
  const progress = `${t("patients.form.progress", { current: step, total: STEPS.length })} · ${t(current.title)}`;
  // Next says why it is off: the names are missing, or a field of the step is refused.
  const blocked = step < 3 && !canNext ? t(step === 1 && (form.firstName.trim() === "" || form.lastName.trim() === "") ? "patients.form.next_blocked.names" : "patients.form.next_blocked.errors") : null;
  return (
    <section className="tv-page tv-patient-wizard" data-testid="patient-create-wizard" ref={stepRef}>
      <PageHeader title={t("patients.section.new")} description={progress} />
      <ol className="tv-steps">
        {STEPS.map((s, i) => {
          const Icon = STEP_ICONS[i];
          const state = i + 1 < step ? "done" : i + 1 === step ? "current" : "todo";
          return (
            <li key={s.title} className="tv-steps__item" data-state={state} aria-current={state === "current" ? "step" : undefined}>
              <span className="tv-steps__icon" aria-hidden="true">
                <Icon size={16} />
              </span>
              <span className="tv-steps__label">{t(s.title)}</span>
            </li>
          );
        })}
      </ol>
      <ProgressBar value={step} max={STEPS.length} label={progress} />
      {restored && (
        <div className="tv-patient-wizard__draft" role="status">
          <span>{t("patients.form.draft_restored")}</span>
          <Button type="button" variant="link" size="sm" onClick={discard}>
            {t("patients.form.draft_discard")}
          </Button>
        </div>
      )}
      <form onSubmit={submit} noValidate className="tv-patient-wizard__form">
        <Card className="tv-patient-wizard__card">
          <FieldList names={current.fields} form={form} errors={shown} today={today} onChange={change} />
        </Card>
        <div className="tv-patient-wizard__actions">
          {step === 1 ? (
            <Button type="button" variant="outline" onClick={cancel}>
              {t("common.cancel")}
            </Button>
          ) : (
            <Button type="button" variant="outline" onClick={() => setStep((s) => s - 1)}>
              <ChevronLeftIcon aria-hidden="true" size={16} />
              {t("common.prev")}
            </Button>
          )}
          <span className="tv-patient-wizard__spacer" />
          {savedAt && (
            <span className="tv-patient-wizard__saved" data-testid="draft-saved">
              {t("patients.form.draft_saved", { time: formatTime(savedAt, i18n.language) })}
            </span>
          )}
          {blocked && (
            <span id="tv-wizard-next-reason" className="tv-patient-wizard__reason">
              {blocked}
            </span>
          )}
          {/* Distinct keys: the click on Next must not land on the submit button that replaces it. */}
          {step < 3 ? (
            <Button key="next" type="submit" disabled={!canNext} aria-describedby={blocked ? "tv-wizard-next-reason" : undefined} data-testid="wizard-next">
              {t("common.next")}
              <ChevronRightIcon aria-hidden="true" size={16} />
            </Button>
          ) : (
            <Button key="submit" type="submit" disabled={pending}>
              {pending ? t("patients.form.saving") : t("patients.form.submit_create")}
            </Button>
          )}
        </div>
      </form>
    </section>
  );
}
