// Writing a free-form e-mail to a patient: sent at once through the practitioner's SMTP account.
import { useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, DialogFooter, FormField, Modal, toast } from "../../components";
import { givenName, personInitials, personName } from "../../components/personName";
import { toCommandError } from "../../ipc/errors";
import { patientsApi, settingsApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import type { Patient } from "../../ipc/records";
import { useCommandMutation } from "../../ipc/useCommandMutation";
import { EmailFailureNotice, type EmailFailure } from "./EmailFailureNotice";
import { emailErrorKey } from "./errorText";
import { smtpConfigured } from "./plan";
import "./email.css";
import "./texts";
import { TextArea, TextInput } from "../../components/TextInput";

const SUBJECT_MAX = 200;
const blank = (value: string | null | undefined) => !value || value.trim() === "";

export function PatientEmailDialog({ patient, onClose }: { patient: Patient; onClose: () => void }) {
  const { t } = useTranslation();
  // Mounted when opened: subject and message start empty and the settings are read anew.
  const [subject, setSubject] = useState("");
  const [body, setBody] = useState("");
  const [failure, setFailure] = useState<EmailFailure | null>(null);
  const settings = useQuery({ queryKey: queryKeys.settings.invoice(), queryFn: () => settingsApi.getInvoiceSettings(), refetchOnMount: "always" });
  const first = givenName(patient);
  const name = personName(patient);
  const initials = personInitials(patient);
  const address = (patient.email ?? "").trim();
  const configured = smtpConfigured(settings.data);
  const send = useCommandMutation(() => patientsApi.sendEmail(patient.id, subject, body), {
    onMutate: () => setFailure(null),
    onSuccess: () => {
      toast.success(t("patients.email.send.success"));
      onClose();
    },
    // The page's words for the kinds it knows, a general text otherwise; the backend's own text
    // stays behind "Détails".
    onError: (error) => {
      const raw = toCommandError(error).message ?? "";
      const key = emailErrorKey(raw);
      const worded = key === null ? t("patients.email.send.error") : t(key);
      setFailure({ worded, raw });
      toast.error(worded);
    },
  });
  const canSend = !send.isPending && !blank(subject) && !blank(body) && address !== "" && configured;
  return (
    <Modal
      open
      title={t("patients.email.title", { name: first })}
      description={t("patients.email.subtitle")}
      onClose={onClose}
      footer={
        <DialogFooter>
          <p className="tv-email-dialog__footer-note tv-muted" data-testid="patient-email-smtp">
            {configured ? t("patients.email.smtp_ok", { address: settings.data?.smtp_from_email?.trim() ?? "" }) : t("patients.email.smtp_missing")}
          </p>
          <Button variant="outline" onClick={onClose}>
            {t("common.cancel")}
          </Button>
          <Button disabled={!canSend} aria-busy={send.isPending || undefined} onClick={() => send.mutate()} data-testid="patient-email-send">
            {t(send.isPending ? "patients.email.sending" : "patients.email.send")}
          </Button>
        </DialogFooter>
      }
    >
      <div className="tv-email-settings">
        <div className="tv-email-dialog__recipient" aria-label={t("patients.email.recipient")}>
          <span className="tv-avatar" aria-hidden="true">
            {initials}
          </span>
          <div>
            <strong>{name}</strong>
            <p className="tv-muted tv-email-dialog__footer-note">{address || t("patients.email.no_email")}</p>
          </div>
        </div>
        <FormField label={t("patients.email.subject")}>
          {(control) => (
            <TextInput
              {...control}
              maxLength={SUBJECT_MAX}
              placeholder={t("patients.email.subject_placeholder")}
              value={subject}
              onChange={(e) => setSubject(e.target.value)}
              data-testid="patient-email-subject"
            />
          )}
        </FormField>
        <FormField label={t("patients.email.message")}>
          {(control) => (
            <TextArea
              {...control}
              rows={8}
              placeholder={t("patients.email.message_placeholder")}
              value={body}
              onChange={(e) => setBody(e.target.value)}
              data-testid="patient-email-message"
            />
          )}
        </FormField>
        {failure && <EmailFailureNotice failure={failure} title={t("patients.email.send.error")} testId="patient-email-failure" />}
      </div>
    </Modal>
  );
}
