// The mail tabs' working copy of the invoice settings, taken when they first load, and its save.
import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "../../components";
import { toCommandError } from "../../ipc/errors";
import { settingsApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import { useCommandMutation } from "../../ipc/useCommandMutation";
import type { InvoiceSettings } from "../../ipc/records";
import { withDefaults } from "../../ipc/recordRules";
import { useInvoiceSettings } from "../../shared/invoices/useInvoiceSettings";

export function useSettingsCopy() {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const { settings } = useInvoiceSettings();
  const [form, setForm] = useState<InvoiceSettings | null>(null);
  useEffect(() => {
    if (form === null && settings) setForm(settings);
  }, [settings, form]);

  const store = useCommandMutation(({ record }: { record: InvoiceSettings; successKey: string }) => settingsApi.updateInvoiceSettings(withDefaults(record)), {
    onSuccess: (saved, { successKey }) => {
      queryClient.setQueryData(queryKeys.settings.invoice(), saved);
      // The stored password is never sent back: the copy keeps an empty one, which keeps it.
      setForm((f) => (f ? { ...f, smtp_password: "" } : f));
      toast.success(t(successKey));
    },
    onError: (error) => {
      const text = toCommandError(error).message;
      toast.error(text && text.trim() && text !== "Unknown error" ? text : t("settings.billing.error"));
    },
  });
  const saving = store.isPending;
  // Answers whether the save went through; a failure is shown here.
  const save = (successKey: string): Promise<boolean> =>
    form ? store.mutateAsync({ record: form, successKey }).then(
      () => true,
      () => false,
    ) : Promise.resolve(false);
  const update = (patch: Partial<InvoiceSettings>) => setForm((f) => (f ? { ...f, ...patch } : f));
  return { form, setForm, update, save, saving };
}
