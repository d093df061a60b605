// The billing tab's "Données du praticien" card: the SIREN or SIRET, the RPPS and the ADELI numbers
// (each optional, both printed when both are known) and the practice's address every invoice
// prints. A field the online account's profile fills is shown read-only from it; every other field
// is typed here, checked by the backend and kept in the vault.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Alert, Button, Card, CardContent, CardHeader, CardTitle, FormField, FormGrid, type FieldSpan } from "../../../components";
import { toast } from "../../../components/toast";
import { billingSettingsApi } from "../../../ipc/groups";
import { queryKeys } from "../../../ipc/queryKeys";
import type { PractitionerIdentity, PractitionerIdentityView } from "../../../ipc/records";
import { useCommandMutation } from "../../../ipc/useCommandMutation";
import { TextInput } from "../../../components/TextInput";
import { accountNumberField } from "../../../shared/invoices/accountNumberField";

export { accountNumberField };

export type IdentityField = "siren" | "rpps" | "adeli" | "address_line1" | "address_line2" | "postcode" | "city";
type IdentityForm = Record<IdentityField, string>;

const TEXT_MAX = 100;
const HELP: Partial<Record<IdentityField, string>> = {
  siren: "settings.billing.identity.siren_help",
  rpps: "settings.billing.identity.rpps_help",
  adeli: "settings.billing.identity.adeli_help",
  postcode: "settings.billing.identity.postcode_help",
};
const ADDRESS_FIELDS: IdentityField[] = ["address_line1", "address_line2", "postcode", "city"];
const NUMBER_FIELDS = ["siren", "rpps", "adeli"] as const;
const isNumberField = (field: IdentityField): field is (typeof NUMBER_FIELDS)[number] => (NUMBER_FIELDS as readonly string[]).includes(field);

const valueOf = (identity: PractitionerIdentity | undefined, field: IdentityField): string | null => {
  if (!identity) return null;
  if (isNumberField(field)) return identity[field] ?? null;
  return identity.cabinet?.[field] ?? null;
};
const filled = (text: string | null | undefined): text is string => typeof text === "string" && text.trim() !== "";

// The fields the account's profile provides: the numbers one by one, the address as a whole.
export function accountFields(account: PractitionerIdentity | undefined): Set<IdentityField> {
  const out = new Set<IdentityField>();
  for (const field of NUMBER_FIELDS) if (filled(valueOf(account, field))) out.add(field);
  if (ADDRESS_FIELDS.some((field) => filled(valueOf(account, field)))) ADDRESS_FIELDS.forEach((field) => out.add(field));
  return out;
}

// The backend's refusal, one "[field] reason" line per field; a text without such lines stays whole.
export function fieldErrors(message: string): { fields: Partial<Record<IdentityField, string>>; other: string | null } {
  const fields: Partial<Record<IdentityField, string>> = {};
  const rest: string[] = [];
  for (const line of message.split("\n")) {
    const match = /^\[(siren|rpps|adeli|address_line1|address_line2|postcode|city)\] (.+)$/.exec(line.trim());
    if (match) fields[match[1] as IdentityField] = match[2];
    else if (line.trim() !== "") rest.push(line.trim());
  }
  return { fields, other: rest.length > 0 ? rest.join(" ") : null };
}

const formOf = (view: PractitionerIdentityView): IdentityForm => ({
  siren: view.local.siren ?? "",
  rpps: view.local.rpps ?? "",
  adeli: view.local.adeli ?? "",
  address_line1: view.local.cabinet?.address_line1 ?? "",
  address_line2: view.local.cabinet?.address_line2 ?? "",
  postcode: view.local.cabinet?.postcode ?? "",
  city: view.local.cabinet?.city ?? "",
});
const orNull = (text: string) => (text.trim() === "" ? null : text);

export function PractitionerIdentityCard() {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const query = useQuery({ queryKey: queryKeys.settings.practitionerIdentity(), queryFn: () => billingSettingsApi.getPractitionerIdentity(), retry: false });
  const [form, setForm] = useState<IdentityForm | null>(null);
  const [errors, setErrors] = useState<Partial<Record<IdentityField, string>>>({});
  const [failure, setFailure] = useState<string | null>(null);
  const store = useCommandMutation((identity: PractitionerIdentity) => billingSettingsApi.savePractitionerIdentity(identity), {
    onMutate: () => setFailure(null),
    onSuccess: (saved) => {
      queryClient.setQueryData(queryKeys.settings.practitionerIdentity(), saved);
      setForm(formOf(saved));
      setErrors({});
      toast.success(t("settings.billing.identity.saved"));
    },
    onError: (error) => {
      const message = error instanceof Error ? error.message : String(error);
      const parsed = fieldErrors(message);
      setErrors(parsed.fields);
      setFailure(parsed.other);
    },
  });
  const saving = store.isPending;

  useEffect(() => {
    if (form === null && query.data) setForm(formOf(query.data));
  }, [query.data, form]);

  const header = (
    <CardHeader>
      <CardTitle>{t("settings.billing.practitioner")}</CardTitle>
      <p className="tv-card__description">{t("settings.billing.identity.subtitle")}</p>
    </CardHeader>
  );
  if (query.isError) {
    return (
      <Card data-testid="practitioner-identity">
        {header}
        <CardContent>
          <Alert tone="error">{t("settings.billing.identity.load_failed")}</Alert>
        </CardContent>
      </Card>
    );
  }
  if (!form || !query.data) {
    return (
      <Card data-testid="practitioner-identity">
        {header}
        <CardContent>
          <p className="tv-muted">{t("settings.billing.loading")}</p>
        </CardContent>
      </Card>
    );
  }

  const view = query.data;
  const fromAccount = accountFields(view.account);
  const set = (field: IdentityField, text: string) => {
    setForm({ ...form, [field]: text });
    if (errors[field]) setErrors({ ...errors, [field]: undefined });
  };
  const save = () => {
    const identity: PractitionerIdentity = {
      siren: fromAccount.has("siren") ? null : orNull(form.siren),
      rpps: fromAccount.has("rpps") ? null : orNull(form.rpps),
      adeli: fromAccount.has("adeli") ? null : orNull(form.adeli),
      cabinet: {
        id: null,
        label: null,
        country: null,
        address_line1: fromAccount.has("address_line1") ? null : orNull(form.address_line1),
        address_line2: fromAccount.has("address_line2") ? null : orNull(form.address_line2),
        postcode: fromAccount.has("postcode") ? null : orNull(form.postcode),
        city: fromAccount.has("city") ? null : orNull(form.city),
      },
    };
    store.mutate(identity);
  };

  const field = (name: IdentityField, span: FieldSpan, numeric = false) => {
    const account = fromAccount.has(name);
    return (
      <FormField label={t(`settings.billing.identity.${name}`)} span={span} error={errors[name]} help={account ? t("settings.billing.identity.from_account") : HELP[name] && t(HELP[name])}>
        {(control) => (
          <TextInput
            {...control}
            name={`identity_${name}`}
            readOnly={account}
            maxLength={numeric ? 20 : TEXT_MAX}
            inputMode={numeric ? "numeric" : undefined}
            value={account ? (valueOf(view.account, name) ?? "") : form[name]}
            onChange={(e) => set(name, e.target.value)}
          />
        )}
      </FormField>
    );
  };

  return (
    <Card data-testid="practitioner-identity">
      {header}
      <CardContent>
        <Alert tone={view.complete ? "success" : "warning"}>{view.complete ? t("settings.billing.identity.complete") : t("settings.billing.identity.incomplete")}</Alert>
        {failure && <Alert tone="error">{failure}</Alert>}
        <FormGrid>
          {field("siren", 2, true)}
          {field("rpps", 2, true)}
          {field("adeli", 2, true)}
          {field("address_line1", 6)}
          {field("address_line2", 6)}
          {field("postcode", 2, true)}
          {field("city", 4)}
        </FormGrid>
        <div className="tv-billing-settings__actions">
          <Button onClick={save} disabled={saving || fromAccount.size === ADDRESS_FIELDS.length + NUMBER_FIELDS.length} data-testid="identity-save">
            {saving ? t("settings.billing.saving") : t("settings.billing.identity.save")}
          </Button>
        </div>
      </CardContent>
    </Card>
  );
}
