// Input limits shared by every form: text limits become the field's maximum length, number ranges
// are clamped.
export const limits = {
  mutuelleSessions: { min: 0, max: 12 },
  amount: { max: 1000, maxMga: 5_000_000 },
  smtpPort: { min: 1, max: 65535 },
  notesMax: 20000,
  smtpHostMax: 255,
  patientName: 100,
  preferredFirstName: 100,
  addressNumber: 20,
  addressStreet: 200,
  addressCity: 100,
  addressComplement: 200,
  postalCode: 5,
  invoiceLabel: 60,
  tariffLabel: 100,
  emailSubject: 200,
  displayName: 100,
  professionalTitle: 100,
  structureName: 100,
  invoicePrefix: 20,
  email: 254,
  searchQuery: 200,
  newMasterPasswordMin: 16,
  changedMasterPasswordMin: 16,
} as const;

// Largest amount, in currency units, for a tariff in this currency.
export function maxAmount(currency: string): number {
  return currency.toUpperCase() === "MGA" ? limits.amount.maxMga : limits.amount.max;
}

// Postal codes keep digits only, at most five.
export function sanitizePostalCode(text: string): string {
  return text.replace(/\D+/g, "").slice(0, limits.postalCode);
}

export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}
