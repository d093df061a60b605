// The backend's e-mail errors in the page's words. The backend answers in its own terms (reason
// codes, libcurl's texts); each kind recognised here has a text in both dictionaries, and the raw
// text stays available for a "Détails" disclosure.

// Probes of the raw text, first match wins, each with the key of its wording.
const KINDS: Array<[RegExp, string]> = [
  [/smtp_not_configured/i, "sessions.actions.smtp_missing.description"],
  [/session must be invoiced before sending by email/i, "sessions.actions.send_email_requires_invoice"],
  [/patient email is missing/i, "email.error.no_address"],
  [/tls_required_for_authentication/i, "email.error.tls_required"],
  [/invalid_smtp_port/i, "email.error.invalid_port"],
  [/temporary refusal/i, "email.error.temporary_refusal"],
  [/uncertain delivery/i, "email.error.uncertain_delivery"],
  [/invalid (from|recipient) email/i, "email.error.invalid_address"],
  [/invalid SMTP host name|could not resolve host|couldn't resolve host/i, "email.error.unknown_host"],
  [/no supported authentication mechanism/i, "email.error.no_auth_mechanism"],
  [/login denied|authentication failed|\b535\b|auth.*(refused|failed)/i, "email.error.login_denied"],
  [/timed? ?out/i, "email.error.timed_out"],
  [/\bssl|\btls\b|certificate|starttls/i, "email.error.tls_failed"],
  [/couldn't connect|could not connect|failed to connect|connection refused|connection reset/i, "email.error.connect_failed"],
  [/\b55\d\b|recipient|rcpt/i, "email.error.recipient_refused"],
  [/smtp|send_email|mail server/i, "email.error.smtp_failed"],
];

// The wording key of an error text, or null when it is of no known kind.
export function emailErrorKey(text: string): string | null {
  for (const [probe, key] of KINDS) if (probe.test(text)) return key;
  return null;
}

// The page's text for an error: its wording when the kind is known, else the raw text.
export function emailErrorText(text: string, t: (key: string) => string): string {
  const key = emailErrorKey(text);
  return key === null ? text : t(key);
}
