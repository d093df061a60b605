import { currencyDecimals, limits, maxAmount, toMajorUnits, toMinorUnits } from "../../components";
import { CommandError } from "../../ipc/errors";
import type { CreateTariffInput, TariffItem } from "../../ipc/records";

export const CURRENCIES = ["EUR", "CHF", "MGA"] as const;
export type TariffCurrency = (typeof CURRENCIES)[number];
export const BUILT_IN_LEGACY_ID = "default-cancellation-tariff";
// Two amounts closer than this are the same price.
export const PRICE_EPSILON = 1e-10;

export const knownCurrency = (code: string | null | undefined): TariffCurrency =>
  (CURRENCIES as readonly string[]).includes(code ?? "") ? (code as TariffCurrency) : "EUR";

export interface TariffFormValues {
  label: string;
  invoiceLabel: string;
  currency: TariffCurrency;
  amountMinor: number;
  isActive: boolean;
  isCancellation: boolean;
  isDefault: boolean;
}

export interface TariffLocks {
  builtIn: boolean;
  used: boolean;
}

export const NO_LOCKS: TariffLocks = { builtIn: false, used: false };

export const isBuiltIn = (tariff: Pick<TariffItem, "legacy_id">) => tariff.legacy_id === BUILT_IN_LEGACY_ID;

export const emptyForm = (): TariffFormValues => ({
  label: "",
  invoiceLabel: "",
  currency: "EUR",
  amountMinor: 5000,
  isActive: true,
  isCancellation: false,
  isDefault: false,
});

export function formFromTariff(tariff: TariffItem, mode: "edit" | "clone", cloneSuffix: string): TariffFormValues {
  return {
    label: mode === "clone" ? `${tariff.label} ${cloneSuffix}` : tariff.label,
    invoiceLabel: tariff.invoice_label ?? "",
    currency: knownCurrency(tariff.currency),
    amountMinor: tariff.amount_minor,
    isActive: tariff.is_active,
    isCancellation: tariff.is_cancellation,
    isDefault: mode === "clone" ? false : tariff.is_default,
  };
}

export const locksOf = (tariff: TariffItem): TariffLocks => ({ builtIn: isBuiltIn(tariff), used: tariff.is_used });

// Above the currency's largest amount, in major units.
export const exceedsMax = (amountMinor: number, currency: TariffCurrency) =>
  toMajorUnits(amountMinor, currencyDecimals(currency)) > maxAmount(currency);

// The same value in major units, rounded to the new currency's decimals.
export function convertCurrency(amountMinor: number, from: TariffCurrency, to: TariffCurrency): number {
  return toMinorUnits(toMajorUnits(amountMinor, currencyDecimals(from)), currencyDecimals(to));
}

export type SubmitCheck = { error: "invalid" | "max_amount" } | { input: CreateTariffInput };

// What the form hands over, or which check stops it.
export function checkSubmission(values: TariffFormValues, initial: TariffFormValues, locks: TariffLocks): SubmitCheck {
  const label = values.label.trim();
  if (label === "" || values.amountMinor < 0) return { error: "invalid" };
  if (exceedsMax(values.amountMinor, values.currency)) return { error: "max_amount" };
  const invoiceLabel = values.invoiceLabel.trim();
  return {
    input: {
      label,
      invoice_label: invoiceLabel === "" ? null : invoiceLabel,
      amount: toMajorUnits(values.amountMinor, currencyDecimals(values.currency)),
      amount_minor: values.amountMinor,
      currency: values.currency,
      is_active: values.isActive,
      is_cancellation: locks.used ? initial.isCancellation : values.isCancellation,
      is_default: values.isDefault,
    },
  };
}

export const formChanged = (a: TariffFormValues, b: TariffFormValues) =>
  (Object.keys(a) as Array<keyof TariffFormValues>).some((key) => a[key] !== b[key]);

// Consultation before cancellation tariffs, defaults first, then by label in French order.
const collator = new Intl.Collator("fr");
export function sortTariffs(answer: unknown): TariffItem[] {
  if (!Array.isArray(answer)) return [];
  return [...(answer as TariffItem[])].sort(
    (a, b) =>
      Number(a.is_cancellation) - Number(b.is_cancellation) ||
      Number(b.is_default) - Number(a.is_default) ||
      collator.compare(a.label, b.label),
  );
}

const TARIFF_ERROR_KEYS: Readonly<Record<string, string>> = {
  "a tariff with the same label and amount already exists": "tariffs.form.error.duplicate",
  "cannot modify the label of a tariff that has already been used in a session": "tariffs.form.error.in_use_update",
  "cannot change the cancellation status of a tariff that has already been used in a session": "tariffs.form.error.in_use_update",
  "cannot delete a tariff that has already been used in a session": "tariffs.form.error.in_use_delete",
};

function errorText(error: unknown): string | null {
  if (error instanceof CommandError) {
    // The backend's own text, before the shared table turned it into a key.
    const raw = error.raw as { ValidationError?: unknown } | null;
    if (raw && typeof raw === "object" && typeof raw.ValidationError === "string") return raw.ValidationError;
  }
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error.trim() === "" ? null : error;
  if (error !== null && typeof error === "object") {
    const record = error as Record<string, unknown>;
    if (typeof record.ValidationError === "string") return record.ValidationError;
    if (typeof record.message === "string" && record.message.trim() !== "") return record.message;
    return JSON.stringify(error);
  }
  return null;
}

// A failed tariff command as the screen shows it: the known refusals in the interface's words,
// anything else as the backend said it.
export function mapTariffError(error: unknown, fallback: string, t: (key: string) => string): string {
  const text = errorText(error);
  if (text === null) return fallback;
  const reason = text.replace(/^\[[^\]]*\]\s*/, "");
  if (reason === "tariffs.form.error.duplicate") return t(reason);
  const key = TARIFF_ERROR_KEYS[reason];
  return key ? t(key) : reason;
}

export const TARIFF_LIMITS = { label: limits.tariffLabel, invoiceLabel: limits.invoiceLabel, paymentMethod: 60 } as const;
