import { useQuery } from "@tanstack/react-query";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { formatDateTime } from "../../components/format";
import { Modal } from "../../components/Modal";
import { Alert, Card, CardContent, CardDescription, CardTitle } from "../../components/pageBlocks";
import { rejectionText } from "../../ipc/bridge";
import { invoke } from "../../ipc/commands";
import { restoreApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import { openDialog } from "../../ipc/shell";
import { BACKUP_FILE_FILTER, newestSnapshot } from "../../shared/backup/FirstRunRestore";
import { formatSnapshotSize, parsedSeconds } from "../../shared/backup/format";
import { RestoreDialog, type RestoreStep } from "../../shared/backup/RestoreDialog";
import { fileRestore, snapshotRestore, type RestoreSource } from "../../shared/backup/restoreSources";
import type { VaultDamage } from "./classify";

// "corrupted": the state check found the vault file empty or unreadable, or no key file; the
// others come from the unlock's answer or the state "vault_missing".
export type VaultTroubleKind = "corrupted" | VaultDamage;

const TEXTS: Record<VaultTroubleKind, [title: string, description: string]> = {
  corrupted: ["db.state.corrupted_title", "db.state.damaged_description"],
  vault_file: ["db.state.corrupted_title", "db.state.damaged_description"],
  key_file: ["db.state.key_damaged_title", "db.state.key_damaged_description"],
  vault_missing: ["db.state.vault_missing_title", "db.state.vault_missing_description"],
};

export interface VaultTroubleProps {
  kind: VaultTroubleKind;
  error?: string | null;
  chrome?: ReactNode;
  // A restore finished: the vault is locked, with the backup's files in place.
  onRestored: () => void;
  // Opens the reset's confirmation.
  onReset: () => void;
}

// A vault that cannot be opened for what its files are: says what is wrong and offers what puts
// the practice back (a backup, the data folder to look at the files), the reset last.
export function VaultTrouble({ kind, error, chrome, onRestored, onReset }: VaultTroubleProps) {
  const { t, i18n } = useTranslation();
  const recoverable = useQuery({
    queryKey: queryKeys.backup.recoverable,
    queryFn: () => restoreApi.listRecoverableBackups(),
    retry: false,
    gcTime: 0,
  });
  const latest = newestSnapshot(recoverable.data);
  const [restore, setRestore] = useState<RestoreSource | null>(null);
  const [step, setStep] = useState<RestoreStep>("unlock");
  const [folderError, setFolderError] = useState<string | null>(null);

  const restoreFromFile = async () => {
    const picked = await openDialog({ multiple: false, filters: [BACKUP_FILE_FILTER] });
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    setRestore(fileRestore(path));
    setStep("unlock");
  };
  const restoreFromCloud = () => {
    if (!latest) return;
    setRestore(snapshotRestore(latest.snapshot_id, "cloud"));
    setStep("unlock");
  };
  const openFolder = async () => {
    setFolderError(null);
    try {
      await invoke("open_vault_folder", undefined, { raw: true });
    } catch (reason) {
      setFolderError(rejectionText(reason) || t("common.error"));
    }
  };

  const [title, description] = TEXTS[kind];
  if (restore) {
    const stepTitle = step === "progress" ? "backup.restore.progress" : step === "success" ? "backup.restore.success_title" : "onboarding.restore.title";
    return (
      <Modal open title={t(stepTitle)} onClose={() => {}} hideClose size="sm">
        <div data-testid="vault-trouble-restore">
          <RestoreDialog {...restore} onStepChange={setStep} onRestored={onRestored} onClose={() => setRestore(null)} />
          {chrome}
        </div>
      </Modal>
    );
  }
  return (
    <Modal open title={t(title)} description={t(description)} onClose={() => {}} hideClose size="sm">
      <div className="tv-lock-state" data-testid="vault-trouble" data-kind={kind}>
        {error && (
          <Alert tone="error">
            <p>{error}</p>
          </Alert>
        )}
        {latest && (
          <Card>
            <CardContent className="tv-stack">
              <CardTitle>{t("onboarding.restore.cloud_detected_title")}</CardTitle>
              <CardDescription>
                {t("onboarding.restore.cloud_detected_meta", {
                  date: formatDateTime(parsedSeconds(latest.created_at) * 1000, i18n.language),
                  size: formatSnapshotSize(latest.size_bytes),
                })}
              </CardDescription>
              <Button onClick={restoreFromCloud}>{t("onboarding.restore.restore_cloud_button")}</Button>
            </CardContent>
          </Card>
        )}
        <Button className="tv-full" variant={latest ? "outline" : "default"} onClick={() => void restoreFromFile()}>
          {t("onboarding.restore.restore_file_button")}
        </Button>
        <Button className="tv-full" variant="outline" onClick={() => void openFolder()}>
          {t("db.state.open_folder_button")}
        </Button>
        {folderError && (
          <Alert tone="error">
            <p>{folderError}</p>
          </Alert>
        )}
        <Button variant="destructive" className="tv-full" onClick={onReset}>
          {t("db.state.reset_button")}
        </Button>
        {chrome}
      </div>
    </Modal>
  );
}
