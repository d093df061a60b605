import { rejectionText } from "../../ipc/bridge";

export interface UnlockFailure {
  text: string;
  schemaTooNew: boolean;
  migrationError: boolean;
  invalidPassword: boolean;
}

// The key-migration step reports its own failures as "migration failed" or "migration resume failed".
const MIGRATION_PHRASES = ["migration error", "migration failed", "migration resume failed"];
const WRONG_PASSWORD_PHRASES = ["invalid master password", "invalid password", "file is not a database", "not a database"];

export function classifyUnlockFailure(reason: unknown): UnlockFailure {
  const text = rejectionText(reason);
  const lower = text.toLowerCase();
  const schemaTooNew = lower.includes("newer app version");
  const migrationError = MIGRATION_PHRASES.some((p) => lower.includes(p));
  const invalidPassword = !migrationError && WRONG_PASSWORD_PHRASES.some((p) => lower.includes(p));
  return { text, schemaTooNew, migrationError, invalidPassword };
}
