import type { TariffItem } from "../../ipc/records";

// A catalogue tariff for the session tests.
export const tariff = (id: number, extra: Partial<TariffItem> = {}): TariffItem => ({
  id, legacy_id: `tariff-${id}`, label: `T${id}`, invoice_label: null, amount: 60, amount_minor: 6000, currency: "EUR",
  is_active: true, is_cancellation: false, is_default: false, is_used: false, created_at: "2026-01-01T00:00:00+00:00", ...extra,
});
