import { useQuery } from "@tanstack/react-query";
import { useCallback, useEffect, useReducer, useRef, useState, type FormEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ConsentQuestion } from "../../analytics/ConsentGate";
import { reportException, reportMessage } from "../../analytics/crashReports";
import { Button, Spinner } from "../../components/Button";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { useStepFocus } from "../../components/focus";
import { Modal } from "../../components/Modal";
import { Alert } from "../../components/pageBlocks";
import { rejectionText } from "../../ipc/bridge";
import { invoke } from "../../ipc/commands";
import { CommandError } from "../../ipc/errors";
import { recoveryApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import { Logo } from "../../components/Logo";
import { useDatabaseStore } from "../../stores/databaseStore";
import { setVaultBusy } from "../../updater/store";
import { classifyUnlockFailure } from "./classify";
import { initialLockModel, lockReducer, toDatabaseState, type LockAction, type LockModel, type LockState } from "./lockState";
import { MIN_PASSWORD_LENGTH } from "../../components/password";
import { PasswordField } from "../../components/PasswordField";
import { PasswordStrengthMeter } from "../../components/PasswordStrengthMeter";
import { RECOVERY_STAGE_TITLE, RecoveryUnlockForm, type RecoveryStage } from "./RecoveryUnlockForm";
import { FirstRunRestore } from "../../shared/backup/FirstRunRestore";
import { VaultTrouble } from "./VaultTrouble";

// The window's start-up timing channel (see the shell's first form log).
type FirstFormWindow = Window & {
  webkit?: { messageHandlers?: { tolvarekFirstForm?: { postMessage: (message: string) => void } } };
};

export const SLOW_UNLOCK_DELAY_MS = 400;
export type { DatabaseState } from "./lockState";

export interface LockScreenProps {
  open: boolean;
  onUnlocked: () => void;
  onAbout?: () => void;
  onCheckUpdates?: () => void;
}

// The unlock's refusal as the form says it.
function refusalKey(failure: ReturnType<typeof classifyUnlockFailure>, firstRun: boolean): string {
  if (failure.heldElsewhere) return "db.unlock.held_elsewhere";
  if (failure.unreadable) return "db.unlock.files_unreadable";
  if (failure.schemaTooNew) return "db.unlock.schema_too_new";
  if (failure.migrationError) return "db.unlock.migration_error";
  return firstRun ? "db.unlock.create_error" : "db.unlock.error";
}

// True once an unlock has taken longer than a moment: the vault is then being migrated.
function useSlow(unlocking: boolean): boolean {
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    if (!unlocking) {
      setSlow(false);
      return;
    }
    const timer = window.setTimeout(() => setSlow(true), SLOW_UNLOCK_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [unlocking]);
  return slow;
}

// The screen's state and the steps that move it: the state check, the password, the reset.
function useLockFlow(open: boolean, onUnlocked: () => void) {
  const { t } = useTranslation();
  const [model, dispatch] = useReducer(lockReducer, initialLockModel);
  const submittingRef = useRef(false);
  const checkSeq = useRef(0);

  // Only the latest check's answer is shown.
  const checkState = useCallback(async () => {
    const seq = ++checkSeq.current;
    dispatch({ type: "check_started" });
    let answer: LockAction;
    try {
      answer = { type: "checked", vault: toDatabaseState(await invoke("check_database_state", undefined, { raw: true })) };
    } catch (reason) {
      console.error("[UnlockDatabaseModal] state check failed", reason);
      answer = { type: "check_failed", message: rejectionText(reason) };
    }
    if (seq === checkSeq.current) dispatch(answer);
  }, []);

  useEffect(() => {
    if (!open) return;
    dispatch({ type: "opened" });
    void checkState();
  }, [open, checkState]);

  const { state, password, confirm } = model;
  const firstRun = state.view === "form" && state.vault === "first_run";

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (submittingRef.current) return;
    submittingRef.current = true;
    dispatch({ type: "submit_started", unlocking: !firstRun });
    const flow = firstRun ? "create" : "unlock";
    try {
      if (firstRun && password.length < MIN_PASSWORD_LENGTH) return dispatch({ type: "refused", error: t("db.unlock.min_length", { min: MIN_PASSWORD_LENGTH }), keepPassword: true });
      if (firstRun && password !== confirm) return dispatch({ type: "refused", error: t("db.unlock.mismatch"), keepPassword: true });
      setVaultBusy("unlocking");
      try {
        if (firstRun) {
          await invoke("save_master_password", { password }, { raw: true });
          // The vault exists now: a failed unlock below must not offer to create it a second time.
          await checkState();
        }
        await invoke("unlock_database", { password }, { raw: true });
        console.info("[unlock] database unlocked");
        dispatch({ type: "unlocked" });
        onUnlocked();
      } catch (reason) {
        const failure = classifyUnlockFailure(reason);
        const flags = { schemaTooNew: failure.schemaTooNew, migrationError: failure.migrationError, invalidPassword: failure.invalidPassword };
        console.warn("[unlock] unlock attempt failed", { flow, ...flags, damage: failure.damage });
        if (failure.damage) return dispatch({ type: "damaged", trouble: failure.damage });
        // The backend's text may name local paths: the report carries the classification only.
        const level = failure.invalidPassword || failure.schemaTooNew ? "warning" : "error";
        reportMessage("db.unlock.failure", { tags: { flow, level }, extra: flags });
        if (!failure.invalidPassword && !failure.schemaTooNew) reportException(new Error("db.unlock.failure"), { tags: { flow } });
        dispatch({ type: "refused", error: t(refusalKey(failure, firstRun)), keepPassword: failure.migrationError });
      } finally {
        setVaultBusy(null);
      }
    } finally {
      dispatch({ type: "submit_ended" });
      submittingRef.current = false;
    }
  };

  const confirmReset = async () => {
    dispatch({ type: "reset_started" });
    try {
      await invoke("reset_database", undefined, { raw: true });
      dispatch({ type: "reset_done" });
    } catch (reason) {
      console.error("[UnlockDatabaseModal] reset failed", reason);
      reportException(reason, { tags: { area: "unlock", command: "reset_database" } });
      dispatch({ type: "reset_failed", error: reason instanceof CommandError || reason instanceof Error ? reason.message : t("common.error_unknown") });
    }
  };

  return { model, dispatch, checkState, submit, confirmReset };
}

// The screen's frame for a state that has no form: its title, the last refusal, its buttons.
function FixedState({ title, description, error, chrome, testId, children }: { title: string; description: string; error: string | null; chrome: ReactNode; testId: string; children: ReactNode }) {
  return (
    <Modal open title={title} description={description} onClose={() => {}} hideClose size="sm">
      <div className="tv-lock-state" data-testid={testId}>
        {error && (
          <Alert tone="error">
            <p>{error}</p>
          </Alert>
        )}
        {children}
        {chrome}
      </div>
    </Modal>
  );
}

function SlowUnlock() {
  const { t } = useTranslation();
  return (
    <div className="tv-slow-unlock" role="status" aria-live="polite" data-testid="slow-unlock">
      <Spinner />
      <h2>{t("migration.title")}</h2>
      <p>{t("migration.message")}</p>
    </div>
  );
}

function InconsistentState({ error, chrome, onTry, onReset }: { error: string | null; chrome: ReactNode; onTry: () => void; onReset: () => void }) {
  const { t } = useTranslation();
  return (
    <FixedState title={t("db.state.inconsistent_title")} description={t("db.state.inconsistent_description")} error={error} chrome={chrome} testId="state-inconsistent">
      <Button className="tv-full" onClick={onTry}>
        {t("db.state.try_unlock_button")}
      </Button>
      <Button variant="destructive" className="tv-full" onClick={onReset}>
        {t("db.state.reset_button")}
      </Button>
    </FixedState>
  );
}

function CheckFailedState({ message, error, checking, chrome, onRetry }: { message: string | null; error: string | null; checking: boolean; chrome: ReactNode; onRetry: () => void }) {
  const { t } = useTranslation();
  return (
    <FixedState title={t("db.state.check_failed_title")} description={t("db.state.check_failed_description")} error={error} chrome={chrome} testId="state-check-failed">
      {message && <p className="tv-muted tv-mono">{message}</p>}
      <Button className="tv-full" disabled={checking} onClick={onRetry}>
        {checking && <Spinner />}
        {t("common.retry")}
      </Button>
    </FixedState>
  );
}

interface PasswordStateProps {
  state: Extract<LockState, { view: "form" }>;
  model: LockModel;
  dispatch: (action: LockAction) => void;
  chrome: ReactNode;
  hasRecoveryCode: boolean;
  onSubmit: (event?: FormEvent) => void;
  onUnlocked: () => void;
  onUseFile?: () => void;
  status?: ReactNode;
}

// The password form, to create the vault or to open it, or the recovery code in its place.
function PasswordState({ state, model, dispatch, chrome, hasRecoveryCode, onSubmit, onUnlocked, onUseFile, status }: PasswordStateProps) {
  const { t } = useTranslation();
  const lockNotice = useDatabaseStore((s) => s.lockNotice);
  const { password, confirm, error, submitting } = model;
  const firstRun = state.vault === "first_run";
  const recovery = state.recovery;
  // Each finished attempt and each switch to or from the recovery form puts the focus back in
  // the form's first field (a disabled submit button would otherwise leave it on the page body).
  const formRef = useStepFocus<HTMLDivElement>(`${recovery !== null}:${model.attempts}`);
  const showHint = firstRun && password.length > 0 && password.length < MIN_PASSWORD_LENGTH;
  const setRecovery = (stage: RecoveryStage | null) => dispatch({ type: "recovery", stage });
  return (
    <Modal
      open
      title={t(recovery ? RECOVERY_STAGE_TITLE[recovery] : firstRun ? "db.unlock.create_title" : "db.unlock.title")}
      description={recovery ? undefined : t(firstRun ? "db.unlock.create_description" : "db.unlock.description")}
      onClose={() => {}}
      hideClose
      size={firstRun ? "md" : "sm"}
      lead={
        <div className="tv-lock__logo">
          <Logo alt="Tolvarek" height={32} />
        </div>
      }
    >
      <div className="tv-lock" data-testid={firstRun ? "lock-create" : "lock-unlock"} data-state={state.vault} ref={formRef}>
        {recovery ? (
          <>
            <RecoveryUnlockForm
              onSuccess={() => {
                setRecovery(null);
                onUnlocked();
              }}
              onCancel={() => setRecovery(null)}
              onStageChange={setRecovery}
            />
            {chrome}
          </>
        ) : (
          <form className="tv-lock__form" onSubmit={onSubmit}>
            {status}
            <PasswordField
              label={t("db.unlock.password_label")}
              value={password}
              onValueChange={(value) => dispatch({ type: "typed", field: "password", value })}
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
              <Button variant="link" size="sm" className="tv-lock__forgot" onClick={() => setRecovery("code")}>
                {t("unlock.forgot_password")}
              </Button>
            )}
            {firstRun && (
              <>
                <PasswordStrengthMeter password={password} lengthRule={false} />
                <PasswordField label={t("db.unlock.confirm_label")} value={confirm} onValueChange={(value) => dispatch({ type: "typed", field: "confirm", value })} name="confirm" />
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
}

export function LockScreen({ open, onUnlocked, onAbout, onCheckUpdates }: LockScreenProps) {
  const { t } = useTranslation();
  const { model, dispatch, checkState, submit, confirmReset } = useLockFlow(open, onUnlocked);
  const { state, error } = model;
  const slow = useSlow(model.unlocking);

  const recovery = useQuery({
    queryKey: queryKeys.security.recoveryStatus,
    queryFn: () => recoveryApi.getRecoveryStatus(),
    enabled: open,
  });
  const hasRecoveryCode = recovery.data?.has_recovery_code === true;

  // Read end to end: the time from the first paint to a form that answers.
  const marked = useRef(false);
  const formReady = open && !model.checking && model.checks > 0 && state.view === "form" && state.vault !== "inconsistent";
  useEffect(() => {
    if (!formReady || marked.current) return;
    marked.current = true;
    try {
      performance.mark("tolvarek:lock-interactive");
    } catch {
      // Timing is only a measurement.
    }
    // The window logs its first frame with the form: by the second frame callback the form has
    // been drawn once.
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        try {
          (window as FirstFormWindow).webkit?.messageHandlers?.tolvarekFirstForm?.postMessage("");
        } catch {
          // Outside the application's window nobody listens.
        }
      }),
    );
  }, [formReady]);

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
  const askReset = () => dispatch({ type: "reset_asked", open: true });
  const resetDialog = (
    <ConfirmDialog
      open={model.resetOpen}
      title={t("db.state.reset_confirm_title")}
      description={t("db.state.reset_confirm_files")}
      confirmLabel={t("db.state.reset_button")}
      cancelLabel={t("db.state.reset_confirm_cancel")}
      variant="destructive"
      confirming={model.resetting}
      onConfirm={() => void confirmReset()}
      onCancel={() => dispatch({ type: "reset_asked", open: false })}
    />
  );

  if (open && model.unlocking && slow) return <SlowUnlock />;
  // The files' trouble and their disagreement stay on screen even while the lock is not asked for.
  if (state.view === "trouble") {
    return (
      <>
        <VaultTrouble kind={state.trouble} error={error} chrome={chrome} onRestored={() => void checkState()} onReset={askReset} />
        {resetDialog}
      </>
    );
  }
  if (state.view === "inconsistent") {
    return (
      <>
        <InconsistentState error={error} chrome={chrome} onTry={() => dispatch({ type: "try_anyway" })} onReset={askReset} />
        {resetDialog}
      </>
    );
  }
  if (!open) return null;
  if (state.view === "check_failed") {
    return <CheckFailedState message={state.message} error={error} checking={model.checking} chrome={chrome} onRetry={() => void checkState()} />;
  }
  const form = (onUseFile?: () => void, status?: ReactNode) => (
    <PasswordState
      state={state}
      model={model}
      dispatch={dispatch}
      chrome={chrome}
      hasRecoveryCode={hasRecoveryCode}
      onSubmit={(event) => void submit(event)}
      onUnlocked={onUnlocked}
      onUseFile={onUseFile}
      status={status}
    />
  );
  if (state.vault === "first_run") {
    // A restore ends with the vault locked: the screen then asks for the state again and shows
    // the unlock form, where the backup's password opens the restored vault.
    return <FirstRunRestore open={open} authChrome={chrome} onRestored={() => void checkState()} renderCreateForm={form} />;
  }
  return form();
}
