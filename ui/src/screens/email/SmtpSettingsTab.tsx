// The settings page's mail server tab: provider presets, the SMTP account, save and test.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Alert, Button, Card, CardContent, CardDescription, CardHeader, CardTitle, FormField, FormGrid, toast } from "../../components";
import { toCommandError } from "../../ipc/errors";
import { settingsApi } from "../../ipc/groups";
import { openUrl } from "../../ipc/shell";
import { withDefaults } from "../../ipc/recordRules";
import { EmailFailureNotice, type EmailFailure } from "../../shared/email/EmailFailureNotice";
import { emailErrorText } from "../../shared/email/errorText";
import { presetFor, providerKey, SMTP_PRESETS } from "./smtpPresets";
import { useSettingsCopy } from "./useSettingsCopy";
import "../../shared/email/email.css";
import "../../shared/email/texts";
import { Select, TextInput } from "../../components/TextInput";

const HOST_MAX = 255;
const SECURITY_LABELS: Array<[string, string]> = [
  ["starttls", "STARTTLS"],
  ["ssl_tls", "SSL/TLS"],
  ["none", "settings.smtp.security_none"],
];

export function SmtpSettingsTab() {
  const { t } = useTranslation();
  const { form, update, save, saving } = useSettingsCopy();
  const [testing, setTesting] = useState(false);
  const [failure, setFailure] = useState<EmailFailure | null>(null);
  if (!form) return <p className="tv-muted">{t("settings.smtp.loading")}</p>;

  const preset = presetFor(form.smtp_provider);
  const chooseProvider = (value: string) => {
    const key = providerKey(value);
    const chosen = presetFor(key);
    update({
      smtp_provider: key,
      ...(chosen ? { smtp_host: chosen.host, smtp_port: chosen.port, smtp_security: chosen.security } : {}),
      smtp_username: form.smtp_username ?? "",
      smtp_from_email: form.smtp_from_email ?? "",
    });
  };
  const openHelp = async () => {
    if (!preset?.helpUrl) {
      toast.error(t("settings.smtp.app_password.open_missing_url"));
      return;
    }
    try {
      await openUrl(preset.helpUrl);
      toast.success(t("settings.smtp.app_password.open_success"));
    } catch (error) {
      toast.error(`${t("settings.smtp.app_password.open_error")} (${toCommandError(error).message})`);
    }
  };
  // The account as typed is tested, saved or not; an empty password field stands for the stored
  // password. A failure is worded for the page, the backend's own text behind "Détails".
  const test = async () => {
    setTesting(true);
    setFailure(null);
    try {
      await settingsApi.testSmtpConnection(withDefaults(form));
      toast.success(t("settings.smtp.test.success"));
    } catch (error) {
      const raw = toCommandError(error).message;
      const worded = raw.includes("smtp_sidecar_unavailable") ? t("settings.smtp.test.sidecar_unavailable") : emailErrorText(raw, t);
      setFailure({ worded, raw });
      toast.error(`${t("settings.smtp.test.error")} ${worded}`);
    } finally {
      setTesting(false);
    }
  };
  const port = Number(form.smtp_port);
  const portError = !Number.isInteger(port) || port < 1 || port > 65535;

  return (
    <Card className="tv-email-settings" data-testid="smtp-settings">
      <CardHeader>
        <CardTitle>{t("settings.smtp.title")}</CardTitle>
        <CardDescription>{t("settings.smtp.subtitle")}</CardDescription>
      </CardHeader>
      <CardContent className="tv-email-settings">
        <FormGrid>
          <FormField label={t("settings.smtp.provider")} span={3}>
            {(control) => (
              <Select {...control} value={providerKey(form.smtp_provider)} onChange={(e) => chooseProvider(e.target.value)} data-testid="smtp-provider">
                {SMTP_PRESETS.map((p) => (
                  <option key={p.key} value={p.key}>
                    {p.label}
                  </option>
                ))}
                <option value="custom">{t("settings.smtp.provider.custom")}</option>
              </Select>
            )}
          </FormField>
          <div className="tv-email-settings__actions">
            <Button variant="outline" disabled={!preset} onClick={() => preset && update({ smtp_host: preset.host, smtp_port: preset.port, smtp_security: preset.security })}>
              {t("settings.smtp.recommended")}
            </Button>
          </div>
        </FormGrid>
        {preset && (
          <Alert tone="info" title={t("settings.smtp.app_password.title")}>
            <p>{t(preset.appPassword === "required" ? "settings.smtp.app_password.required_hint" : "settings.smtp.app_password.optional_hint")}</p>
            <ol className="tv-email-settings__steps">
              <li>{t("settings.smtp.app_password.step_open")}</li>
              <li>{t("settings.smtp.app_password.step_generate")}</li>
              <li>{t("settings.smtp.app_password.step_paste")}</li>
            </ol>
            <Button variant="outline" size="sm" onClick={() => void openHelp()}>
              {t("settings.smtp.app_password.open_page")}
            </Button>
            <p className="tv-muted">{t("settings.smtp.app_password.auto_retrieve_unavailable")}</p>
          </Alert>
        )}
        <FormGrid>
          <FormField label={t("settings.smtp.host")} span={3}>
            {(control) => (
              <TextInput {...control} maxLength={HOST_MAX} value={form.smtp_host ?? ""} onChange={(e) => update({ smtp_host: e.target.value })} data-testid="smtp-host" />
            )}
          </FormField>
          <FormField label={t("settings.smtp.port")} span={1}>
            {(control) => (
              <TextInput
                {...control}
                type="number"
                min={1}
                max={65535}
                value={Number.isFinite(port) ? String(form.smtp_port) : ""}
                onChange={(e) => update({ smtp_port: e.target.value === "" ? 0 : Math.trunc(Number(e.target.value)) })}
                data-testid="smtp-port"
              />
            )}
          </FormField>
          <FormField label={t("settings.smtp.security")} span={2}>
            {(control) => (
              <Select {...control} value={form.smtp_security} onChange={(e) => update({ smtp_security: e.target.value })} data-testid="smtp-security">
                {SECURITY_LABELS.map(([value, label]) => (
                  <option key={value} value={value}>
                    {label.startsWith("settings.") ? t(label) : label}
                  </option>
                ))}
              </Select>
            )}
          </FormField>
          <FormField label={t("settings.smtp.from_email")} span={3}>
            {(control) => (
              <TextInput {...control} type="email" value={form.smtp_from_email ?? ""} onChange={(e) => update({ smtp_from_email: e.target.value })} data-testid="smtp-from" />
            )}
          </FormField>
          <FormField label={t("settings.smtp.username")} span={3}>
            {(control) => (
              <TextInput {...control} autoComplete="off" value={form.smtp_username ?? ""} onChange={(e) => update({ smtp_username: e.target.value })} data-testid="smtp-username" />
            )}
          </FormField>
          <FormField label={t("settings.smtp.password")} span={3}>
            {(control) => (
              <TextInput
                {...control}
                type="password"
                autoComplete="new-password"
                value={form.smtp_password ?? ""}
                onChange={(e) => update({ smtp_password: e.target.value })}
                data-testid="smtp-password"
              />
            )}
          </FormField>
        </FormGrid>
        <div className="tv-email-settings__actions">
          <Button disabled={saving || portError} onClick={() => void save("settings.smtp.save_success")} data-testid="smtp-save">
            {t(saving ? "common.saving" : "common.save")}
          </Button>
          <Button variant="outline" disabled={saving || testing || portError} onClick={() => void test()} data-testid="smtp-test">
            {t(testing ? "settings.smtp.test.loading" : "settings.smtp.test.button")}
          </Button>
        </div>
        {failure && <EmailFailureNotice failure={failure} title={t("settings.smtp.test.error")} testId="smtp-test-failure" />}
      </CardContent>
    </Card>
  );
}
