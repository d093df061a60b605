import { backupApi, restoreApi } from "../../ipc/groups";
import type { CheckedBackup } from "../../ipc/records";

// What a restore dialog is given: the restore itself and, for a backup file, the check of its
// password that comes before the irreversible confirmation. A remote snapshot has no such check:
// its password can be tried only once it is downloaded whole, which its restore does first.
export interface RestoreSource {
  restore: (password: string) => Promise<unknown>;
  check?: (password: string) => Promise<CheckedBackup>;
}

export function fileRestore(filePath: string): RestoreSource {
  return {
    restore: (password) => backupApi.restoreLocalBackup(filePath, password),
    check: (password) => backupApi.checkBackupPassword(filePath, password),
  };
}

// A snapshot of the online backup service: from the settings list while the vault is open, or at
// first run and from the lock screen through the recovery service.
export function snapshotRestore(snapshotId: string, road: "remote" | "cloud"): RestoreSource {
  return {
    restore: (password) =>
      road === "remote" ? backupApi.restoreRemoteBackup(snapshotId, password) : restoreApi.restoreFromCloud(snapshotId, password),
  };
}

// The backend's sentences of a check or a restore that the window says in its own language.
const KNOWN_FAILURES = new Map<string, string>([
  ["mot de passe incorrect", "backup.restore.wrong_password"],
  ["ce fichier n'est pas une sauvegarde tolvarek", "backup.restore.check.not_backup"],
  ["cette sauvegarde est endommagée ou incomplète", "backup.restore.check.damaged"],
  ["cette sauvegarde a été faite par une version plus récente de tolvarek", "backup.restore.check.newer"],
  ["impossible de lire ce fichier", "backup.restore.check.unreadable"],
]);

// The translation key of a failure text, or null for one the window shows as it came.
export function restoreFailureKey(text: string): string | null {
  const plain = text.trim().toLowerCase().replace(/\.$/, "");
  return KNOWN_FAILURES.get(plain) ?? null;
}
