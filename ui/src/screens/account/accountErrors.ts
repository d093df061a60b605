import type { TFunction } from "i18next";

// The dialog's line for an account failure; the backend's texts are matched literally.
export function accountErrorText(error: string | null | undefined, t: TFunction): string {
  const probe = (error ?? "").trim().toLowerCase();
  if (probe === "") return t("account.error.generic");
  const exact: Record<string, string> = {
    "expired auth flow": "account.error.expired_flow",
    "invalid auth state": "account.error.invalid_state",
    "missing auth code": "account.error.missing_code",
    invalid_credentials: "account.error.invalid_credentials",
    unauthorized: "account.error.unauthorized",
    "rate limited": "account.error.rate_limited",
    "configuration unavailable": "account.error.config_unavailable",
  };
  if (exact[probe]) return t(exact[probe]);
  if (probe.startsWith("network error")) return t("account.error.network");
  if (probe.startsWith("io error")) return t("account.error.io");
  if (probe.startsWith("http error")) return t("account.error.server");
  return error ?? "";
}
