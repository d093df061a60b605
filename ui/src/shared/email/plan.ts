import type { EmailSendPlan, EmailSendPlanPatient } from "../../ipc/records";

export type SendMode = "single_email_per_patient" | "per_invoice";
export interface PlanOptions {
  includePriorUnsent: boolean;
  autoGenerateMissing: boolean;
}

// One row of the assistant's table: the invoices of a patient with the options chosen, and the
// e-mails they make in the mode.
export function planRow(patient: EmailSendPlanPatient, options: PlanOptions, mode: SendMode | string) {
  let invoices = new Set(patient.selected_session_ids ?? []).size;
  if (options.includePriorUnsent) invoices += (patient.prior_unsent_invoice_ids ?? []).length;
  if (options.autoGenerateMissing) invoices += (patient.prior_missing_invoice_ids ?? []).length;
  const emails = mode === "single_email_per_patient" ? (invoices > 0 ? 1 : 0) : invoices;
  return { invoices, emails };
}

// A patient the plan knows to have no address: nothing can be sent to them.
export const cannotReceive = (patient: EmailSendPlanPatient) => patient.has_email === false;

// The selection without the sessions of patients who cannot receive an e-mail, in its order.
export function sendableSessionIds(plan: EmailSendPlan | null, ids: readonly number[]): number[] {
  if (!plan) return [...ids];
  const blocked = new Set<number>();
  for (const patient of plan.patients ?? []) {
    if (cannotReceive(patient)) for (const id of patient.selected_session_ids ?? []) blocked.add(id);
  }
  return ids.filter((id) => !blocked.has(id));
}

export const planTotals = (plan: EmailSendPlan | null) => ({
  selected: plan?.selected_total ?? 0,
  unsent: plan?.prior_unsent_invoice_total ?? 0,
  missing: plan?.prior_missing_invoice_total ?? 0,
});

// The settings can send: a host and a sender address, both non-blank.
export const smtpConfigured = (settings: { smtp_host?: string | null; smtp_from_email?: string | null } | null | undefined) =>
  Boolean(settings) && Boolean(settings?.smtp_host?.trim()) && Boolean(settings?.smtp_from_email?.trim());
