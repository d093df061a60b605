import type { InvoiceSettings } from "./records";

// Rules read off one record, shared by every screen that shows it.

// A session carries an invoice once it is invoiced or paid, or has a number or a file.
export const hasInvoice = (s: { billing_status?: string | null; invoice_number?: string | null; invoice_file_path?: string | null }) =>
  s.billing_status === "invoiced" || s.billing_status === "paid" || Boolean(s.invoice_number) || Boolean(s.invoice_file_path);

// The record as the settings file holds it before its first save.
export const DEFAULT_INVOICE_SETTINGS: InvoiceSettings = {
  invoice_prefix: "",
  document_type: "note",
  paid_label: "Facture acquittée",
  vat_statement: "Exonéré de TVA au titre de l'article 261-4-1° du Code général des impôts",
  logo_path: null,
  signature_path: null,
  civility: "none",
  display_name: "",
  professional_title: "",
  structure_name: "",
  smtp_provider: "custom",
  smtp_host: "",
  smtp_port: 587,
  smtp_security: "starttls",
  smtp_username: "",
  smtp_password: "",
  smtp_from_email: "",
  email_subject_template_single: "Facture Tolvarek — {{last_name}}",
  email_subject_template_multiple: "Factures Tolvarek — {{last_name}}",
  email_body_template_single: "Bonjour {{first_name}} {{last_name}},\n\nVeuillez trouver en pièce jointe votre facture.\n\nCordialement,",
  email_body_template_multiple: "Bonjour {{first_name}} {{last_name}},\n\nVeuillez trouver en pièces jointes vos factures.\n\nCordialement,",
  open_invoice_after_generate: true,
  output_dir: null,
  use_libreoffice: false,
};

// The record with every key the reply left out taken from the defaults. `smtp_password_set` only
// comes in replies and is not sent back; other keys the page does not know pass through.
export function withDefaults(record: Partial<InvoiceSettings> | null | undefined): InvoiceSettings {
  const out: InvoiceSettings = { ...DEFAULT_INVOICE_SETTINGS };
  for (const [key, value] of Object.entries(record ?? {})) {
    if (value !== undefined && key !== "smtp_password_set") (out as unknown as Record<string, unknown>)[key] = value;
  }
  return out;
}

