// The settings page's billing tab: prefix and numbering, the invoice's look, how invoices are
// produced, the practitioner's billing identity, then the payment methods card. Each card's own
// button saves that card's fields, and only those.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Alert, Button, Card, CardContent, CardHeader, CardTitle, FormField, FormGrid, SegmentedChoice } from "../../../components";
import { billingSettingsApi, settingsApi } from "../../../ipc/groups";
import { queryKeys } from "../../../ipc/queryKeys";
import type { InvoiceSettings, PractitionerProfile } from "../../../ipc/records";
import { homeDir, openDialog } from "../../../ipc/shell";
import { useUnsavedChanges } from "../../../components/unsavedChanges";
import { toast } from "../../../components/toast";
import { useInvoiceSettings } from "../../../shared/invoices/useInvoiceSettings";
import { warningTexts } from "../../../shared/invoices/warnings";
import { InvoiceNumberingPanel } from "./InvoiceNumberingPanel";
import { PractitionerIdentityCard } from "./PractitionerIdentityCard";
import "../../../shared/invoices/invoices.css";
import { Select, TextInput } from "../../../components/TextInput";

const CIVILITIES = ["none", "mr", "mme", "dr"] as const;
const CIVILITY_TITLES: Record<string, string> = { none: "", mr: "M.", mme: "Mme", dr: "Dr" };
const PREFIX_MAX = 20;
const TEXT_MAX = 100;
const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "webp", "bmp"];

// The fields of the record each card holds and saves.
type Field = keyof InvoiceSettings;
export const NUMBERING_CARD_FIELDS: readonly Field[] = ["invoice_prefix"];
export const APPEARANCE_CARD_FIELDS: readonly Field[] = [
  "document_type",
  "civility",
  "display_name",
  "professional_title",
  "structure_name",
  "paid_label",
  "vat_statement",
  "logo_path",
  "signature_path",
];
export const GENERATION_CARD_FIELDS: readonly Field[] = ["open_invoice_after_generate", "use_libreoffice", "output_dir"];
const ALL_CARD_FIELDS = [...NUMBERING_CARD_FIELDS, ...APPEARANCE_CARD_FIELDS, ...GENERATION_CARD_FIELDS];

const pick = (record: InvoiceSettings, fields: readonly Field[]): Partial<InvoiceSettings> =>
  Object.fromEntries(fields.map((f) => [f, record[f]])) as Partial<InvoiceSettings>;
const differs = (a: InvoiceSettings, b: InvoiceSettings, fields: readonly Field[]) => fields.some((f) => a[f] !== b[f]);

const profileName = (profile: PractitionerProfile | null | undefined) =>
  [profile?.first_name, profile?.last_name]
    .map((part) => (typeof part === "string" ? part.trim() : ""))
    .filter((part) => part !== "")
    .join(" ");

// The form's first filling: an unknown civility becomes "none", an empty name takes the profile's,
// and a name that only repeats the civility's title before the profile's names loses the title.
export function initialForm(record: InvoiceSettings, profile: PractitionerProfile | null | undefined): InvoiceSettings {
  const civility = (CIVILITIES as readonly string[]).includes(record.civility) ? record.civility : "none";
  const fromProfile = profileName(profile);
  let name = (record.display_name ?? "").trim();
  if (name === "") name = fromProfile;
  else if (fromProfile !== "") {
    const title = CIVILITY_TITLES[civility];
    const withTitle = title ? `${title} ${fromProfile}` : fromProfile;
    if (name === withTitle) name = fromProfile;
  }
  return { ...record, civility, display_name: name };
}

// `paymentMethods`: the payment methods card, shown last, the tab loaded or not.
export function BillingSettingsTab({ paymentMethods }: { paymentMethods: ReactNode }) {
  const { t } = useTranslation();
  const accessor = useInvoiceSettings();
  const profile = useQuery({ queryKey: queryKeys.settings.profile(), queryFn: () => settingsApi.getProfile(), retry: false });
  const [form, setForm] = useState<InvoiceSettings | null>(null);
  // The form as last loaded or saved, card by card: what "unsaved" is measured against.
  const [baseline, setBaseline] = useState<InvoiceSettings | null>(null);
  const [warnings, setWarnings] = useState<string[]>([]);
  const [home, setHome] = useState<string | null>(null);

  useEffect(() => {
    if (form === null && accessor.settings) {
      const first = initialForm(accessor.settings, profile.data);
      setForm(first);
      setBaseline(first);
    }
  }, [accessor.settings, profile.data, form]);
  const dirty = (fields: readonly Field[]) => form !== null && baseline !== null && differs(form, baseline, fields);
  useUnsavedChanges(dirty(ALL_CARD_FIELDS));
  useEffect(() => {
    let live = true;
    homeDir().then(
      (dir) => live && setHome(dir),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  if (!form) {
    return (
      <div className="tv-billing-settings">
        <p className="tv-muted">{t("settings.billing.loading")}</p>
        {paymentMethods}
      </div>
    );
  }

  const set = (patch: Partial<InvoiceSettings>) => setForm({ ...form, ...patch });
  // The stored record with this card's fields as typed; the other cards' edits stay in the form.
  const withCard = (fields: readonly Field[]): InvoiceSettings => ({ ...(accessor.settings ?? form), ...pick(form, fields) });
  const markSaved = (fields: readonly Field[]) => setBaseline((b) => ({ ...(b ?? form), ...pick(form, fields) }));
  const saveCard = async (fields: readonly Field[]) => {
    if (await accessor.save(withCard(fields))) markSaved(fields);
  };
  // The numbering card saves its prefix with the scheme, and tells the outcome itself.
  const savePrefix = async (): Promise<boolean> => {
    if (!dirty(NUMBERING_CARD_FIELDS)) return true;
    try {
      await accessor.store(withCard(NUMBERING_CARD_FIELDS));
      markSaved(NUMBERING_CARD_FIELDS);
      return true;
    } catch (error) {
      const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
      toast.error(message.trim() || t("settings.billing.load_error"));
      return false;
    }
  };
  const pathValue = (text: string) => (text.trim() === "" ? null : text);
  const chooseImage = async (field: "logo_path" | "signature_path") => {
    try {
      const chosen = await openDialog({ multiple: false, directory: false, filters: [{ name: t("settings.billing.image_filter"), extensions: IMAGE_EXTENSIONS }] });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (typeof path === "string" && path !== "") set({ [field]: path });
    } catch (error) {
      console.warn("[billing] file dialog failed", error);
    }
  };
  const chooseOutputDir = async () => {
    try {
      const chosen = await billingSettingsApi.pickOutputFolder();
      if (typeof chosen === "string" && chosen !== "") set({ output_dir: chosen });
    } catch (error) {
      console.warn("[billing] folder dialog failed", error);
    }
  };
  const preview = async () => {
    setWarnings([]);
    const result = await accessor.preview(form);
    if (result) {
      markSaved(ALL_CARD_FIELDS);
      setWarnings(result.warnings ?? []);
    }
  };
  const defaultDir = home ? `${home.replace(/\/+$/, "")}/invoices` : "~/invoices";
  const shownWarnings = warningTexts(warnings, t);

  const text = (field: keyof InvoiceSettings, label: string, max?: number, placeholder?: string) => (
    <FormField label={label} span={3}>
      {(control) => (
        <TextInput
          {...control}
          name={field}
          maxLength={max}
          placeholder={placeholder}
          value={(form[field] as string | null) ?? ""}
          onChange={(e) => set({ [field]: e.target.value })}
        />
      )}
    </FormField>
  );
  const imagePath = (field: "logo_path" | "signature_path", label: string) => (
    <FormField label={label} span={6}>
      {(control) => (
        <div className="tv-billing-settings__path">
          <TextInput {...control} name={field} value={form[field] ?? ""} onChange={(e) => set({ [field]: pathValue(e.target.value) })} />
          <Button variant="outline" size="sm" onClick={() => void chooseImage(field)}>
            {t("settings.billing.choose")}
          </Button>
        </div>
      )}
    </FormField>
  );

  return (
    <div className="tv-billing-settings" data-testid="billing-settings">
      <p className="tv-muted">{t("settings.billing.subtitle")}</p>
      <Card>
        <CardContent>
          {shownWarnings.length > 0 && (
            <Alert tone="warning" title={t("settings.billing.warnings_title")}>
              <ul className="tv-billing-prompt__list">
                {shownWarnings.map((w) => (
                  <li key={w}>{w}</li>
                ))}
              </ul>
            </Alert>
          )}
          <FormGrid>
            <FormField label={t("settings.billing.prefix")} span={3}>
              {(control) => (
                <TextInput {...control} name="invoice_prefix" maxLength={PREFIX_MAX} value={form.invoice_prefix} onChange={(e) => set({ invoice_prefix: e.target.value })} />
              )}
            </FormField>
          </FormGrid>
          <InvoiceNumberingPanel prefix={form.invoice_prefix} prefixDirty={dirty(NUMBERING_CARD_FIELDS)} savePrefix={savePrefix} />
        </CardContent>
      </Card>

      <Card>
        <CardHeader>
          <CardTitle>{t("settings.billing.appearance")}</CardTitle>
        </CardHeader>
        <CardContent>
          <FormGrid>
            <FormField label={t("settings.billing.document_type")} span={6}>
              {() => (
                <SegmentedChoice
                  label={t("settings.billing.document_type")}
                  value={form.document_type === "invoice" ? "invoice" : "note"}
                  options={[
                    { value: "note", label: t("settings.billing.document_type.note") },
                    { value: "invoice", label: t("settings.billing.document_type.invoice") },
                  ]}
                  onChange={(value) => set({ document_type: value })}
                />
              )}
            </FormField>
            <FormField label={t("settings.billing.civility")} span={3}>
              {(control) => (
                <Select {...control} name="civility" value={form.civility} onChange={(e) => set({ civility: e.target.value })}>
                  {CIVILITIES.map((value) => (
                    <option key={value} value={value}>
                      {t(`settings.billing.civility.${value}`)}
                    </option>
                  ))}
                </Select>
              )}
            </FormField>
            {text("display_name", t("settings.billing.display_name"), TEXT_MAX)}
            {text("professional_title", t("settings.billing.professional_title"), TEXT_MAX, t("settings.billing.professional_title_placeholder"))}
            {text("structure_name", t("settings.billing.structure_name"), TEXT_MAX)}
            {text("paid_label", t("settings.billing.paid_label"))}
            {text("vat_statement", t("settings.billing.vat_statement"))}
            {imagePath("logo_path", t("settings.billing.logo"))}
            {imagePath("signature_path", t("settings.billing.signature"))}
          </FormGrid>
          <div className="tv-billing-settings__actions">
            <Button onClick={() => void saveCard(APPEARANCE_CARD_FIELDS)} disabled={accessor.saving} data-testid="billing-appearance-save">
              {t("settings.billing.save")}
            </Button>
          </div>
        </CardContent>
      </Card>

      <Card>
        <CardHeader>
          <CardTitle>{t("settings.billing.generation")}</CardTitle>
        </CardHeader>
        <CardContent>
          <div className="tv-billing-settings__checks">
            <label className="tv-check">
              <input type="checkbox" name="open_invoice_after_generate" checked={form.open_invoice_after_generate} onChange={(e) => set({ open_invoice_after_generate: e.target.checked })} />
              {t("settings.billing.open_after_generate")}
            </label>
            <label className="tv-check">
              <input type="checkbox" name="use_libreoffice" checked={form.use_libreoffice} onChange={(e) => set({ use_libreoffice: e.target.checked })} />
              {t("settings.billing.use_libreoffice")}
            </label>
            <p className="tv-muted">{t("settings.billing.use_libreoffice_hint")}</p>
          </div>
          <FormGrid>
            <FormField label={t("settings.billing.output_dir")} span={6}>
              {(control) => (
                <div className="tv-billing-settings__path">
                  <TextInput {...control} name="output_dir" readOnly value={form.output_dir ?? defaultDir} />
                  <Button variant="outline" size="sm" onClick={() => void chooseOutputDir()}>
                    {t("settings.billing.choose")}
                  </Button>
                  {form.output_dir !== null && (
                    <Button variant="ghost" size="sm" onClick={() => set({ output_dir: null })}>
                      {t("settings.billing.reset")}
                    </Button>
                  )}
                </div>
              )}
            </FormField>
          </FormGrid>
          <div className="tv-billing-settings__actions">
            <Button variant="outline" onClick={() => void preview()} disabled={accessor.previewing} data-testid="billing-preview">
              {t("settings.billing.preview")}
            </Button>
            <Button onClick={() => void saveCard(GENERATION_CARD_FIELDS)} disabled={accessor.saving} data-testid="billing-save">
              {accessor.saving ? t("settings.billing.saving") : t("settings.billing.save")}
            </Button>
          </div>
        </CardContent>
      </Card>

      <PractitionerIdentityCard />

      {paymentMethods}
    </div>
  );
}
