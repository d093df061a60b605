import { useQuery } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ConsentQuestion } from "../../analytics/ConsentGate";
import { reportException, reportMessage } from "../../analytics/crashReports";
import { Button, Spinner } from "../../components/Button";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { useStepFocus } from "../../components/focus";
import { Modal } from "../../components/Modal";
import { Alert } from "../../components/pageBlocks";
import { rejectionText } from "../../ipc/bridge";
import { invokeRaw } from "../../ipc/commands";
import { CommandError } from "../../ipc/errors";
import { recoveryApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import { Logo } from "../../layout/Logo";
import { useDatabaseStore } from "../../stores/databaseStore";
import { setVaultBusy } from "../../updater/store";
import { classifyUnlockFailure } from "./classify";
import { MIN_PASSWORD_LENGTH } from "./password";
import { PasswordField } from "./PasswordField";
import { PasswordStrengthMeter } from "./PasswordStrengthMeter";
import { RECOVERY_STAGE_TITLE, RecoveryUnlockForm, type RecoveryStage } from "./RecoveryUnlockForm";
import { FirstRunRestore } from "../backup/FirstRunRestore";
import { VaultTrouble, type VaultTroubleKind } from "./VaultTrouble";

export const SLOW_UNLOCK_DELAY_MS = 400;

export type DatabaseState = "first_run" | "corrupted" | "vault_missing" | "inconsistent" | "ready";
// "check_failed": the state could not be read; guessing "first_run" would offer to create a new
// vault over an existing one.
type ScreenState = DatabaseState | "check_failed";

function toDatabaseState(answer: unknown): DatabaseState {
  return answer === "first_run" || answer === "corrupted" || answer === "vault_missing" || answer === "inconsistent"
    ? answer
    : "ready";
}

export interface LockScreenProps {
  open: boolean;
  onUnlocked: () => void;
  onAbout?: () => void;
  onCheckUpdates?: () => void;
}

export function LockScreen({ open, onUnlocked, onAbout, onCheckUpdates }: LockScreenProps) {
  const { t } = useTranslation();
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const [dbState, setDbState] = useState<ScreenState>("ready");
  const [checkError, setCheckError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [resetOpen, setResetOpen] = useState(false);
  const [resetting, setResetting] = useState(false);
  const [tryAnyway, setTryAnyway] = useState(false);
  const [recoveryMode, setRecoveryMode] = useState(false);
  const [recoveryStage, setRecoveryStage] = useState<RecoveryStage>("code");
  const [unlocking, setUnlocking] = useState(false);
  // What the last unlock found wrong with the files (they looked whole to the state check).
  const [damage, setDamage] = useState<VaultTroubleKind | null>(null);
  const [slow, setSlow] = useState(false);
  // Each finished attempt and each switch to or from the recovery form puts the focus back in
  // the form's first field (a disabled submit button would otherwise leave it on the page body).
  const [attempts, setAttempts] = useState(0);
  const formRef = useStepFocus<HTMLDivElement>(`${recoveryMode}:${attempts}`);
  const submittingRef = useRef(false);
  const checkSeq = useRef(0);

  const recovery = useQuery({
    queryKey: queryKeys.security.recoveryStatus,
    queryFn: () => recoveryApi.getRecoveryStatus(),
    enabled: open,
  });
  const hasRecoveryCode = recovery.data?.has_recovery_code === true;
  const lockNotice = useDatabaseStore((s) => s.lockNotice);

  const checkState = useCallback(async (): Promise<ScreenState> => {
    const seq = ++checkSeq.current;
    setChecking(true);
    let next: ScreenState;
    try {
      next = toDatabaseState(await invokeRaw("check_database_state"));
      setCheckError(null);
    } catch (reason) {
      console.error("[UnlockDatabaseModal] state check failed", reason);
      next = "check_failed";
      setCheckError(rejectionText(reason));
    }
    if (seq === checkSeq.current) {
      setDbState(next);
      setDamage(null);
      setTryAnyway(false);
      setChecking(false);
    }
    return next;
  }, []);

  useEffect(() => {
    if (!open) return;
    setPassword("");
    setConfirm("");
    setError(null);
    setRecoveryMode(false);
    void checkState();
  }, [open, checkState]);

  useEffect(() => {
    if (!unlocking) {
      setSlow(false);
      return;
    }
    const timer = window.setTimeout(() => setSlow(true), SLOW_UNLOCK_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [unlocking]);

  const firstRun = dbState === "first_run";

  // Read end to end: the time from the first paint to a form that answers.
  const marked = useRef(false);
  const formReady = open && !checking && checkSeq.current > 0 && (dbState === "ready" || dbState === "first_run");
  useEffect(() => {
    if (!formReady || marked.current) return;
    marked.current = true;
    try {
      performance.mark("tolvarek:lock-interactive");
    } catch {
      // Timing is only a measurement.
    }
  }, [formReady]);

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (submittingRef.current) return;
    submittingRef.current = true;
    setError(null);
    setSubmitting(true);
    const flow = firstRun ? "create" : "unlock";
    try {
      if (firstRun) {
        if (password.length < MIN_PASSWORD_LENGTH) return setError(t("db.unlock.min_length", { min: MIN_PASSWORD_LENGTH }));
        if (password !== confirm) return setError(t("db.unlock.mismatch"));
      } else {
        setUnlocking(true);
      }
      setVaultBusy("unlocking");
      try {
        if (firstRun) {
          await invokeRaw("save_master_password", { password });
          // The vault exists now: a failed unlock below must not offer to create it a second time.
          await checkState();
        }
        await invokeRaw("unlock_database", { password });
        console.info("[unlock] database unlocked");
        setPassword("");
        setConfirm("");
        onUnlocked();
      } catch (reason) {
        const failure = classifyUnlockFailure(reason);
        const flags = {
          schemaTooNew: failure.schemaTooNew,
          migrationError: failure.migrationError,
          invalidPassword: failure.invalidPassword,
        };
        console.warn("[unlock] unlock attempt failed", { flow, ...flags, damage: failure.damage });
        if (failure.damage) {
          // Not the password: the files are at fault, and the screen says so with what helps.
          setDamage(failure.damage);
          setPassword("");
          setConfirm("");
          return;
        }
        // The backend's text may name local paths: the report carries the classification only.
        const level = failure.invalidPassword || failure.schemaTooNew ? "warning" : "error";
        reportMessage("db.unlock.failure", { tags: { flow, level }, extra: flags });
        if (!failure.invalidPassword && !failure.schemaTooNew) reportException(new Error("db.unlock.failure"), { tags: { flow } });
        setError(
          t(
            failure.heldElsewhere
              ? "db.unlock.held_elsewhere"
              : failure.schemaTooNew
              ? "db.unlock.schema_too_new"
              : failure.migrationError
                ? "db.unlock.migration_error"
                : firstRun
                  ? "db.unlock.create_error"
                  : "db.unlock.error",
          ),
        );
        if (!failure.migrationError) {
          setPassword("");
          setConfirm("");
        }
      } finally {
        setVaultBusy(null);
      }
    } finally {
      setUnlocking(false);
      setSubmitting(false);
      setAttempts((n) => n + 1);
      submittingRef.current = false;
    }
  };

  const confirmReset = async () => {
    setResetting(true);
    try {
      await invokeRaw("reset_database");
      setDbState("first_run");
      setDamage(null);
      setPassword("");
      setConfirm("");
      setError(null);
    } catch (reason) {
      console.error("[UnlockDatabaseModal] reset failed", reason);
      reportException(reason, { tags: { area: "unlock", command: "reset_database" } });
      setError(reason instanceof CommandError || reason instanceof Error ? reason.message : t("common.error_unknown"));
    } finally {
      setResetting(false);
      setResetOpen(false);
    }
  };

  const chrome =
    onAbout && onCheckUpdates ? (
      <div className="tv-auth-chrome">
        <Button variant="ghost" size="sm" onClick={onAbout}>
          {t("auth.chrome.about")}
        </Button>
        <Button variant="ghost" size="sm" onClick={onCheckUpdates}>
          {t("auth.chrome.check_updates")}
        </Button>
      </div>
    ) : null;

  const resetDialog = (
    <ConfirmDialog
      open={resetOpen}
      title={t("db.state.reset_confirm_title")}
      description={t("db.state.reset_confirm_files")}
      confirmLabel={t("db.state.reset_button")}
      cancelLabel={t("db.state.reset_confirm_cancel")}
      variant="destructive"
      confirming={resetting}
      onConfirm={() => void confirmReset()}
      onCancel={() => setResetOpen(false)}
    />
  );

  if (open && unlocking && slow) {
    return (
      <div className="tv-slow-unlock" role="status" aria-live="polite" data-testid="slow-unlock">
        <Spinner />
        <h2>{t("migration.title")}</h2>
        <p>{t("migration.message")}</p>
      </div>
    );
  }

  const fixed = (title: string, description: string, body: ReactNode, testId: string) => (
    <Modal open title={title} description={description} onClose={() => {}} hideClose size="sm">
      <div className="tv-lock-state" data-testid={testId}>
        {error && (
          <Alert tone="error">
            <p>{error}</p>
          </Alert>
        )}
        {body}
        {chrome}
      </div>
    </Modal>
  );

  const trouble: VaultTroubleKind | null =
    damage ?? (dbState === "corrupted" ? "corrupted" : dbState === "vault_missing" ? "vault_missing" : null);
  if (trouble) {
    return (
      <>
        <VaultTrouble
          kind={trouble}
          error={error}
          chrome={chrome}
          onRestored={() => void checkState()}
          onReset={() => setResetOpen(true)}
        />
        {resetDialog}
      </>
    );
  }
  if (dbState === "inconsistent" && !tryAnyway) {
    return (
      <>
        {fixed(
          t("db.state.inconsistent_title"),
          t("db.state.inconsistent_description"),
          <>
            <Button className="tv-full" onClick={() => setTryAnyway(true)}>
              {t("db.state.try_unlock_button")}
            </Button>
            <Button variant="destructive" className="tv-full" onClick={() => setResetOpen(true)}>
              {t("db.state.reset_button")}
            </Button>
          </>,
          "state-inconsistent",
        )}
        {resetDialog}
      </>
    );
  }
  if (!open) return null;
  if (dbState === "check_failed") {
    return fixed(
      t("db.state.check_failed_title"),
      t("db.state.check_failed_description"),
      <>
        {checkError && <p className="tv-muted tv-mono">{checkError}</p>}
        <Button className="tv-full" disabled={checking} onClick={() => void checkState()}>
          {checking && <Spinner />}
          {t("common.retry")}
        </Button>
      </>,
      "state-check-failed",
    );
  }

  const showHint = firstRun && password.length > 0 && password.length < MIN_PASSWORD_LENGTH;
  const renderForm = (onUseFile?: () => void, status?: ReactNode) => (
    <Modal
      open
      title={t(recoveryMode ? RECOVERY_STAGE_TITLE[recoveryStage] : firstRun ? "db.unlock.create_title" : "db.unlock.title")}
      description={recoveryMode ? undefined : t(firstRun ? "db.unlock.create_description" : "db.unlock.description")}
      onClose={() => {}}
      hideClose
      size={firstRun ? "md" : "sm"}
      lead={
        <div className="tv-lock__logo">
          <Logo alt="Tolvarek" height={32} />
        </div>
      }
    >
      <div className="tv-lock" data-testid={firstRun ? "lock-create" : "lock-unlock"} data-state={dbState} ref={formRef}>
        {recoveryMode ? (
          <>
            <RecoveryUnlockForm
              onSuccess={() => {
                setRecoveryMode(false);
                onUnlocked();
              }}
              onCancel={() => setRecoveryMode(false)}
              onStageChange={setRecoveryStage}
            />
            {chrome}
          </>
        ) : (
          <form className="tv-lock__form" onSubmit={submit}>
            {status}
            <PasswordField
              label={t("db.unlock.password_label")}
              value={password}
              onValueChange={setPassword}
              autoFocus
              name="password"
              aria-invalid={error ? true : undefined}
              aria-describedby={[showHint && "tv-lock-hint", error && "tv-lock-error"].filter(Boolean).join(" ") || undefined}
            />
            {showHint && (
              <p id="tv-lock-hint" className="tv-field__error">
                {t("security.password.min_length", { count: MIN_PASSWORD_LENGTH })}
              </p>
            )}
            {!firstRun && hasRecoveryCode && (
              <Button variant="link" size="sm" className="tv-lock__forgot" onClick={() => {
                  setRecoveryStage("code");
                  setRecoveryMode(true);
                }}>
                {t("unlock.forgot_password")}
              </Button>
            )}
            {firstRun && (
              <>
                <PasswordStrengthMeter password={password} lengthRule={false} />
                <PasswordField label={t("db.unlock.confirm_label")} value={confirm} onValueChange={setConfirm} name="confirm" />
              </>
            )}
            {!firstRun && lockNotice && !error && (
              <Alert tone={lockNotice.restored ? "info" : "error"}>
                <p data-testid="lock-notice">
                  {lockNotice.restored ? t("db.unlock.restored_notice") : t("db.unlock.restore_failed_notice", { message: lockNotice.message })}
                </p>
              </Alert>
            )}
            {error && (
              <Alert tone="error" id="tv-lock-error">
                <p>{error}</p>
              </Alert>
            )}
            {chrome}
            {firstRun && onUseFile && (
              <Button variant="link" size="sm" onClick={onUseFile} data-testid="restore-have-file">
                {t("onboarding.restore.have_file_link")}
              </Button>
            )}
            <Button type="submit" className="tv-full" disabled={submitting} aria-busy={submitting || undefined}>
              {submitting ? (
                <>
                  <Spinner /> {t("db.unlock.loading")}
                </>
              ) : (
                t(firstRun ? "db.unlock.create_submit" : "db.unlock.submit")
              )}
            </Button>
          </form>
        )}
      </div>
      <ConsentQuestion />
    </Modal>
  );

  if (firstRun) {
    // A restore ends with the vault locked: the screen then asks for the state again and shows
    // the unlock form, where the backup's password opens the restored vault.
    return <FirstRunRestore open={open} authChrome={chrome} onRestored={() => void checkState()} renderCreateForm={renderForm} />;
  }
  return renderForm();
}
