import { useQuery } from "@tanstack/react-query";
import { useEffect, useMemo, useRef } from "react";
import { patientsApi, settingsApi, tariffsApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import { SessionFormDialog } from "./SessionFormDialog";
import { useSessionForm } from "./useSessionForm";

export interface PatientSessionDialogProps {
  patientId: number;
  onClose: () => void;
}

// The booking form opened over a patient's page, for that patient: the page behind stays where it was.
export function PatientSessionDialog({ patientId, onClose }: PatientSessionDialogProps) {
  const patients = useQuery({ queryKey: queryKeys.patients.list(""), queryFn: () => patientsApi.getAll() });
  const tariffs = useQuery({ queryKey: queryKeys.tariffs.all, queryFn: () => tariffsApi.list() });
  const methods = useQuery({ queryKey: queryKeys.settings.paymentMethods, queryFn: () => settingsApi.getPaymentMethods() });
  const patientList = useMemo(() => (Array.isArray(patients.data) ? patients.data : []), [patients.data]);
  const tariffList = useMemo(() => (Array.isArray(tariffs.data) ? tariffs.data : undefined), [tariffs.data]);
  const form = useSessionForm({ patients: patientList, tariffs: tariffList });
  const { handleAdd, dialogOpen } = form;

  const opened = useRef(false);
  useEffect(() => {
    if (opened.current) return;
    opened.current = true;
    handleAdd(patientId);
  }, [handleAdd, patientId]);
  const shown = useRef(false);
  useEffect(() => {
    if (dialogOpen) shown.current = true;
    else if (shown.current) onClose();
  }, [dialogOpen, onClose]);

  return <SessionFormDialog state={form} paymentMethods={Array.isArray(methods.data) ? methods.data : []} />;
}
