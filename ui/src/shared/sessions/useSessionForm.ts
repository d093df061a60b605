import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "../../components/toast";
import { calendarApi, patientsApi, sessionsApi, tariffsApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import { useCommandMutation } from "../../ipc/useCommandMutation";
import type { ConflictingEvent, PatientListItem, TariffItem } from "../../ipc/records";
import {
  buildSessionInput,
  eligibleTariffs,
  emptyForm,
  filterPatients,
  formFromSession,
  hasEnded,
  preferredTariffId,
  reconcileForm,
  saveErrorText,
  validateSessionForm,
  type SessionFormValues,
} from "./model";

export interface UseSessionFormOptions {
  patients: readonly PatientListItem[];
  // Undefined while the catalogue loads: a loaded session's tariff is then left as it is.
  tariffs: readonly TariffItem[] | undefined;
}

export function useSessionForm({ patients, tariffs }: UseSessionFormOptions) {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const [dialogOpen, setDialogOpen] = useState(false);
  const [editingSessionId, setEditingSessionId] = useState<number | null>(null);
  const [form, setFormState] = useState<SessionFormValues>(() => emptyForm());
  const [formError, setFormError] = useState<string | null>(null);
  // The submission, checks and calendar question included, is one pending step.
  const { mutateAsync: submitting, isPending: saving } = useCommandMutation((work: () => Promise<void>) => work());
  const [calendarConflicts, setCalendarConflicts] = useState<ConflictingEvent[]>([]);
  const conflictsShown = useRef(false);
  const [patientSearch, setPatientSearch] = useState("");
  const [showPatientDropdown, setShowPatientDropdown] = useState(false);
  const [forceNewPatientMotive, setForceNewPatientMotive] = useState(false);
  const [checkingPatientHistory, setCheckingPatientHistory] = useState(false);
  const [confirmDeleteState, setConfirmDeleteState] = useState<{ open: boolean; sessionId: number | null }>({ open: false, sessionId: null });

  const setForm = useCallback((update: SessionFormValues | ((f: SessionFormValues) => SessionFormValues)) => setFormState(update), []);
  const handleSelectChange = useCallback(
    (field: keyof SessionFormValues, value: string) => setFormState((f) => ({ ...f, [field]: value })),
    [],
  );

  const hasCurrentSessionEnded = useMemo(() => hasEnded(form.dateStart, form.durationMin), [form.dateStart, form.durationMin]);
  const filteredTariffs = useMemo(() => eligibleTariffs(tariffs ?? [], form.status), [tariffs, form.status]);
  const preferred = preferredTariffId(filteredTariffs);
  const patientsById = useMemo(() => new Map(patients.map((p) => [p.id, p])), [patients]);
  const filteredPatients = useMemo(() => filterPatients(patients, patientSearch), [patients, patientSearch]);
  const selectedTariff = (tariffs ?? []).find((x) => String(x.id) === form.tariffId) ?? null;

  const patientId = form.patientId;
  const patient = useQuery({
    queryKey: queryKeys.patients.detail(patientId),
    queryFn: () => patientsApi.get(patientId),
    enabled: dialogOpen && patientId !== "",
  });
  const patientExpectedCurrency = patient.data?.expected_currency ?? null;

  // Status follows the clock and the tariff follows the status, while the dialog is open.
  useEffect(() => {
    if (!dialogOpen || tariffs === undefined) return;
    setFormState((f) => reconcileForm(f, hasCurrentSessionEnded, tariffs));
  }, [dialogOpen, hasCurrentSessionEnded, tariffs, form.status, form.tariffId]);

  // A new slot needs its own agenda check.
  useEffect(() => {
    setCalendarConflicts([]);
    conflictsShown.current = false;
  }, [form.dateStart, form.durationMin]);

  const checkPatientHistory = useCallback(
    async (id: string) => {
      if (id === "") return;
      setCheckingPatientHistory(true);
      try {
        // The patient and the catalogue may not be loaded yet when the dialog opens on a preset patient.
        const [timeline, record, catalogue] = await Promise.all([
          patientsApi.getTimeline(id),
          queryClient.fetchQuery({ queryKey: queryKeys.patients.detail(id), queryFn: () => patientsApi.get(id) }).catch(() => null),
          queryClient.fetchQuery({ queryKey: queryKeys.tariffs.all, queryFn: () => tariffsApi.list() }).catch(() => [] as TariffItem[]),
        ]);
        const motive = timeline.length === 0 ? "new_patient" : "follow_up";
        const defaultTariff = record?.default_tariff_id ?? null;
        setFormState((f) => {
          const eligible = eligibleTariffs(catalogue, f.status);
          const tariffId = defaultTariff !== null && eligible.some((x) => x.id === defaultTariff) ? String(defaultTariff) : f.tariffId;
          return { ...f, motive, tariffId };
        });
        setForceNewPatientMotive(true);
      } catch {
        // Without the history the practitioner chooses the motive.
      } finally {
        setCheckingPatientHistory(false);
      }
    },
    [queryClient],
  );

  const handleAdd = useCallback(
    (presetPatientId?: string | number) => {
      const preset = presetPatientId === undefined || presetPatientId === null ? "" : String(presetPatientId);
      setEditingSessionId(null);
      setFormState(emptyForm(new Date(), preset));
      setFormError(null);
      setCalendarConflicts([]);
      conflictsShown.current = false;
      setForceNewPatientMotive(false);
      setPatientSearch("");
      setDialogOpen(true);
      if (preset !== "") void checkPatientHistory(preset);
    },
    [checkPatientHistory],
  );

  const handleEdit = useCallback(
    async (sessionId: number) => {
      setEditingSessionId(sessionId);
      setFormError(null);
      setForceNewPatientMotive(true);
      try {
        const session = await sessionsApi.get(sessionId);
        setFormState(formFromSession(session));
        setCalendarConflicts([]);
        conflictsShown.current = false;
        setPatientSearch("");
        setDialogOpen(true);
      } catch {
        toast.error(t("sessions.edit.error_loading"));
      }
    },
    [t],
  );

  const handleClose = useCallback(() => {
    setDialogOpen(false);
    setCalendarConflicts([]);
    conflictsShown.current = false;
  }, []);

  const handleSubmit = useCallback(async () => {
    setFormError(null);
    await submitting(async () => {
      const check = validateSessionForm(form, hasCurrentSessionEnded);
      if (check.blocked) {
        if (check.banner) setFormError(check.banner);
        return;
      }
      const input = buildSessionInput(form);
      if (!conflictsShown.current) {
        try {
          const conflicts = await calendarApi.checkConflictsForSlot(input.date_start, input.duration_min);
          if (Array.isArray(conflicts) && conflicts.length > 0) {
            setCalendarConflicts(conflicts);
            conflictsShown.current = true;
            return;
          }
        } catch {
          // The agenda check is advisory: the save goes on without it.
        }
      }
      try {
        if (editingSessionId !== null) {
          await sessionsApi.update({ ...input, id: editingSessionId });
          toast.success(t("sessions.profile.save_success"));
        } else {
          await sessionsApi.create(input);
        }
      } catch (error) {
        console.error("[useSessionForm] handleSubmit error (raw):", error, error instanceof Error ? (error as { raw?: unknown }).raw : error);
        setFormError(saveErrorText(error));
        return;
      }
      setCalendarConflicts([]);
      conflictsShown.current = false;
      setDialogOpen(false);
    });
  }, [form, hasCurrentSessionEnded, editingSessionId, submitting, t]);

  const openConfirmDelete = useCallback((sessionId: number) => setConfirmDeleteState({ open: true, sessionId }), []);
  const closeConfirmDelete = useCallback(() => setConfirmDeleteState({ open: false, sessionId: null }), []);
  const handleConfirmDelete = useCallback(async () => {
    const id = confirmDeleteState.sessionId;
    if (id === null) return;
    try {
      await sessionsApi.delete(id);
      toast.success(t("sessions.delete.success"));
    } catch {
      toast.error(t("sessions.delete.error"));
    } finally {
      setConfirmDeleteState({ open: false, sessionId: null });
    }
  }, [confirmDeleteState.sessionId, t]);

  return {
    dialogOpen,
    editingSessionId,
    form,
    formError,
    saving,
    calendarConflicts,
    forceNewPatientMotive,
    checkingPatientHistory,
    hasCurrentSessionEnded,
    filteredTariffs,
    preferredTariffId: preferred,
    filteredPatients,
    patientsById,
    selectedTariff,
    patientExpectedCurrency,
    patientSearch,
    showPatientDropdown,
    confirmDeleteState,
    handleAdd,
    handleEdit,
    handleClose,
    setForm,
    handleSelectChange,
    checkPatientHistory,
    setDialogOpen,
    setPatientSearch,
    setShowPatientDropdown,
    handleSubmit,
    openConfirmDelete,
    closeConfirmDelete,
    handleConfirmDelete,
  };
}

export type SessionFormState = ReturnType<typeof useSessionForm>;
