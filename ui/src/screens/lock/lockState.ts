import type { RecoveryStage } from "./RecoveryUnlockForm";
import type { VaultTroubleKind } from "./VaultTrouble";

// What the backend's state check answers about the vault's files.
export type DatabaseState = "first_run" | "corrupted" | "vault_missing" | "inconsistent" | "ready";

export function toDatabaseState(answer: unknown): DatabaseState {
  return answer === "first_run" || answer === "corrupted" || answer === "vault_missing" || answer === "inconsistent" ? answer : "ready";
}

// The one thing the lock screen shows. "check_failed": the state could not be read; guessing
// "first_run" would offer to create a new vault over an existing one. "trouble": the files are
// damaged or gone, as the check said or as the last unlock found (`vault`: what the check said).
// "inconsistent": the files disagree, until the practitioner chooses to try the password anyway.
// "form": the password, to create the vault or to open it, or the recovery code instead.
export type LockState =
  | { view: "check_failed"; message: string | null }
  | { view: "trouble"; trouble: VaultTroubleKind; vault: DatabaseState }
  | { view: "inconsistent" }
  | { view: "form"; vault: "first_run" | "ready" | "inconsistent"; recovery: RecoveryStage | null };

// The screen's state with what every view shares: the typed passwords, the last refusal, and the
// steps under way.
export interface LockModel {
  state: LockState;
  password: string;
  confirm: string;
  error: string | null;
  // A state check is under way; `checks` counts the answered ones.
  checking: boolean;
  checks: number;
  // A password is being checked; `unlocking` once an existing vault is being opened with it.
  submitting: boolean;
  unlocking: boolean;
  // Each finished attempt puts the focus back into the form.
  attempts: number;
  resetOpen: boolean;
  resetting: boolean;
}

export type LockAction =
  | { type: "opened" }
  | { type: "check_started" }
  | { type: "checked"; vault: DatabaseState }
  | { type: "check_failed"; message: string }
  | { type: "typed"; field: "password" | "confirm"; value: string }
  | { type: "submit_started"; unlocking: boolean }
  | { type: "refused"; error: string; keepPassword: boolean }
  | { type: "damaged"; trouble: VaultTroubleKind }
  | { type: "unlocked" }
  | { type: "submit_ended" }
  | { type: "try_anyway" }
  | { type: "recovery"; stage: RecoveryStage | null }
  | { type: "reset_asked"; open: boolean }
  | { type: "reset_started" }
  | { type: "reset_done" }
  | { type: "reset_failed"; error: string };

// Until the first check answers, the screen offers to unlock: an existing vault is the usual case.
export const initialLockModel: LockModel = {
  state: { view: "form", vault: "ready", recovery: null },
  password: "",
  confirm: "",
  error: null,
  checking: false,
  checks: 0,
  submitting: false,
  unlocking: false,
  attempts: 0,
  resetOpen: false,
  resetting: false,
};

// Where a check's answer leads; a form that stays a form keeps its recovery step.
function stateAfterCheck(vault: DatabaseState, shown: LockState): LockState {
  if (vault === "corrupted" || vault === "vault_missing") return { view: "trouble", trouble: vault, vault };
  if (vault === "inconsistent") return { view: "inconsistent" };
  return { view: "form", vault, recovery: shown.view === "form" ? shown.recovery : null };
}

const NO_PASSWORDS = { password: "", confirm: "" };

export function lockReducer(model: LockModel, action: LockAction): LockModel {
  const { state } = model;
  switch (action.type) {
    case "opened":
      return { ...model, ...NO_PASSWORDS, error: null, state: state.view === "form" ? { ...state, recovery: null } : state };
    case "check_started":
      return { ...model, checking: true };
    case "checked":
      return { ...model, state: stateAfterCheck(action.vault, state), checking: false, checks: model.checks + 1 };
    case "check_failed":
      return { ...model, state: { view: "check_failed", message: action.message }, checking: false, checks: model.checks + 1 };
    case "typed":
      return { ...model, [action.field]: action.value };
    case "submit_started":
      return { ...model, error: null, submitting: true, unlocking: action.unlocking };
    case "refused":
      return { ...model, error: action.error, ...(action.keepPassword ? {} : NO_PASSWORDS) };
    case "damaged":
      // Only an unlock from the form finds damage; the form's vault stays known behind it.
      return state.view === "form" ? { ...model, ...NO_PASSWORDS, state: { view: "trouble", trouble: action.trouble, vault: state.vault } } : model;
    case "unlocked":
      return { ...model, ...NO_PASSWORDS };
    case "submit_ended":
      return { ...model, submitting: false, unlocking: false, attempts: model.attempts + 1 };
    case "try_anyway":
      return state.view === "inconsistent" ? { ...model, state: { view: "form", vault: "inconsistent", recovery: null } } : model;
    case "recovery":
      return state.view === "form" ? { ...model, state: { ...state, recovery: action.stage } } : model;
    case "reset_asked":
      return { ...model, resetOpen: action.open };
    case "reset_started":
      return { ...model, resetting: true };
    case "reset_done":
      return { ...model, ...NO_PASSWORDS, error: null, resetting: false, resetOpen: false, state: { view: "form", vault: "first_run", recovery: null } };
    case "reset_failed":
      return { ...model, error: action.error, resetting: false, resetOpen: false };
  }
}
