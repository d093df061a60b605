import { useQuery } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { SkeletonRows, Table } from "../../components/DataTable";
import { DialogFooter } from "../../components/DialogFooter";
import { FormField } from "../../components/FormField";
import { CloudIcon, HardDriveIcon, UsbIcon } from "../../components/icons";
import { Modal } from "../../components/Modal";
import { Alert, Card, CardContent, CardDescription, CardHeader, CardTitle, DefinitionList, EmptyState, Skeleton, StatusPill } from "../../components/pageBlocks";
import { toast } from "../../components/toast";
import { backupApi, recoveryApi } from "../../ipc/groups";
import { queryKeys } from "../../ipc/queryKeys";
import { useCommandMutation } from "../../ipc/useCommandMutation";
import type { LocalBackupView, RemoteSnapshot } from "../../ipc/records";
import { openDialog } from "../../ipc/shell";
import { useOnlineService } from "../../stores/accountStore";
import { useDatabaseStore } from "../../stores/databaseStore";
import { formatBackupSize, formatUnixDateTime, parsedSeconds } from "../../shared/backup/format";
import { RestoreDialog, type RestoreStep } from "../../shared/backup/RestoreDialog";
import { fileRestore, snapshotRestore } from "../../shared/backup/restoreSources";
import { Select } from "../../components/TextInput";

export const STATUS_POLL_MS = 5000;
const INTERVALS = [
  { hours: 12, key: "backup.auto.frequency.twice_daily" },
  { hours: 24, key: "backup.auto.frequency.daily" },
  { hours: 168, key: "backup.auto.frequency.weekly" },
] as const;

export interface BackupRow {
  key: string;
  location: "managed" | "portable" | "cloud";
  createdAt: number;
  sizeBytes: number;
  present: boolean;
  localId?: string;
  locationPath?: string;
  snapshotId?: string;
}

// Local backups and remote snapshots as one list, newest first (local before remote on a tie).
export function backupRows(local: readonly LocalBackupView[], remote: readonly RemoteSnapshot[]): BackupRow[] {
  const rows: BackupRow[] = [
    ...local.map((b) => ({
      key: `local:${b.id}`,
      location: b.kind,
      createdAt: b.created_at,
      sizeBytes: b.size_bytes,
      present: b.present,
      localId: b.id,
      locationPath: b.location,
    })),
    ...remote.map((s) => ({
      key: `cloud:${s.snapshot_id}`,
      location: "cloud" as const,
      createdAt: parsedSeconds(s.created_at),
      sizeBytes: s.size_bytes,
      present: true,
      snapshotId: s.snapshot_id,
    })),
  ];
  return rows.map((row, index) => ({ row, index })).sort((a, b) => b.row.createdAt - a.row.createdAt || a.index - b.index).map((x) => x.row);
}

function errorMessage(reason: unknown, fallback: string): string {
  return reason instanceof Error && reason.message ? reason.message : fallback;
}

function AutoBackupCard() {
  const { t } = useTranslation();
  const online = useOnlineService();
  const config = useQuery({ queryKey: queryKeys.backup.config, queryFn: () => backupApi.getConfig() });
  const [values, setValues] = useState({ autoEnabled: false, intervalHours: 24, cloudAutoEnabled: false });
  const store = useCommandMutation((next: typeof values) => backupApi.setBackupConfig(next), {
    onSuccess: () => toast.success(t("backup.auto.saved")),
    onError: () => toast.error(t("backup.auto.error")),
  });
  const saving = store.isPending;

  useEffect(() => {
    const schedule = config.data?.schedule;
    if (schedule)
      setValues({ autoEnabled: schedule.auto_enabled, intervalHours: schedule.interval_hours, cloudAutoEnabled: schedule.cloud_auto_enabled });
  }, [config.data]);

  const save = (next: typeof values) => {
    setValues(next);
    store.mutate(next);
  };

  if (config.isError) {
    return (
      <Card>
        <CardHeader>
          <CardTitle>{t("backup.auto.title")}</CardTitle>
        </CardHeader>
        <CardContent>
          <Alert tone="error">
            <p>{t("backup.auto.error")}</p>
          </Alert>
          <Button variant="outline" onClick={() => void config.refetch()}>
            {t("common.retry")}
          </Button>
        </CardContent>
      </Card>
    );
  }
  return (
    <Card data-testid="backup-auto-card">
      <CardHeader>
        <CardTitle>{t("backup.auto.title")}</CardTitle>
      </CardHeader>
      <CardContent className="tv-stack">
        {config.isPending ? (
          <Skeleton className="tv-skeleton--line" />
        ) : (
          <>
            <label className="tv-check">
              <input
                id="backup-auto"
                type="checkbox"
                role="switch"
                checked={values.autoEnabled}
                disabled={saving}
                onChange={(e) => save({ ...values, autoEnabled: e.target.checked })}
              />
              {t("backup.auto.enable_label")}
            </label>
            <FormField label={t("backup.auto.frequency_label")} id="backup-frequency">
              {(control) => (
              <Select
                {...control}
                value={values.intervalHours}
                disabled={saving || !values.autoEnabled}
                onChange={(e) => save({ ...values, intervalHours: Number(e.target.value) })}
              >
                {INTERVALS.map((i) => (
                  <option key={i.hours} value={i.hours}>
                    {t(i.key)}
                  </option>
                ))}
              </Select>
              )}
            </FormField>
            <label className="tv-check">
              <input
                id="backup-cloud-auto"
                type="checkbox"
                role="switch"
                checked={online && values.cloudAutoEnabled}
                disabled={!online || saving || !values.autoEnabled}
                title={online ? undefined : t("account.offline")}
                onChange={(e) => save({ ...values, cloudAutoEnabled: e.target.checked })}
              />
              {t("backup.auto.cloud_label")}
            </label>
            {!online && (
              <p className="tv-muted" data-testid="backup-cloud-offline">
                {t("account.offline")}
              </p>
            )}
            <p className="tv-muted">{t("backup.auto.app_open_note")}</p>
            {saving && (
              <p className="tv-muted" role="status">
                {t("backup.auto.saving")}
              </p>
            )}
          </>
        )}
      </CardContent>
    </Card>
  );
}

function BackupExportCard() {
  const { t } = useTranslation();
  const online = useOnlineService();
  const exporting = useCommandMutation((folder: string) => backupApi.createLocalBackup(folder), {
    onSuccess: () => toast.success(t("backup.actions.exported")),
    onError: (reason) => toast.error(errorMessage(reason, t("common.error"))),
  });
  const sending = useCommandMutation(() => backupApi.createRemoteBackup(), {
    onSuccess: () => toast.success(t("backup.actions.cloud_created")),
    onError: (reason) => toast.error(errorMessage(reason, t("common.error"))),
  });

  const exportToFolder = async () => {
    const chosen = await openDialog({ directory: true, title: t("backup.actions.export_button") });
    const folder = Array.isArray(chosen) ? chosen[0] : chosen;
    if (folder) exporting.mutate(folder);
  };

  return (
    <Card>
      <CardHeader>
        <CardTitle>{t("backup.actions.export_title")}</CardTitle>
        <CardDescription>{t("backup.actions.export_desc")}</CardDescription>
      </CardHeader>
      <CardContent className="tv-stack">
        <div className="tv-row">
          <Button onClick={() => void exportToFolder()} disabled={exporting.isPending} data-testid="backup-export">
            {t(exporting.isPending ? "backup.actions.exporting" : "backup.actions.export_button")}
          </Button>
          <Button
            variant="outline"
            data-testid="backup-cloud-send"
            onClick={() => sending.mutate()}
            disabled={!online || sending.isPending}
            title={online ? undefined : t("account.offline")}
          >
            {t(sending.isPending ? "backup.actions.cloud_creating" : "backup.actions.cloud_button")}
          </Button>
        </div>
        <p className="tv-muted">{t(online ? "backup.cloud.trust" : "account.offline")}</p>
      </CardContent>
    </Card>
  );
}

function LocationBadge({ location }: { location: BackupRow["location"] }) {
  const { t } = useTranslation();
  const Icon = location === "cloud" ? CloudIcon : location === "managed" ? HardDriveIcon : UsbIcon;
  return (
    <StatusPill tone="neutral" size="sm" icon={<Icon aria-hidden="true" size={14} />}>
      {t(`backup.location.${location}`)}
    </StatusPill>
  );
}

function BackupList({ onRestored }: { onRestored: () => void }) {
  const { t, i18n } = useTranslation();
  const local = useQuery({ queryKey: queryKeys.backup.localBackups, queryFn: () => backupApi.listLocalBackups() });
  const online = useOnlineService();
  const remote = useQuery({
    queryKey: queryKeys.backup.remoteSnapshots,
    queryFn: () => backupApi.listRemoteBackups(),
    retry: false,
    enabled: online,
  });
  const [restoring, setRestoring] = useState<BackupRow | null>(null);
  const [restoreStep, setRestoreStep] = useState<RestoreStep>("unlock");
  const [details, setDetails] = useState<BackupRow | null>(null);
  const [deleting, setDeleting] = useState<BackupRow | null>(null);
  const removal = useCommandMutation((localId: string) => backupApi.deleteLocalBackup(localId), {
    onSuccess: () => {
      toast.success(t("backup.delete.deleted"));
      setDeleting(null);
    },
    onError: () => toast.error(t("backup.delete.error")),
  });
  const deleteBusy = removal.isPending;
  const when = (row: BackupRow) => formatUnixDateTime(row.createdAt, i18n.language);

  if (local.isPending) return <SkeletonRows rows={3} testId="backup-list-loading" />;
  if (local.isError) {
    return (
      <Alert tone="error" title={t("backup.table.error_title")}>
        <p>{t("backup.table.error_desc")}</p>
        <Button
          variant="outline"
          onClick={() => {
            void local.refetch();
            void remote.refetch();
          }}
        >
          {t("backup.table.retry")}
        </Button>
      </Alert>
    );
  }
  const rows = backupRows(local.data ?? [], remote.data ?? []);

  const reveal = async (row: BackupRow) => {
    try {
      await backupApi.revealBackup(row.localId ?? "");
    } catch {
      toast.error(t("backup.reveal.error"));
    }
  };
  const confirmDelete = () => {
    if (deleting?.localId) removal.mutate(deleting.localId);
  };
  const restoreTitle =
    restoreStep === "progress" ? "backup.restore.progress" : restoreStep === "success" ? "backup.restore.success_title" : "backup.restore.unlock_title";

  return (
    <>
      {rows.length === 0 ? (
        <EmptyState title={t("backup.table.empty_title")} description={t("backup.table.empty_desc")} />
      ) : (
        <Table data-testid="backup-list">
          <caption className="tv-visually-hidden">{t("backup.table.caption")}</caption>
          <thead>
            <tr>
              <th scope="col">{t("backup.table.col_date")}</th>
              <th scope="col">{t("backup.table.col_type")}</th>
              <th scope="col">{t("backup.table.col_size")}</th>
              <th scope="col">{t("backup.table.col_state")}</th>
              <th scope="col">{t("backup.table.col_actions")}</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => (
              <tr key={row.key} data-testid="backup-row" data-key={row.key}>
                <td>{when(row)}</td>
                <td>
                  <LocationBadge location={row.location} />
                </td>
                <td className="tv-table__num">{formatBackupSize(row.sizeBytes)}</td>
                <td>
                  <StatusPill tone={row.present ? "success" : "warning"} size="sm">
                    {t(row.present ? "backup.table.state_present" : "backup.table.state_missing")}
                  </StatusPill>
                </td>
                <td className="tv-table__actions">
                  <Button
                    size="sm"
                    variant="outline"
                    disabled={!row.present}
                    onClick={() => {
                      setRestoreStep("unlock");
                      setRestoring(row);
                    }}
                  >
                    {t("backup.row.restore")}
                  </Button>
                  {row.localId && (
                    <Button size="sm" variant="ghost" disabled={!row.present} onClick={() => void reveal(row)}>
                      {t("backup.row.reveal")}
                    </Button>
                  )}
                  <Button size="sm" variant="ghost" onClick={() => setDetails(row)}>
                    {t("backup.row.details")}
                  </Button>
                  {row.localId && (
                    <Button size="sm" variant="ghost" onClick={() => setDeleting(row)}>
                      {t("backup.row.delete")}
                    </Button>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </Table>
      )}
      {remote.isError && <p className="tv-muted">{t("backup.table.cloud_error")}</p>}
      <Modal open={restoring !== null} title={t(restoreTitle)} onClose={() => setRestoring(null)} size="sm">
        {restoring && (
          <RestoreDialog
            {...(restoring.snapshotId ? snapshotRestore(restoring.snapshotId, "remote") : fileRestore(restoring.locationPath ?? ""))}
            backup={{ date: when(restoring), size: formatBackupSize(restoring.sizeBytes) }}
            onStepChange={setRestoreStep}
            onClose={() => setRestoring(null)}
            onRestored={onRestored}
          />
        )}
      </Modal>
      <Modal
        open={details !== null}
        title={t("backup.details.title")}
        onClose={() => setDetails(null)}
        size="sm"
        footer={
          <DialogFooter>
            <Button onClick={() => setDetails(null)}>{t("backup.details.close")}</Button>
          </DialogFooter>
        }
      >
        {details && (
          <DefinitionList
            items={[
              { label: t("backup.details.date"), value: when(details) },
              { label: t("backup.details.location"), value: details.locationPath ?? t(`backup.location.${details.location}`) },
              { label: t("backup.details.size"), value: formatBackupSize(details.sizeBytes) },
            ]}
          />
        )}
      </Modal>
      <ConfirmDialog
        open={deleting !== null}
        title={t("backup.delete.confirm_title")}
        description={t("backup.delete.confirm_desc", { when: deleting ? when(deleting) : "" })}
        confirmLabel={t("backup.delete.confirm_button")}
        cancelLabel={t("common.cancel")}
        variant="destructive"
        confirming={deleteBusy}
        onConfirm={confirmDelete}
        onCancel={() => setDeleting(null)}
      />
    </>
  );
}

// The settings tab "backup": summary, schedule, export and the list of backups.
export function BackupSettingsTab() {
  const { t, i18n } = useTranslation();
  const setUnlocked = useDatabaseStore((s) => s.setDatabaseUnlocked);
  const status = useQuery({ queryKey: queryKeys.backup.status, queryFn: () => backupApi.getStatus(), refetchInterval: STATUS_POLL_MS });
  const s = status.data;
  const summary =
    s?.auto_enabled && typeof s.last_backup_at === "number"
      ? `${t("backup.summary.reassure_on")} ${t("backup.summary.last", { when: formatUnixDateTime(s.last_backup_at, i18n.language) })}`
      : s && !s.auto_enabled
        ? t("backup.summary.auto_off")
        : t("backup.summary.none");

  const relock = async () => {
    try {
      await recoveryApi.lockDatabase();
    } catch {
      // The restore has closed the vault already.
    }
    setUnlocked(false);
  };

  return (
    <section className="tv-settings-section tv-stack" aria-labelledby="settings-backup-title" data-testid="backup-tab">
      <h2 id="settings-backup-title">{t("backup.header.title")}</h2>
      <p className="tv-muted">{t("backup.header.subtitle")}</p>
      <p role="status" aria-live="polite" data-testid="backup-summary">
        {summary}
      </p>
      {s?.state === "error" && s.last_error && (
        <Alert tone="error" title={t("backup.summary.failed_title")} id="backup-last-error">
          <p data-testid="backup-last-error">{t("backup.summary.failed", { error: s.last_error })}</p>
        </Alert>
      )}
      <AutoBackupCard />
      <BackupExportCard />
      <BackupList onRestored={() => void relock()} />
    </section>
  );
}
