import { useQuery } from "@tanstack/react-query";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button, Spinner } from "../../components/Button";
import { Modal } from "../../components/Modal";
import { Alert, Card, CardContent, CardDescription, CardTitle } from "../../components/pageBlocks";
import { restoreApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import type { RemoteSnapshot } from "../../ipc/records";
import { openDialog } from "../../ipc/shell";
import { formatDateTime } from "../../components/format";
import { formatSnapshotSize, parsedSeconds } from "./format";
import { RestoreDialog, type RestoreStep } from "./RestoreDialog";
import { fileRestore, snapshotRestore, type RestoreSource } from "./restoreSources";

export const BACKUP_FILE_FILTER = { name: "Tolvarek Backup", extensions: ["tkbackup"] };

// The newest snapshot by its parsed date: the service does not list them in date order.
export function newestSnapshot(list: readonly RemoteSnapshot[] | undefined): RemoteSnapshot | undefined {
  let best: RemoteSnapshot | undefined;
  for (const s of list ?? []) if (!best || parsedSeconds(s.created_at) > parsedSeconds(best.created_at)) best = s;
  return best;
}

export interface FirstRunRestoreProps {
  open: boolean;
  authChrome?: ReactNode;
  onRestored: () => void;
  // The new-vault form, given the action that starts a restore from a file and, while the
  // backups are being looked for, the line that says so.
  renderCreateForm: (onUseFile: () => void, status?: ReactNode) => ReactNode;
}

type Mode = "detecting" | "choice" | "create" | "restore";

// The first-run screen: the newest cloud backup or a backup file, else the new-vault form.
export function FirstRunRestore({ open, authChrome, onRestored, renderCreateForm }: FirstRunRestoreProps) {
  const { t, i18n } = useTranslation();
  const recoverable = useQuery({
    queryKey: queryKeys.backup.recoverable,
    queryFn: () => restoreApi.listRecoverableBackups(),
    enabled: open,
    retry: false,
    gcTime: 0,
  });
  const [chosen, setChosen] = useState<"create" | "restore" | null>(null);
  const [restore, setRestore] = useState<RestoreSource | null>(null);
  const [step, setStep] = useState<RestoreStep>("unlock");
  const latest = newestSnapshot(recoverable.data);

  const mode: Mode =
    chosen ?? (recoverable.isPending && open ? "detecting" : recoverable.isSuccess && latest ? "choice" : "create");

  const restoreFromFile = async () => {
    const picked = await openDialog({ multiple: false, filters: [BACKUP_FILE_FILTER] });
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    setRestore(fileRestore(path));
    setStep("unlock");
    setChosen("restore");
  };
  const restoreFromCloud = () => {
    if (!latest) return;
    setRestore(snapshotRestore(latest.snapshot_id, "cloud"));
    setStep("unlock");
    setChosen("restore");
  };

  if (!open) return null;
  // While the search runs the new-vault form is already there, with the search's status line:
  // dialogs stack in the order they open, and a search dialog replaced by the form would cover
  // the consent question asked meanwhile.
  if (mode === "choice" && latest) {
    const date = formatDateTime(parsedSeconds(latest.created_at) * 1000, i18n.language);
    return (
      <Modal open title={t("onboarding.restore.choice_title")} onClose={() => {}} hideClose size="md">
        <div className="tv-stack" data-testid="first-run-choice">
          <Card>
            <CardContent className="tv-stack">
              <CardTitle>{t("onboarding.restore.cloud_detected_title")}</CardTitle>
              <CardDescription>
                {t("onboarding.restore.cloud_detected_meta", { date, size: formatSnapshotSize(latest.size_bytes) })}
              </CardDescription>
              <Button onClick={restoreFromCloud}>{t("onboarding.restore.restore_cloud_button")}</Button>
            </CardContent>
          </Card>
          <Button variant="outline" onClick={() => void restoreFromFile()}>
            {t("onboarding.restore.restore_file_button")}
          </Button>
          <Button variant="ghost" onClick={() => setChosen("create")}>
            {t("onboarding.restore.start_fresh_button")}
          </Button>
          {authChrome}
        </div>
      </Modal>
    );
  }
  if (mode === "restore" && restore) {
    const title = step === "progress" ? "backup.restore.progress" : step === "success" ? "backup.restore.success_title" : "onboarding.restore.title";
    return (
      <Modal open title={t(title)} onClose={() => {}} hideClose size="sm">
        <div data-testid="first-run-restore">
          <RestoreDialog {...restore} onStepChange={setStep} onClose={onRestored} />
          {authChrome}
        </div>
      </Modal>
    );
  }
  // "detecting" is drawn inside the form's dialog: a dialog of its own would stack above the
  // consent question asked meanwhile.
  const status =
    mode === "detecting" ? (
      <Alert tone="info">
        <p role="status" aria-live="polite" data-testid="first-run-detecting">
          <Spinner /> {t("onboarding.restore.detecting_title")}
        </p>
      </Alert>
    ) : undefined;
  return <>{renderCreateForm(() => void restoreFromFile(), status)}</>;
}
