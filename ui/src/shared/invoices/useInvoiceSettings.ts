// The one accessor of the invoice settings record: every screen reads it from the same cache entry
// and saves it whole through update_invoice_settings.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "../../components/toast";
import { settingsApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import { useCommandMutation } from "../../ipc/useCommandMutation";
import type { GenerateInvoicesResult, InvoiceSettings } from "../../ipc/records";
import { withDefaults } from "../../ipc/recordRules";
import { previewDrawnInvoice } from "./billingRun";

// The record's defaults live beside the records; the screens that read the record find them here too.
export { DEFAULT_INVOICE_SETTINGS, withDefaults } from "../../ipc/recordRules";

const failure = (error: unknown) => {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return message.trim();
};

export function useInvoiceSettings() {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const query = useQuery({ queryKey: queryKeys.settings.invoice(), queryFn: () => settingsApi.getInvoiceSettings() });

  const store = useCallback(
    async (record: InvoiceSettings) => {
      const saved = await settingsApi.updateInvoiceSettings(withDefaults(record));
      queryClient.setQueryData(queryKeys.settings.invoice(), saved);
      return saved;
    },
    [queryClient],
  );

  const saving = useCommandMutation(({ record }: { record: InvoiceSettings; successText?: string }) => store(record), {
    onSuccess: (_saved, { successText }) => toast.success(successText ?? t("settings.billing.save_success")),
    onError: (error) => toast.error(failure(error) || t("settings.billing.load_error")),
  });
  const { mutateAsync: saveAsync } = saving;
  // Never fails towards the caller: a failure is shown and answers undefined.
  const save = useCallback(
    (record: InvoiceSettings, successText?: string): Promise<InvoiceSettings | undefined> => saveAsync({ record, successText }).catch(() => undefined),
    [saveAsync],
  );

  // Saves the form first, so that the preview shows what was typed.
  const previewing = useCommandMutation(
    async (record: InvoiceSettings): Promise<GenerateInvoicesResult> => {
      const saved = await store(record);
      return saved.use_libreoffice ? settingsApi.previewInvoice() : previewDrawnInvoice(saved);
    },
    {
      onSuccess: (result) => {
        const warnings = result.warnings?.length ?? 0;
        toast.success(warnings > 0 ? t("settings.billing.preview_warnings", { count: warnings }) : t("settings.billing.preview_success"));
      },
      onError: (error) => toast.error(t("settings.billing.preview_error", { error: failure(error) || t("common.error") })),
    },
  );
  const { mutateAsync: previewAsync } = previewing;
  const preview = useCallback((record: InvoiceSettings): Promise<GenerateInvoicesResult | undefined> => previewAsync(record).catch(() => undefined), [previewAsync]);

  // `store` saves without a word: for a caller that tells the outcome itself.
  return {
    query,
    settings: query.data ? withDefaults(query.data) : undefined,
    save,
    store,
    saving: saving.isPending,
    preview,
    previewing: previewing.isPending,
  };
}
