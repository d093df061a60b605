import { useQuery } from "@tanstack/react-query";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../../components/Button";
import { DialogFooter } from "../../../components/DialogFooter";
import { focusFirstInvalid } from "../../../components/focus";
import { Modal } from "../../../components/Modal";
import { patientsApi, queryKeys } from "../../../ipc";
import { FieldList } from "./fields";
import { fromPatient, localToday, toPatientInput, validateForm, type FieldName, type FormErrors, type PatientFormState } from "./model";
import type { Patient } from "../../../ipc/records";
import { useUpdatePatient } from "./mutations";

const SECTIONS: ReadonlyArray<{ title: string; fields: readonly FieldName[] }> = [
  { title: "patients.form.section.identity", fields: ["firstName", "lastName", "preferredFirstName", "birthDate", "civility", "sex"] },
  { title: "patients.form.section.contact", fields: ["email", "phone"] },
  { title: "patients.form.section.address_section", fields: ["addressNumber", "addressType", "addressStreet", "addressPostalCode", "addressCity", "addressComplement"] },
  { title: "patients.form.section.tariff_and_mutuelle", fields: ["defaultTariffId", "expectedCurrency", "hasMutuelle", "mutuelleSessionsCount"] },
  { title: "patients.form.section.notes_section", fields: ["notes"] },
];

export interface PatientEditDialogProps {
  patientId: number | string;
  open: boolean;
  onClose: () => void;
  onSaved?: () => void;
}

export function PatientEditDialog({ patientId, open, onClose, onSaved }: PatientEditDialogProps) {
  const { t } = useTranslation();
  const patient = useQuery({
    queryKey: queryKeys.patients.detail(String(patientId)),
    queryFn: () => patientsApi.get(patientId),
    enabled: open,
  });
  if (!open) return null;
  // A patient that cannot be read (deleted meanwhile, vault locked) must not leave a dialog that
  // never finishes loading: say so and let the practitioner close it.
  if (patient.isError) {
    return (
      <Modal open size="sm" title={t("patients.detail.edit_modal_title")} onClose={onClose}
        footer={
          <DialogFooter>
            <Button variant="outline" onClick={onClose}>
              {t("common.close")}
            </Button>
          </DialogFooter>
        }>
        <p role="alert">{t("patients.form.error.load")}</p>
      </Modal>
    );
  }
  if (!patient.data) return <p className="tv-muted">{t("patients.form.loading")}</p>;
  return <EditForm key={String(patientId)} patient={patient.data} onClose={onClose} onSaved={onSaved} />;
}

function EditForm({ patient, onClose, onSaved }: { patient: Patient; onClose: () => void; onSaved?: () => void }) {
  const { t } = useTranslation();
  const today = useMemo(() => localToday(), []);
  const [form, setForm] = useState<PatientFormState>(() => fromPatient(patient));
  const [errors, setErrors] = useState<FormErrors>({});
  const { update, pending } = useUpdatePatient();
  // Each refused submission takes the practitioner to the first field it names.
  const [refusals, setRefusals] = useState(0);
  useEffect(() => {
    if (refusals > 0) focusFirstInvalid();
  }, [refusals]);
  const refuse = (found: FormErrors) => {
    setErrors(found);
    setRefusals((n) => n + 1);
  };
  const submit = async () => {
    const found = validateForm(form, today);
    if (Object.keys(found).length > 0) return refuse(found);
    setErrors({});
    const saved = await update(patient.id, toPatientInput(form), (field, error) => refuse({ [field]: error }));
    if (saved !== undefined) {
      onClose();
      onSaved?.();
    }
  };
  return (
    <Modal
      open
      size="lg"
      title={t("patients.detail.edit_modal_title")}
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={<DialogFooter cancelLabel={t("common.cancel")} confirmLabel={t("patients.form.submit_update")} onCancel={onClose} confirmType="submit" submitting={pending} />}
    >
      {SECTIONS.map((section) => (
        <fieldset key={section.title} className="tv-fieldset">
          <legend className="tv-fieldset__legend">{t(section.title)}</legend>
          <FieldList names={section.fields} form={form} errors={errors} today={today} onChange={(patch) => setForm((f) => ({ ...f, ...patch }))} />
        </fieldset>
      ))}
    </Modal>
  );
}
