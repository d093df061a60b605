import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProviders } from "../../components/AppProviders";
import { changeAppLanguage } from "../../i18n";
import { createQueryClient } from "../../ipc/queryClient";
import type { LocalBackupView } from "../../ipc/records";
import { useAccountStore } from "../../stores/accountStore";
import { installBridge, removeBridge, type MockBridge } from "../../test/bridge";
import { BackupSettingsTab, backupRows } from "./BackupSettingsTab";
import { FirstRunRestore, newestSnapshot } from "../../shared/backup/FirstRunRestore";
import { formatBackupSize, formatSnapshotSize } from "../../shared/backup/format";
import { RestoreDialog } from "../../shared/backup/RestoreDialog";

let bridge: MockBridge;
const wrap = (node: React.ReactNode) => render(<AppProviders queryClient={createQueryClient()}>{node}</AppProviders>);

const local = (id: string, created_at: number, present = true, kind: "managed" | "portable" = "managed"): LocalBackupView => ({
  id,
  kind,
  created_at,
  size_bytes: 2048,
  sha256: "0".repeat(64),
  location: `/backups/${id}.tkbackup`,
  reason: "scheduled",
  app_version: "1.0.0",
  db_schema_version: 36,
  present,
});
const config = (auto_enabled: boolean, interval_hours = 24) => ({
  include: { attachments: true, db: true, invoices: true },
  last_backup_at: null,
  last_backup_type: null,
  next_backup_at: null,
  schedule: { auto_enabled, cloud_auto_enabled: false, interval_hours },
});

beforeEach(() => {
  bridge = installBridge({
    get_backup_status: () => ({ auto_enabled: true, last_backup_at: null, state: "idle" }),
    get_backup_config: () => config(false, 168),
    list_local_backups: () => [],
    list_remote_backups: () => [],
  });
});
afterEach(removeBridge);

describe("backup rows and formats", () => {
  it("merges newest first, local before remote on a tie, unreadable dates last", () => {
    const rows = backupRows(
      [local("a", 100), local("b", 300)],
      [
        { snapshot_id: "s1", created_at: new Date(100_000).toISOString(), size_bytes: 1, sha256: "00" },
        { snapshot_id: "bad", created_at: "not a date", size_bytes: 1, sha256: "00" },
      ],
    );
    expect(rows.map((r) => r.key)).toEqual(["local:b", "local:a", "cloud:s1", "cloud:bad"]);
    expect(rows[2]).toMatchObject({ location: "cloud", present: true, snapshotId: "s1", createdAt: 100 });
  });

  // French groups thousands with a narrow no-break space and writes a decimal comma.
  it.each([
    ["en", 1023, "1,023 B", "1,023 B"],
    ["en", 1024, "1.0 KB", "1.0 KB"],
    ["en", 5 * 1024 * 1024, "5.0 MB", "5.0 MB"],
    ["en", 3 * 1024 ** 3, "3,072.0 MB", "3.0 GB"],
    ["fr", 1023, "1\u202f023 o", "1\u202f023 o"],
    ["fr", 297_165, "290,2 Ko", "290,2 Ko"],
    ["fr", 3 * 1024 ** 3, "3\u202f072,0 Mo", "3,0 Go"],
  ])("sizes in %s: %d", async (language, bytes, list, card) => {
    await changeAppLanguage(language as "fr" | "en");
    expect(formatBackupSize(bytes)).toBe(list);
    expect(formatSnapshotSize(bytes)).toBe(card);
    await changeAppLanguage("fr");
  });

  it("offers the newest snapshot by date, not the first listed", () => {
    const newest = newestSnapshot([
      { snapshot_id: "old", created_at: "2024-01-01T10:00:00Z", size_bytes: 1, sha256: "00" },
      { snapshot_id: "new", created_at: "2024-06-01T10:00:00Z", size_bytes: 1, sha256: "00" },
    ]);
    expect(newest?.snapshot_id).toBe("new");
  });
});

describe("restore dialog", () => {
  it("needs a password, confirms, and keeps the backend's refusal under the field", async () => {
    const restore = vi.fn().mockRejectedValueOnce(new Error("mot de passe incorrect")).mockResolvedValueOnce({ restored: true });
    const onRestored = vi.fn();
    wrap(<RestoreDialog restore={restore} backup={{ date: "12/03/2026 09:30", size: "290,2 Ko" }} onClose={() => {}} onRestored={onRestored} />);
    const button = screen.getByRole("button", { name: "Restaurer" });
    expect((button as HTMLButtonElement).disabled).toBe(true);
    await userEvent.type(screen.getByLabelText("Mot de passe maître"), "wrong");
    await userEvent.click(button);
    // The irreversible step names the backup it restores.
    expect((await screen.findByRole("dialog", { name: "Remplacer toute la base ?" })).textContent).toContain("par la sauvegarde du 12/03/2026 09:30 (290,2 Ko).");
    await userEvent.click(await screen.findByRole("button", { name: "Remplacer et restaurer" }));
    // The backend's refusal of the password, said as a sentence.
    expect((await screen.findByTestId("restore-error")).textContent).toBe("Mot de passe incorrect.");
    expect((screen.getByLabelText("Mot de passe maître") as HTMLInputElement).value).toBe("wrong");
    await userEvent.click(screen.getByRole("button", { name: "Restaurer" }));
    await userEvent.click(await screen.findByRole("button", { name: "Remplacer et restaurer" }));
    await screen.findByTestId("restore-success");
    await userEvent.click(screen.getByRole("button", { name: "Fermer" }));
    expect(onRestored).toHaveBeenCalled();
    expect(restore).toHaveBeenLastCalledWith("wrong");
  });
});

describe("backup settings tab", () => {
  it("disables restore and reveal of a missing file but not its delete; remote rows have neither", async () => {
    bridge.handlers.list_local_backups = () => [local("gone", 200, false, "portable")];
    bridge.handlers.list_remote_backups = () => [{ snapshot_id: "s1", created_at: "2024-01-01T00:00:00Z", size_bytes: 10 }];
    wrap(<BackupSettingsTab />);
    const rows = await screen.findAllByTestId("backup-row");
    const missing = within(rows.find((r) => r.dataset.key === "local:gone")!);
    expect((missing.getByRole("button", { name: "Restaurer cette sauvegarde" }) as HTMLButtonElement).disabled).toBe(true);
    expect((missing.getByRole("button", { name: "Ouvrir le dossier" }) as HTMLButtonElement).disabled).toBe(true);
    expect((missing.getByRole("button", { name: "Supprimer cette sauvegarde" }) as HTMLButtonElement).disabled).toBe(false);
    expect(missing.getByText("Introuvable — le support est peut-être débranché")).toBeTruthy();
    const cloud = within(rows.find((r) => r.dataset.key === "cloud:s1")!);
    expect(cloud.queryByRole("button", { name: "Ouvrir le dossier" })).toBeNull();
    expect(cloud.queryByRole("button", { name: "Supprimer cette sauvegarde" })).toBeNull();
  });

  it("keeps the controls off while automatic backup is off, and saves the shown interval at once", async () => {
    wrap(<BackupSettingsTab />);
    const enable = await screen.findByLabelText("Sauvegarder automatiquement sur cet ordinateur");
    expect((screen.getByLabelText("Fréquence") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByLabelText("Envoyer aussi une copie dans le cloud") as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(enable);
    await waitFor(() =>
      expect(bridge.calls.find(([c]) => c === "set_backup_config")?.[1]).toEqual({
        autoEnabled: true,
        intervalHours: 168,
        cloudAutoEnabled: false,
      }),
    );
  });

  it("does nothing when the folder picker is cancelled, and exports into the chosen folder", async () => {
    bridge.handlers["plugin:dialog|open"] = () => null;
    wrap(<BackupSettingsTab />);
    await userEvent.click(await screen.findByTestId("backup-export"));
    await waitFor(() => expect(bridge.calls.some(([c]) => c === "plugin:dialog|open")).toBe(true));
    expect(bridge.calls.some(([c]) => c === "create_local_backup")).toBe(false);
    bridge.handlers["plugin:dialog|open"] = () => "/media/usb";
    bridge.handlers.create_local_backup = () => "/media/usb/1_x_tolvarek.tkbackup";
    await userEvent.click(screen.getByTestId("backup-export"));
    await waitFor(() => expect(bridge.calls.find(([c]) => c === "create_local_backup")?.[1]).toEqual({ destDir: "/media/usb" }));
  });

  it("offers no cloud copy in a build without an online service: unticked, disabled and explained", async () => {
    useAccountStore.setState({ online: false });
    try {
      bridge.handlers.get_backup_config = () => ({ ...config(true), schedule: { auto_enabled: true, cloud_auto_enabled: true, interval_hours: 24 } });
      wrap(<BackupSettingsTab />);
      const offline = "Aucun compte en ligne n'est configuré dans cette version.";
      await waitFor(() => expect((screen.getByLabelText("Fréquence") as HTMLSelectElement).disabled).toBe(false));
      const copy = screen.getByLabelText("Envoyer aussi une copie dans le cloud") as HTMLInputElement;
      expect(copy.checked).toBe(false);
      expect(copy.disabled).toBe(true);
      expect(screen.getByTestId("backup-cloud-offline").textContent).toBe(offline);
      const send = screen.getByTestId("backup-cloud-send") as HTMLButtonElement;
      expect(send.disabled).toBe(true);
      expect(send.title).toBe(offline);
      await screen.findAllByText(offline);
      expect(bridge.calls.some(([c]) => c === "list_remote_backups")).toBe(false);
      expect(screen.queryByText("Impossible de contacter le cloud pour le moment.")).toBeNull();
    } finally {
      useAccountStore.setState({ online: true });
    }
  });

  it("shows a failed automatic backup in French until the status is idle again", async () => {
    const failed = { auto_enabled: true, last_backup_at: 1000, state: "error", last_error: "Espace disque insuffisant : sauvegarde non écrite" };
    bridge.handlers.get_backup_status = () => failed;
    const view = wrap(<BackupSettingsTab />);
    const alert = await screen.findByTestId("backup-last-error");
    expect(alert.textContent).toBe(
      "Vos données n'ont pas été sauvegardées : Espace disque insuffisant : sauvegarde non écrite. Une nouvelle tentative aura lieu automatiquement.",
    );
    expect(screen.getByText("La dernière sauvegarde automatique a échoué")).toBeTruthy();
    view.unmount();
    // An idle status, or an error without its text, shows no failure.
    for (const status of [{ ...failed, state: "idle", last_error: null }, { ...failed, last_error: null }]) {
      bridge.handlers.get_backup_status = () => status;
      const next = wrap(<BackupSettingsTab />);
      // The summary read from this status is there: the status has arrived.
      expect(await screen.findByText(/^Vos données sont sauvegardées automatiquement/)).toBeTruthy();
      expect(screen.queryByTestId("backup-last-error")).toBeNull();
      next.unmount();
    }
  });

  it("shows the summary of an automatic schedule with its last backup", async () => {
    bridge.handlers.get_backup_status = () => ({ auto_enabled: false, last_backup_at: 1000, state: "idle" });
    wrap(<BackupSettingsTab />);
    expect(await screen.findByText("La sauvegarde automatique est désactivée.")).toBeTruthy();
  });
});

describe("first-run restore", () => {
  const form = (onUseFile: () => void) => (
    <button type="button" onClick={onUseFile}>
      create form
    </button>
  );

  it("shows the new-vault form at once when the cloud list fails, and restores a chosen file", async () => {
    bridge.handlers.list_recoverable_backups = () => {
      throw "erreur réseau: refused";
    };
    bridge.handlers["plugin:dialog|open"] = () => null;
    wrap(<FirstRunRestore open onRestored={() => {}} renderCreateForm={form} />);
    await userEvent.click(await screen.findByRole("button", { name: "create form" }));
    await waitFor(() => expect(bridge.calls.some(([c]) => c === "plugin:dialog|open")).toBe(true));
    expect(screen.getByRole("button", { name: "create form" })).toBeTruthy();
    const picker = bridge.calls.find(([c]) => c === "plugin:dialog|open")?.[1] as { options: { filters: unknown } };
    expect(picker.options.filters).toEqual([{ name: "Tolvarek Backup", extensions: ["tkbackup"] }]);
    bridge.handlers["plugin:dialog|open"] = () => "/home/me/b.tkbackup";
    await userEvent.click(screen.getByRole("button", { name: "create form" }));
    await userEvent.type(await screen.findByLabelText("Mot de passe maître"), "pw");
    await userEvent.click(screen.getByRole("button", { name: "Restaurer" }));
    await userEvent.click(await screen.findByRole("button", { name: "Remplacer et restaurer" }));
    await waitFor(() =>
      expect(bridge.calls.find(([c]) => c === "restore_local_backup")?.[1]).toEqual({ filePath: "/home/me/b.tkbackup", password: "pw" }),
    );
  });

  // The search's line is drawn inside the form it is given (never a dialog of its own over the
  // consent question), and goes once the list answers, whichever way.
  it.each([
    ["an empty list", () => [] as unknown[], "create"],
    ["a failed search", () => Promise.reject("erreur réseau: refused"), "create"],
    ["a snapshot", () => [{ snapshot_id: "s", created_at: "2024-06-01T10:00:00Z", size_bytes: 1 }], "choice"],
  ] as const)("says it looks for backups until it has %s", async (_name, answer, after) => {
    let answerNow: () => void = () => {};
    const answered = new Promise<void>((resolve) => (answerNow = resolve));
    bridge.handlers.list_recoverable_backups = async () => {
      await answered;
      return answer();
    };
    const withStatus = (onUseFile: () => void, status?: React.ReactNode) => (
      <div data-testid="create-form">
        {status}
        {form(onUseFile)}
      </div>
    );
    wrap(<FirstRunRestore open onRestored={() => {}} renderCreateForm={withStatus} />);
    const line = await screen.findByTestId("first-run-detecting");
    expect(line.textContent).toContain("Recherche de vos sauvegardes…");
    expect(line.getAttribute("role")).toBe("status");
    expect(within(screen.getByTestId("create-form")).getByTestId("first-run-detecting")).toBe(line);
    answerNow();
    await waitFor(() => expect(screen.queryByTestId("first-run-detecting")).toBeNull());
    if (after === "choice") expect(await screen.findByTestId("first-run-choice")).toBeTruthy();
    else expect(screen.getByRole("button", { name: "create form" })).toBeTruthy();
  });

  it("offers the newest cloud snapshot and restores it", async () => {
    bridge.handlers.list_recoverable_backups = () => [
      { snapshot_id: "old", created_at: "2024-01-01T10:00:00Z", size_bytes: 1 },
      { snapshot_id: "new", created_at: "2024-06-01T10:00:00Z", size_bytes: 2048 },
    ];
    wrap(<FirstRunRestore open onRestored={() => {}} renderCreateForm={form} />);
    expect(await screen.findByText(/· 2,0 Ko$/)).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Restaurer cette sauvegarde" }));
    await userEvent.type(await screen.findByLabelText("Mot de passe maître"), "pw");
    await userEvent.click(screen.getByRole("button", { name: "Restaurer" }));
    await userEvent.click(await screen.findByRole("button", { name: "Remplacer et restaurer" }));
    await waitFor(() =>
      expect(bridge.calls.find(([c]) => c === "restore_from_cloud_onboarding")?.[1]).toEqual({ snapshotId: "new", password: "pw" }),
    );
  });
});
