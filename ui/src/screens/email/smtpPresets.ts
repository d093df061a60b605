// The mail providers the SMTP tab offers, with each provider's published submission host and its
// help page about application passwords.
export type SmtpSecurity = "starttls" | "ssl_tls" | "none";
export interface SmtpPreset {
  key: string;
  label: string;
  host: string;
  port: number;
  security: SmtpSecurity;
  appPassword: "required" | "optional";
  helpUrl: string;
  // No provider lets a program fetch an application password for the practitioner.
  autoRetrieve: false;
}

const BUILT_IN: readonly SmtpPreset[] = [
  { key: "gmail", label: "Gmail", host: "smtp.gmail.com", port: 587, security: "starttls", appPassword: "required", helpUrl: "https://support.google.com/accounts/answer/185833", autoRetrieve: false },
  {
    key: "outlook", label: "Outlook", host: "smtp-mail.outlook.com", port: 587, security: "starttls", appPassword: "required",
    helpUrl: "https://support.microsoft.com/account-billing/how-to-get-and-use-app-passwords-5896ed9b-4263-e681-128a-a6f2979a7944", autoRetrieve: false,
  },
  { key: "yahoo", label: "Yahoo", host: "smtp.mail.yahoo.com", port: 465, security: "ssl_tls", appPassword: "required", helpUrl: "https://help.yahoo.com/kb/SLN15241.html", autoRetrieve: false },
  { key: "icloud", label: "iCloud", host: "smtp.mail.me.com", port: 587, security: "starttls", appPassword: "required", helpUrl: "https://support.apple.com/en-us/102654", autoRetrieve: false },
  { key: "proton", label: "Proton", host: "smtp.protonmail.ch", port: 587, security: "starttls", appPassword: "required", helpUrl: "https://proton.me/support/smtp-submission", autoRetrieve: false },
  { key: "ovh", label: "OVH", host: "ssl0.ovh.net", port: 587, security: "starttls", appPassword: "optional", helpUrl: "https://help.ovhcloud.com/csm/fr-mx-plan-mail-configuration", autoRetrieve: false },
  {
    key: "infomaniak", label: "Infomaniak", host: "mail.infomaniak.com", port: 465, security: "ssl_tls", appPassword: "optional",
    helpUrl: "https://www.infomaniak.com/en/support/faq/admin2/email-service", autoRetrieve: false,
  },
  {
    key: "mailgun", label: "Mailgun", host: "smtp.mailgun.org", port: 587, security: "starttls", appPassword: "optional",
    helpUrl: "https://documentation.mailgun.com/docs/mailgun/user-manual/sending-messages/send-smtp", autoRetrieve: false,
  },
];

const SECURITIES: readonly string[] = ["none", "ssl_tls", "starttls"];

// A preset whose values are out of range falls back to the built-in ones.
export function checkedPreset(preset: SmtpPreset): SmtpPreset {
  const builtIn = BUILT_IN.find((p) => p.key === preset.key);
  if (!builtIn) return preset;
  const valid = preset.host.trim() !== "" && Number.isInteger(preset.port) && preset.port >= 1 && preset.port <= 65535 && SECURITIES.includes(preset.security);
  return valid ? preset : builtIn;
}

export const SMTP_PRESETS: readonly SmtpPreset[] = BUILT_IN.map(checkedPreset);
export const presetFor = (key: string | null | undefined) => SMTP_PRESETS.find((p) => p.key === key);
export const providerKey = (value: string | null | undefined) => (presetFor(value) ? (value as string) : "custom");
