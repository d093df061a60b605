// The warning codes of document production and their texts.
export const WARNING_CODES = [
  "logo_path_unavailable",
  "signature_path_unavailable",
  "logo_replace_failed",
  "signature_replace_failed",
  "invoice_render_failed",
  "invoice_open_failed",
] as const;

// Distinct codes in the order met, each as its sentence; an unknown code is shown as it is.
export function warningTexts(codes: readonly string[], t: (key: string) => string): string[] {
  return [...new Set(codes)].map((code) => ((WARNING_CODES as readonly string[]).includes(code) ? t(`billing.warnings.${code}`) : code));
}
