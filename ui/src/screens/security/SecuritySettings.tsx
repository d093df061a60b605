import { useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { toast } from "../../components/toast";
import { rejectionText } from "../../ipc/bridge";
import { recoveryApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import { useCommandMutation } from "../../ipc/useCommandMutation";
import { formatDate } from "../../components/format";
import { PasswordField } from "../../components/PasswordField";
import { RecoveryCodeDialog } from "./RecoveryCodeDialog";
import { WarningIcon } from "../../components/icons";

export function formatGeneratedAt(seconds: number | null | undefined, language?: string): string {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return "";
  return formatDate(seconds * 1000, language);
}

// The security tab of the settings: the recovery code. No biometric section on this platform.
export function SecuritySettings() {
  const { t, i18n } = useTranslation();
  const status = useQuery({
    queryKey: queryKeys.security.recoveryStatus,
    queryFn: () => recoveryApi.getRecoveryStatus(),
  });
  const [stepOpen, setStepOpen] = useState(false);
  const [password, setPassword] = useState("");
  const [code, setCode] = useState<string | null>(null);
  const has = status.data?.has_recovery_code === true;

  const generation = useCommandMutation((current: string) => recoveryApi.generateRecoveryCode(current), {
    onSuccess: (answer) => {
      setCode(String(answer));
      setStepOpen(false);
      setPassword("");
    },
    onError: (reason) => toast.error(t(rejectionText(reason).includes("invalid password") ? "security.error.invalid_password" : "common.error")),
  });
  const running = generation.isPending;
  const generate = () => {
    if (!running && password.trim() !== "") generation.mutate(password);
  };

  return (
    <section className="tv-settings-section" aria-labelledby="settings-security-title">
      <h2 id="settings-security-title">{t("settings.security.title")}</h2>
      <p className="tv-muted">{t("settings.security.subtitle")}</p>
      <h3>{t("security.recovery.title")}</h3>
      {has ? (
        <p className="tv-tone--success" data-testid="recovery-active">
          {t("security.recovery.active")} {formatGeneratedAt(status.data?.generated_at, i18n.language)}
        </p>
      ) : (
        <p className="tv-tone--warning tv-inline-icon" data-testid="recovery-none">
          <WarningIcon aria-hidden="true" size={16} />
          {t("security.recovery.none_warning")}
        </p>
      )}
      {stepOpen ? (
        <form
          className="tv-row"
          onSubmit={(e) => {
            e.preventDefault();
            generate();
          }}
        >
          <PasswordField label={t("security.enter_password")} placeholder={t("security.enter_password")} value={password} onValueChange={setPassword} autoFocus />
          <Button type="submit" disabled={running || password.trim() === ""}>
            {t(running ? "security.recovery.generating" : "common.confirm")}
          </Button>
          <Button
            variant="outline"
            onClick={() => {
              setStepOpen(false);
              setPassword("");
            }}
          >
            {t("common.cancel")}
          </Button>
        </form>
      ) : (
        <Button variant={has ? "outline" : "default"} onClick={() => setStepOpen(true)}>
          {t(has ? "security.recovery.regenerate" : "security.recovery.generate")}
        </Button>
      )}
      <RecoveryCodeDialog code={code} onClose={() => setCode(null)} />
    </section>
  );
}
