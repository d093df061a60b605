import { toMinorUnits } from "../../components/money";
import { CheckCircleIcon, EuroIcon, FingerprintIcon, HandIcon, IdCardIcon, KeyIcon, type IconComponent } from "../../components/icons";

export type StepId = "welcome" | "recovery" | "biometric" | "billing_identity" | "tariff" | "done";

export interface WizardStep {
  id: StepId;
  titleKey: string;
  subtitleKey?: string;
  icon: IconComponent;
  skippable: boolean;
}

export const WIZARD_STEPS: readonly WizardStep[] = [
  { id: "welcome", titleKey: "onboarding.welcome.title", subtitleKey: "onboarding.welcome.subtitle", icon: HandIcon, skippable: false },
  { id: "recovery", titleKey: "onboarding.recovery.title", subtitleKey: "onboarding.recovery.subtitle", icon: KeyIcon, skippable: true },
  { id: "biometric", titleKey: "onboarding.biometric.title", subtitleKey: "onboarding.biometric.subtitle", icon: FingerprintIcon, skippable: true },
  { id: "billing_identity", titleKey: "onboarding.identity.title", icon: IdCardIcon, skippable: false },
  { id: "tariff", titleKey: "onboarding.tariff_intro.title", subtitleKey: "onboarding.tariff_intro.description", icon: EuroIcon, skippable: false },
  { id: "done", titleKey: "onboarding.done.title", subtitleKey: "onboarding.done.description", icon: CheckCircleIcon, skippable: false },
];

export interface StepContext {
  hasRecoveryCode: boolean;
}

// Biometric unlock is not offered on this platform.
export function isAutoSkipped(id: StepId, context: StepContext): boolean {
  return id === "biometric" || (id === "recovery" && context.hasRecoveryCode);
}

export function moveStep(index: number, direction: 1 | -1, context: StepContext, steps = WIZARD_STEPS): number {
  const last = steps.length - 1;
  let next = index + direction;
  while (next > 0 && next < last && isAutoSkipped(steps[next].id, context)) next += direction;
  return Math.min(Math.max(next, 0), last);
}

export const CURRENCIES = ["EUR", "CHF", "MGA"] as const;
export type Currency = (typeof CURRENCIES)[number];
export const currencyDecimals = (currency: string) => (currency === "MGA" ? 0 : 2);
export const currencyMax = (currency: string) => (currency === "MGA" ? 5_000_000 : 1000);

export interface PendingTariff {
  label: string;
  amount: string;
  currency: Currency;
}

// The amount as typed, or null when it is no number, not above 0 or above the currency's maximum.
export function tariffAmount(tariff: PendingTariff): number | null {
  const text = tariff.amount.trim().replace(",", ".");
  if (!/^\d+(\.\d+)?$/.test(text)) return null;
  const value = Number(text);
  if (!(value > 0) || value > currencyMax(tariff.currency)) return null;
  return value;
}

export function tariffInput(tariff: PendingTariff, amount: number) {
  return {
    label: tariff.label.trim(),
    invoice_label: null,
    amount,
    amount_minor: toMinorUnits(amount, currencyDecimals(tariff.currency)),
    currency: tariff.currency,
    is_active: true,
    is_cancellation: false,
    is_default: true,
  };
}

// create_tariff answers the new tariff or its id.
export function createdTariffId(answer: unknown): number | null {
  if (typeof answer === "number" && Number.isFinite(answer)) return answer;
  if (answer !== null && typeof answer === "object") {
    const id = (answer as { id?: unknown }).id;
    if (typeof id === "number" && Number.isFinite(id)) return id;
  }
  return null;
}
