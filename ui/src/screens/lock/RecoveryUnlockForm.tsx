import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { Button, Spinner } from "../../components/Button";
import { toast } from "../../components/toast";
import { recoveryApi } from "../../ipc/groups";
import { useCommandMutation } from "../../ipc/useCommandMutation";
import { setVaultBusy } from "../../updater/store";
import { MIN_PASSWORD_LENGTH } from "../../components/password";
import { PasswordField } from "../../components/PasswordField";
import { PasswordStrengthMeter } from "../../components/PasswordStrengthMeter";
import { TextInput } from "../../components/TextInput";
import { classifyUnlockFailure } from "./classify";

const CODE_LENGTH = 26;

// Letters and digits only, upper-cased, at most 26, a hyphen after every fifth.
export function formatRecoveryCode(input: string): string {
  const bare = input.replace(/[^A-Za-z0-9]/g, "").toUpperCase().slice(0, CODE_LENGTH);
  return bare.replace(/(.{5})(?=.)/g, "$1-");
}

export type RecoveryStage = "code" | "reset";

// The title of each stage: the dialog around the form shows it.
export const RECOVERY_STAGE_TITLE: Record<RecoveryStage, string> = {
  code: "security.recovery.login.title",
  reset: "security.recovery.reset.title",
};

export interface RecoveryUnlockFormProps {
  onSuccess: () => void;
  onCancel: () => void;
  onStageChange?: (stage: RecoveryStage) => void;
}

export function RecoveryUnlockForm({ onSuccess, onCancel, onStageChange }: RecoveryUnlockFormProps) {
  const [stage, setStage] = useState<RecoveryStage>("code");
  const accepted = () => {
    setStage("reset");
    onStageChange?.("reset");
  };
  return stage === "code" ? <CodeStep onAccepted={accepted} onCancel={onCancel} /> : <ResetStep onDone={onSuccess} />;
}

function CodeStep({ onAccepted, onCancel }: { onAccepted: () => void; onCancel: () => void }) {
  const { t } = useTranslation();
  const [code, setCode] = useState("");
  const complete = code.replace(/-/g, "").length === CODE_LENGTH;
  const unlock = useCommandMutation((typed: string) => recoveryApi.unlockWithRecoveryCode(typed), {
    onMutate: () => setVaultBusy("unlocking"),
    onSuccess: () => onAccepted(),
    // Files held by another instance or unreadable are not a wrong code: say what is wrong.
    onError: (reason) => {
      const failure = classifyUnlockFailure(reason);
      toast.error(
        t(failure.heldElsewhere ? "db.unlock.held_elsewhere" : failure.unreadable ? "db.unlock.files_unreadable" : "security.recovery.login.invalid_code"),
      );
    },
    onSettled: () => setVaultBusy(null),
  });
  const running = unlock.isPending;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!running && complete && code.trim() !== "") unlock.mutate(code);
  };

  return (
    <form className="tv-recovery" onSubmit={submit} data-testid="recovery-code-form">
      <p className="tv-muted">{t("security.recovery.login.instructions")}</p>
      <TextInput
        className="tv-input--mono"
        aria-label={t("security.recovery.login.title")}
        placeholder="XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-X"
        autoComplete="off"
        spellCheck={false}
        autoCapitalize="characters"
        value={code}
        disabled={running}
        onChange={(e) => setCode(formatRecoveryCode(e.target.value))}
      />
      <div className="tv-row">
        <Button variant="outline" onClick={onCancel} disabled={running}>
          {t("security.recovery.login.back")}
        </Button>
        <Button type="submit" disabled={running || !complete}>
          {running && <Spinner />}
          {t(running ? "security.recovery.login.submitting" : "security.recovery.login.submit")}
        </Button>
      </div>
    </form>
  );
}

function ResetStep({ onDone }: { onDone: () => void }) {
  const { t } = useTranslation();
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [visible, setVisible] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const reset = useCommandMutation((chosen: string) => recoveryApi.resetPasswordAfterRecovery(chosen), {
    onSuccess: () => {
      setPassword("");
      setConfirm("");
      onDone();
    },
    onError: () => setError(t("security.recovery.reset.error")),
  });
  const running = reset.isPending;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (running) return;
    setError(null);
    if (password.length < MIN_PASSWORD_LENGTH) return setError(t("db.unlock.min_length", { min: MIN_PASSWORD_LENGTH }));
    if (password !== confirm) return setError(t("db.unlock.mismatch"));
    reset.mutate(password);
  };

  return (
    <form className="tv-recovery" onSubmit={submit} data-testid="recovery-reset-form">
      <p className="tv-muted">{t("security.recovery.reset.description")}</p>
      {/* One toggle, in the first field, shows or hides both. */}
      <PasswordField label={t("security.recovery.reset.new_label")} value={password} onValueChange={setPassword} visible={visible} onVisibleChange={setVisible} />
      <PasswordStrengthMeter password={password} />
      <PasswordField label={t("security.recovery.reset.confirm_label")} value={confirm} onValueChange={setConfirm} visible={visible} hideToggle />
      {error && (
        <p className="tv-error" role="alert">
          {error}
        </p>
      )}
      <Button type="submit" disabled={running || password.length < MIN_PASSWORD_LENGTH}>
        {running && <Spinner />}
        {t(running ? "security.recovery.reset.submitting" : "security.recovery.reset.submit")}
      </Button>
    </form>
  );
}
