import { rejectionText } from "../../ipc/bridge";

// What the backend found wrong with the vault's files: the key file, the vault file, or a key
// file whose vault file is gone.
export type VaultDamage = "key_file" | "vault_file" | "vault_missing";

export interface UnlockFailure {
  text: string;
  schemaTooNew: boolean;
  migrationError: boolean;
  invalidPassword: boolean;
  damage: VaultDamage | null;
  heldElsewhere: boolean;
  // The vault's files or folder may not be read or written: the rights are at fault, not the password.
  unreadable: boolean;
}

// The key-migration step reports its own failures as "migration failed" or "migration resume failed".
const MIGRATION_PHRASES = ["migration error", "migration failed", "migration resume failed"];
const WRONG_PASSWORD_PHRASES = ["invalid master password", "invalid password", "file is not a database", "not a database"];
// The backend's refusals of a vault whose files are at fault (the openings leave them as they are).
const DAMAGE_TEXTS: ReadonlyArray<[string, VaultDamage]> = [
  ["Le fichier de clé du coffre est absent ou endommagé", "key_file"],
  ["Le fichier du coffre est endommagé", "vault_file"],
  ["Le fichier du coffre est introuvable", "vault_missing"],
];
export const HELD_ELSEWHERE_TEXT = "Ce coffre est déjà ouvert par une autre instance de Tolvarek.";
export const UNREADABLE_TEXT = "Les fichiers du coffre ne sont pas lisibles : vérifiez leurs droits.";

export function classifyUnlockFailure(reason: unknown): UnlockFailure {
  const text = rejectionText(reason);
  const lower = text.toLowerCase();
  const schemaTooNew = lower.includes("newer app version");
  const migrationError = MIGRATION_PHRASES.some((p) => lower.includes(p));
  const damage = DAMAGE_TEXTS.find(([start]) => text.startsWith(start))?.[1] ?? null;
  const heldElsewhere = text === HELD_ELSEWHERE_TEXT;
  const unreadable = text === UNREADABLE_TEXT;
  const invalidPassword = !migrationError && !damage && WRONG_PASSWORD_PHRASES.some((p) => lower.includes(p));
  return { text, schemaTooNew, migrationError, invalidPassword, damage, heldElsewhere, unreadable };
}
