import type { SessionListItem } from "../../ipc/records";

// What a single deposit sends, built from the session the action stands on.
export interface DepositRequest {
  patientId: number;
  pdfPath: string;
  invoiceRef: string;
  amountMinor: number;
  currency: string;
  sessionDate: string;
  sessionId: number;
}

type DepositSource = Pick<
  SessionListItem,
  "session_id" | "patient_id" | "invoice_file_path" | "invoice_number" | "billed_amount_minor" | "tariff_amount_minor" | "currency" | "date_start"
>;

export function depositRequestFor(session: DepositSource): DepositRequest {
  return {
    patientId: session.patient_id,
    pdfPath: session.invoice_file_path ?? "",
    invoiceRef: session.invoice_number ?? "",
    amountMinor: session.billed_amount_minor ?? session.tariff_amount_minor ?? 0,
    currency: session.currency || "EUR",
    sessionDate: session.date_start.split("T")[0],
    sessionId: session.session_id,
  };
}

// A session without a currency counts as euros.
export const isEuro = (currency: string | null | undefined) => !currency || currency === "EUR";

// The deposit actions show only for a session whose invoice exists as a file with a number.
export const canDeposit = (session: Pick<SessionListItem, "invoice_file_path" | "invoice_number">) =>
  Boolean(session.invoice_file_path) && Boolean(session.invoice_number);
