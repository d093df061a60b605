import { useMutation } from "@tanstack/react-query";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Modal, toast } from "../../../components";
import { patientsApi } from "../../../ipc/groups";
import { failureText } from "./failureText";
import type { Patient } from "../../../ipc/records";
import { displayName } from "./model";

export function EmailDialog({ patient, onClose }: { patient: Patient; onClose: () => void }) {
  const { t } = useTranslation();
  const [subject, setSubject] = useState("");
  const [body, setBody] = useState("");
  const send = useMutation({
    mutationFn: () => patientsApi.sendEmail(patient.id, subject, body),
    onSuccess: () => {
      toast.success(t("patients.detail.email.sent"));
      onClose();
    },
    onError: (error) => toast.error(failureText(error, t("patients.detail.email.error"))),
  });
  return (
    <Modal
      open
      title={t("patients.detail.email.title", { name: displayName(patient) })}
      onClose={onClose}
      footer={
        <Button disabled={send.isPending || !subject.trim() || !body.trim()} onClick={() => send.mutate()}>
          {t("patients.detail.email.send")}
        </Button>
      }
    >
      <label>
        {t("patients.detail.email.subject")}
        <input value={subject} onChange={(e) => setSubject(e.target.value)} />
      </label>
      <label>
        {t("patients.detail.email.body")}
        <textarea value={body} onChange={(e) => setBody(e.target.value)} rows={8} />
      </label>
    </Modal>
  );
}
