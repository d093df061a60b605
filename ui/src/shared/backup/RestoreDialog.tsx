import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Spinner } from "../../components/Button";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Alert } from "../../components/pageBlocks";
import type { CheckedBackup } from "../../ipc/records";
import { PasswordField } from "../../components/PasswordField";
import { formatBackupSize, formatUnixDateTime } from "./format";
import { restoreFailureKey } from "./restoreSources";

export type RestoreStep = "unlock" | "progress" | "success";

export interface RestoreDialogProps {
  restore: (password: string) => Promise<unknown>;
  // Tries the password on the backup before the confirmation, which it then names the backup
  // by; without it the restore itself tries the password.
  check?: (password: string) => Promise<CheckedBackup>;
  // The backup's date and size as the list shows them, named by the confirmation.
  backup?: { date: string; size: string } | null;
  onClose: () => void;
  onRestored?: () => void;
  onStepChange?: (step: RestoreStep) => void;
}

// The steps every restore goes through: the backup's password (checked first where the backup
// allows it), a confirmation, the progress line, and the note that the application locks itself
// afterwards.
export function RestoreDialog({ restore, check, backup = null, onClose, onRestored, onStepChange }: RestoreDialogProps) {
  const { t, i18n } = useTranslation();
  const [step, setStep] = useState<RestoreStep>("unlock");
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [checking, setChecking] = useState(false);
  const [checked, setChecked] = useState<CheckedBackup | null>(null);

  useEffect(() => onStepChange?.(step), [step, onStepChange]);

  const run = async () => {
    setConfirming(false);
    if (password === "") return;
    setError(null);
    setStep("progress");
    try {
      await restore(password);
      setStep("success");
    } catch (reason) {
      setError(failureText(reason));
      setStep("unlock");
    }
  };

  // The confirmation opens only once the backup has taken the password.
  const askConfirmation = async () => {
    if (password === "" || checking) return;
    if (!check) {
      setConfirming(true);
      return;
    }
    setError(null);
    setChecking(true);
    try {
      setChecked(await check(password));
      setConfirming(true);
    } catch (reason) {
      setError(failureText(reason));
    } finally {
      setChecking(false);
    }
  };

  // The backend's own text, said in the window's language when it is one of the known sentences;
  // anything without a message is a generic error.
  function failureText(reason: unknown): string {
    const text = reason instanceof Error ? reason.message : "";
    const key = restoreFailureKey(text);
    return key ? t(key) : text || t("common.error");
  }

  const named = backup ?? (checked ? { date: formatUnixDateTime(checked.created_at, i18n.language), size: formatBackupSize(checked.size_bytes, i18n.language) } : null);

  if (step === "progress") {
    return (
      <p role="status" aria-live="polite" className="tv-row" data-testid="restore-progress">
        <Spinner /> {t("backup.restore.progress")}
      </p>
    );
  }
  if (step === "success") {
    return (
      <div className="tv-stack" data-testid="restore-success">
        <p>{t("backup.restore.success_relock")}</p>
        <Button
          className="tv-full"
          onClick={() => {
            onRestored?.();
            onClose();
          }}
        >
          {t("common.close")}
        </Button>
      </div>
    );
  }
  return (
    <form
      className="tv-stack"
      data-testid="restore-unlock"
      onSubmit={(event) => {
        event.preventDefault();
        void askConfirmation();
      }}
    >
      <Alert tone="error">
        <p>{t("backup.restore.warning")}</p>
      </Alert>
      <PasswordField
        id="restore-password"
        label={t("backup.restore.password_label")}
        value={password}
        onValueChange={setPassword}
        autoFocus
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? "restore-error" : undefined}
      />
      {error && (
        <p id="restore-error" className="tv-field__error" role="alert" data-testid="restore-error">
          {error}
        </p>
      )}
      <div className="tv-row">
        <Button variant="outline" onClick={onClose}>
          {t("common.cancel")}
        </Button>
        <Button type="submit" disabled={password === "" || checking} aria-busy={checking || undefined}>
          {checking ? (
            <>
              <Spinner /> {t("backup.restore.checking")}
            </>
          ) : (
            t("backup.restore.button")
          )}
        </Button>
      </div>
      <ConfirmDialog
        open={confirming}
        title={t("backup.restore.confirm.title")}
        description={named ? t("backup.restore.confirm.description_named", named) : t("backup.restore.confirm.description")}
        confirmLabel={t("backup.restore.confirm.button")}
        cancelLabel={t("common.cancel")}
        variant="destructive"
        onConfirm={() => void run()}
        onCancel={() => setConfirming(false)}
      />
    </form>
  );
}
