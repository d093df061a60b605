import { useTranslation } from "react-i18next";
import { toast } from "../../../components/toast";
import { patientsApi, toCommandError, useCommandMutation } from "../../../ipc";
import type { CreatePatientInput, Patient } from "../../../ipc/records";
import { refusedField, type FieldName } from "./model";

// A field the backend refused, for the form to show next to that field.
export type OnRefused = (field: FieldName, error: string) => void;

// The backend's own rule text goes under the toast, so a refused field is named.
function useSaveFailure() {
  const { t, i18n } = useTranslation();
  return (error: unknown, onRefused?: OnRefused) => {
    const text = toCommandError(error).message;
    console.error("[patients] save failed");
    const refused = refusedField(text);
    if (refused && onRefused) onRefused(refused.field, refused.error);
    toast.error(t("patients.form.error.save"), text && text !== "Unknown error" ? { description: i18n.exists(text) ? t(text) : text } : undefined);
  };
}

export function useCreatePatient() {
  const fail = useSaveFailure();
  const mutation = useCommandMutation((input: CreatePatientInput) => patientsApi.create(input));
  return {
    pending: mutation.isPending,
    create: async (input: CreatePatientInput, onRefused?: OnRefused): Promise<Patient | undefined> => {
      try {
        return await mutation.mutateAsync(input);
      } catch (error) {
        fail(error, onRefused);
        return undefined;
      }
    },
  };
}

export function useUpdatePatient() {
  const fail = useSaveFailure();
  const { t } = useTranslation();
  const mutation = useCommandMutation(({ id, input }: { id: number | string; input: CreatePatientInput }) => patientsApi.update(id, input), {
    onSuccess: () => toast.success(t("patients.form.success.update")),
  });
  return {
    pending: mutation.isPending,
    update: async (id: number | string, input: CreatePatientInput, onRefused?: OnRefused): Promise<Patient | undefined> => {
      try {
        return await mutation.mutateAsync({ id, input });
      } catch (error) {
        fail(error, onRefused);
        return undefined;
      }
    },
  };
}

export function useDeletePatient() {
  const fail = useSaveFailure();
  const mutation = useCommandMutation((id: number | string) => patientsApi.delete(id));
  return {
    pending: mutation.isPending,
    remove: async (id: number | string): Promise<boolean> => {
      try {
        await mutation.mutateAsync(id);
        return true;
      } catch (error) {
        fail(error);
        return false;
      }
    },
  };
}
