// The numbering scheme, under the prefix field of the billing tab: format, template, width and the
// next number, with a live preview of the next invoice number. Its button saves the scheme and the
// prefix above it.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Alert, Button, ConfirmDialog, FormField, FormGrid, toast } from "../../../components";
import { settingsApi } from "../../../ipc/groups";
import { queryKeys } from "../../../ipc/queryKeys";
import { useCommandMutation } from "../../../ipc/useCommandMutation";
import { useUnsavedChanges } from "../../../components/unsavedChanges";
import type { InvoiceNumberingSettings } from "../../../ipc/records";
import { filterTemplate, NEXT_MAX, NEXT_MIN, NUMBER_FORMATS, PADDING_MAX, PADDING_MIN, previewNumber, TEMPLATE_MAX } from "./numbering";
import { Select, TextInput } from "../../../components/TextInput";

const TEMPLATE_PLACEHOLDER = "{prefix}-{year}-{seq}";

const sameScheme = (a: InvoiceNumberingSettings, b: InvoiceNumberingSettings) =>
  a.format === b.format && (a.custom_template ?? "") === (b.custom_template ?? "") && a.padding === b.padding && a.current_next_number === b.current_next_number;

export interface InvoiceNumberingPanelProps {
  prefix: string;
  prefixDirty: boolean;
  // Saves the prefix; false when it failed (and said why).
  savePrefix: () => Promise<boolean>;
}

export function InvoiceNumberingPanel({ prefix, prefixDirty, savePrefix }: InvoiceNumberingPanelProps) {
  const { t } = useTranslation();
  const loaded = useQuery({ queryKey: queryKeys.settings.invoiceNumbering, queryFn: () => settingsApi.getInvoiceNumbering() });
  // A failed read of the duplicates counts as none.
  const duplicates = useQuery({
    queryKey: [...queryKeys.settings.invoiceNumbering, "duplicates"],
    queryFn: () => settingsApi.detectInvoiceNumberDuplicates().catch(() => []),
  });
  const [record, setRecord] = useState<InvoiceNumberingSettings | null>(null);
  const [stored, setStored] = useState<InvoiceNumberingSettings | null>(null);
  const savedNext = useRef(0);
  const [confirmLower, setConfirmLower] = useState(false);

  useEffect(() => {
    if (loaded.data && record === null) {
      setRecord(loaded.data);
      setStored(loaded.data);
      savedNext.current = loaded.data.current_next_number;
    }
  }, [loaded.data, record]);
  useUnsavedChanges(record !== null && stored !== null && !sameScheme(record, stored));
  // The scheme, then the prefix if it changed; the numbering's reads, its duplicates among them,
  // are read again by the save itself. False: the prefix failed, and said why.
  const submit = useCommandMutation(
    async (scheme: InvoiceNumberingSettings) => {
      const saved = await settingsApi.setInvoiceNumbering(scheme);
      setRecord(saved);
      setStored(saved);
      savedNext.current = saved.current_next_number;
      return !prefixDirty || (await savePrefix());
    },
    {
      onSuccess: (done) => {
        if (done) toast.success(t("settings.invoice_numbering.saved"));
      },
      onError: (error) => {
        const message = error instanceof Error ? error.message.trim() : "";
        toast.error(message || t("common.error"));
      },
    },
  );
  const saving = submit.isPending;

  if (!record) return <p className="tv-muted">{t("common.loading")}</p>;

  const set = (patch: Partial<InvoiceNumberingSettings>) => setRecord({ ...record, ...patch });
  const send = () => submit.mutate(record);
  const save = () => {
    const next = record.current_next_number;
    const padding = record.padding;
    if (!Number.isInteger(next) || next < NEXT_MIN || !Number.isInteger(padding) || padding < PADDING_MIN || padding > PADDING_MAX) {
      toast.error(t("settings.invoice_numbering.invalid"));
      return;
    }
    if (record.format === "CUSTOM" && !(record.custom_template ?? "").includes("{seq}")) {
      toast.error(t("settings.invoice_numbering.template_requires_seq"));
      return;
    }
    if (next < savedNext.current) setConfirmLower(true);
    else send();
  };
  const number = (text: string) => (text.trim() === "" ? NaN : Number(text));
  const found = duplicates.data ?? [];

  return (
    <section className="tv-invoice-numbering" aria-labelledby="invoice-numbering-title" data-testid="invoice-numbering">
      <h4 id="invoice-numbering-title" className="tv-invoice-numbering__title">
        {t("settings.invoice_numbering.title")}
      </h4>
      <p className="tv-muted">{t("settings.invoice_numbering.hint")}</p>
      {found.length > 0 && (
        <Alert tone="warning" title={t("settings.invoice_numbering.duplicates_detected")}>
          <ul className="tv-billing-prompt__list">
            {found.map((d) => (
              <li key={d.invoice_number}>{`${d.invoice_number} (${d.count})`}</li>
            ))}
          </ul>
        </Alert>
      )}
      <FormGrid>
        <FormField label={t("settings.invoice_numbering.format")} span={6}>
          {(control) => (
            <Select {...control} name="numberingFormat" value={record.format} onChange={(e) => set({ format: e.target.value })}>
              {NUMBER_FORMATS.map((name) => (
                <option key={name} value={name}>
                  {t(`settings.invoice_numbering.format.${name.toLowerCase()}`)}
                </option>
              ))}
            </Select>
          )}
        </FormField>
        {record.format === "CUSTOM" && (
          <FormField label={t("settings.invoice_numbering.template")} help={t("settings.invoice_numbering.template_hint")} span={6}>
            {(control) => (
              <TextInput
                {...control}
                className="tv-invoice-numbering__template"
                name="numberingTemplate"
                placeholder={TEMPLATE_PLACEHOLDER}
                maxLength={TEMPLATE_MAX}
                value={record.custom_template ?? ""}
                onChange={(e) => set({ custom_template: filterTemplate(e.target.value) })}
              />
            )}
          </FormField>
        )}
        <FormField label={t("settings.invoice_numbering.padding")} help={t("settings.invoice_numbering.padding_hint")} span={3}>
          {(control) => (
            <TextInput
              {...control}
              type="number"
              name="numberingPadding"
              min={PADDING_MIN}
              max={PADDING_MAX}
              value={Number.isFinite(record.padding) ? record.padding : ""}
              onChange={(e) => set({ padding: number(e.target.value) })}
            />
          )}
        </FormField>
        <FormField label={t("settings.invoice_numbering.next_number")} help={t("settings.invoice_numbering.legal_warning")} span={3}>
          {(control) => (
            <TextInput
              {...control}
              type="number"
              name="numberingNext"
              min={NEXT_MIN}
              max={NEXT_MAX}
              value={Number.isFinite(record.current_next_number) ? record.current_next_number : ""}
              onChange={(e) => set({ current_next_number: number(e.target.value) })}
            />
          )}
        </FormField>
      </FormGrid>
      <p className="tv-invoice-numbering__preview">
        {t("settings.invoice_numbering.preview")}{" "}
        <code data-testid="invoice-numbering-preview">
          {previewNumber(record.format, record.custom_template, prefix, record.current_next_number, record.padding, new Date())}
        </code>
      </p>
      <div className="tv-invoice-numbering__actions">
        <Button variant="outline" onClick={save} disabled={saving} data-testid="invoice-numbering-save">
          {t("settings.invoice_numbering.save")}
        </Button>
      </div>
      <ConfirmDialog
        open={confirmLower}
        variant="destructive"
        title={t("settings.invoice_numbering.lower_confirm.title")}
        description={t("settings.invoice_numbering.lower_confirm.description")}
        confirmLabel={t("settings.invoice_numbering.lower_confirm.confirm")}
        cancelLabel={t("settings.invoice_numbering.lower_confirm.cancel")}
        onConfirm={() => {
          setConfirmLower(false);
          void send();
        }}
        onCancel={() => setConfirmLower(false)}
      />
    </section>
  );
}
