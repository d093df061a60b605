import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Spinner } from "../../components/Button";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { Alert } from "../../components/presentational";
import { PasswordField } from "../../components/PasswordField";

export type RestoreStep = "unlock" | "progress" | "success";

export interface RestoreDialogProps {
  restore: (password: string) => Promise<unknown>;
  // The backup's date and size as the list shows them, named by the confirmation.
  backup?: { date: string; size: string } | null;
  onClose: () => void;
  onRestored?: () => void;
  onStepChange?: (step: RestoreStep) => void;
}

// The steps every restore goes through: the backup's password, a confirmation, the progress
// line, and the note that the application locks itself afterwards.
// The backend's refusal of the backup's password, said as a sentence of the window's language.
const WRONG_PASSWORD = "mot de passe incorrect";

export function RestoreDialog({ restore, backup = null, onClose, onRestored, onStepChange }: RestoreDialogProps) {
  const { t } = useTranslation();
  const [step, setStep] = useState<RestoreStep>("unlock");
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);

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
      // The backend's own text, shown as it is; anything without a message is a generic error.
      const text = reason instanceof Error ? reason.message : "";
      setError(text.trim().toLowerCase() === WRONG_PASSWORD ? t("backup.restore.wrong_password") : text || t("common.error"));
      setStep("unlock");
    }
  };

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
        if (password !== "") setConfirming(true);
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
        <Button type="submit" disabled={password === ""}>
          {t("backup.restore.button")}
        </Button>
      </div>
      <ConfirmDialog
        open={confirming}
        title={t("backup.restore.confirm.title")}
        description={backup ? t("backup.restore.confirm.description_named", backup) : t("backup.restore.confirm.description")}
        confirmLabel={t("backup.restore.confirm.button")}
        cancelLabel={t("common.cancel")}
        variant="destructive"
        onConfirm={() => void run()}
        onCancel={() => setConfirming(false)}
      />
    </form>
  );
}
