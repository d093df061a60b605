import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProviders } from "../../components/AppProviders";
import { changeAppLanguage } from "../../i18n";
import { createQueryClient } from "../../ipc/queryClient";
import { installBridge, removeBridge, type MockBridge } from "../../test/bridge";
import { VaultTrouble } from "../../screens/lock/VaultTrouble";
import { BackupSettingsTab } from "../../screens/backup/BackupSettingsTab";
import { FirstRunRestore } from "./FirstRunRestore";
import { formatBackupSize, formatUnixDateTime } from "./format";
import { RestoreDialog } from "./RestoreDialog";
import { restoreFailureKey } from "./restoreSources";

let bridge: MockBridge;
const wrap = (node: React.ReactNode) => render(<AppProviders queryClient={createQueryClient()}>{node}</AppProviders>);
const commands = () => bridge.calls.map(([c]) => c);
const FILE_CHECK = { created_at: 1_773_307_800, size_bytes: 297_165 };

beforeEach(() => {
  bridge = installBridge({
    get_backup_status: () => ({ auto_enabled: true, last_backup_at: null, state: "idle" }),
    get_backup_config: () => ({
      include: { attachments: true, db: true, invoices: true },
      last_backup_at: null,
      last_backup_type: null,
      next_backup_at: null,
      schedule: { auto_enabled: false, cloud_auto_enabled: false, interval_hours: 24 },
    }),
    list_local_backups: () => [],
    list_remote_backups: () => [],
    list_recoverable_backups: () => [],
  });
});
afterEach(removeBridge);

async function typeAndRestore(password: string) {
  const field = await screen.findByLabelText("Mot de passe maître");
  await userEvent.clear(field);
  await userEvent.type(field, password);
  await userEvent.click(screen.getByRole("button", { name: "Restaurer" }));
}
const confirmation = () => screen.queryByRole("dialog", { name: "Remplacer toute la base ?" });

describe("the restore dialog with a check of the password", () => {
  it("asks the confirmation only once the backup took the password, and names it by the check's answer", async () => {
    let answer: (value: typeof FILE_CHECK) => void = () => {};
    const check = vi
      .fn()
      .mockRejectedValueOnce(new Error("Mot de passe incorrect."))
      .mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const restore = vi.fn().mockResolvedValue({ restored: true });
    wrap(<RestoreDialog restore={restore} check={check} onClose={() => {}} />);

    await typeAndRestore("wrong");
    expect((await screen.findByTestId("restore-error")).textContent).toBe("Mot de passe incorrect.");
    expect(confirmation()).toBeNull();
    expect((screen.getByLabelText("Mot de passe maître") as HTMLInputElement).value).toBe("wrong");

    await typeAndRestore("pw");
    // While the backup is read the question waits, and the button says what is under way.
    const busy = screen.getByRole("button", { name: "Vérification du mot de passe…" }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    expect(confirmation()).toBeNull();
    expect(screen.queryByTestId("restore-error")).toBeNull();
    answer(FILE_CHECK);
    const dialog = await screen.findByRole("dialog", { name: "Remplacer toute la base ?" });
    expect(dialog.textContent).toContain(
      `par la sauvegarde du ${formatUnixDateTime(FILE_CHECK.created_at, "fr")} (${formatBackupSize(FILE_CHECK.size_bytes, "fr")}).`,
    );
    expect(dialog.textContent).toContain("(290,2 Ko)");
    expect(restore).not.toHaveBeenCalled();
    await userEvent.click(within(dialog).getByRole("button", { name: "Remplacer et restaurer" }));
    await screen.findByTestId("restore-success");
    expect(check.mock.calls).toEqual([["wrong"], ["pw"]]);
    expect(restore.mock.calls).toEqual([["pw"]]);
  });

  it("checks again after the confirmation was cancelled and the password changed", async () => {
    const check = vi.fn().mockResolvedValue(FILE_CHECK);
    const restore = vi.fn().mockResolvedValue({ restored: true });
    wrap(<RestoreDialog restore={restore} check={check} onClose={() => {}} />);
    await typeAndRestore("first");
    await userEvent.click(within(await screen.findByRole("dialog", { name: "Remplacer toute la base ?" })).getByRole("button", { name: "Annuler" }));
    await waitFor(() => expect(confirmation()).toBeNull());
    check.mockRejectedValueOnce(new Error("Mot de passe incorrect."));
    await typeAndRestore("second");
    expect((await screen.findByTestId("restore-error")).textContent).toBe("Mot de passe incorrect.");
    expect(confirmation()).toBeNull();
    expect(restore).not.toHaveBeenCalled();
  });

  it("prefers the list's own date and size, as the row shows them", async () => {
    wrap(<RestoreDialog restore={vi.fn()} check={vi.fn().mockResolvedValue(FILE_CHECK)} backup={{ date: "01/02/2026 08:00", size: "2,0 Ko" }} onClose={() => {}} />);
    await typeAndRestore("pw");
    expect((await screen.findByRole("dialog", { name: "Remplacer toute la base ?" })).textContent).toContain("par la sauvegarde du 01/02/2026 08:00 (2,0 Ko).");
  });

  // The check's sentences and the restore's refusal, in the window's language; any other text as it came.
  it.each([
    ["fr", "Mot de passe incorrect.", "Mot de passe incorrect."],
    ["fr", "mot de passe incorrect", "Mot de passe incorrect."],
    ["en", "Mot de passe incorrect.", "Incorrect password."],
    ["en", "Ce fichier n'est pas une sauvegarde Tolvarek.", "This file is not a Tolvarek backup."],
    ["en", "Cette sauvegarde est endommagée ou incomplète.", "This backup is damaged or incomplete."],
    ["en", "Cette sauvegarde a été faite par une version plus récente de Tolvarek.", "This backup was made by a newer version of Tolvarek."],
    ["en", "Impossible de lire ce fichier.", "This file cannot be read."],
    ["fr", "Cette sauvegarde est endommagée ou incomplète.", "Cette sauvegarde est endommagée ou incomplète."],
    ["fr", "staging: No space left on device", "staging: No space left on device"],
  ] as const)("in %s, the check's %j reads %j", async (language, text, shown) => {
    await changeAppLanguage(language);
    try {
      wrap(<RestoreDialog restore={vi.fn()} check={vi.fn().mockRejectedValue(new Error(text))} onClose={() => {}} />);
      const field = await screen.findByLabelText(language === "fr" ? "Mot de passe maître" : "Master password");
      await userEvent.type(field, "pw");
      await userEvent.click(screen.getByRole("button", { name: language === "fr" ? "Restaurer" : "Restore" }));
      expect((await screen.findByTestId("restore-error")).textContent).toBe(shown);
      expect(screen.queryByRole("dialog")).toBeNull();
    } finally {
      await changeAppLanguage("fr");
    }
  });

  it("says a rejection without a message is an error, and opens no confirmation", async () => {
    wrap(<RestoreDialog restore={vi.fn()} check={vi.fn().mockRejectedValue("boom")} onClose={() => {}} />);
    await typeAndRestore("pw");
    expect((await screen.findByTestId("restore-error")).textContent).toBe("Une erreur est survenue.");
    expect(confirmation()).toBeNull();
  });
});

describe("failure keys", () => {
  it.each([
    ["  MOT DE PASSE INCORRECT.  ", "backup.restore.wrong_password"],
    ["Impossible de lire ce fichier", "backup.restore.check.unreadable"],
    ["Mot de passe incorrect..", null],
    ["Mot de passe. Incorrect", null],
    ["mot de passe", null],
    ["constructor", null],
    ["", null],
  ])("%j gives %j", (text, key) => {
    expect(restoreFailureKey(text)).toBe(key);
  });
});

// Each place a backup file is restored checks its password first; a snapshot of the online
// service goes straight to its restore, which tries the password before it closes anything.
describe("the restore's call sites", () => {
  const orderOf = () => commands().filter((c) => c === "check_backup_password" || c.startsWith("restore_"));

  async function confirmAndRestore() {
    await userEvent.click(await screen.findByRole("button", { name: "Remplacer et restaurer" }));
    await screen.findByTestId("restore-success");
  }

  it("the settings list: a local row is checked by its path, a remote one is not", async () => {
    bridge.handlers.list_local_backups = () => [
      {
        id: "l1",
        kind: "portable",
        created_at: 1_700_000_000,
        size_bytes: 2048,
        sha256: "0".repeat(64),
        location: "/backups/l1.tkbackup",
        reason: "manual",
        app_version: "1.0.0",
        db_schema_version: 36,
        present: true,
      },
    ];
    bridge.handlers.list_remote_backups = () => [{ snapshot_id: "s1", created_at: "2023-01-01T00:00:00Z", size_bytes: 10, sha256: "00" }];
    bridge.handlers.check_backup_password = () => FILE_CHECK;
    bridge.handlers.restore_local_backup = () => ({ restored: true });
    bridge.handlers.restore_remote_backup = () => ({ restored: true });
    wrap(<BackupSettingsTab />);
    const rows = await screen.findAllByTestId("backup-row");
    await userEvent.click(within(rows.find((r) => r.dataset.key === "local:l1")!).getByRole("button", { name: "Restaurer cette sauvegarde" }));
    await typeAndRestore("pw");
    await confirmAndRestore();
    expect(bridge.calls.find(([c]) => c === "check_backup_password")?.[1]).toEqual({ filePath: "/backups/l1.tkbackup", password: "pw" });
    expect(orderOf()).toEqual(["check_backup_password", "restore_local_backup"]);
    await userEvent.click(within(screen.getByTestId("restore-success")).getByRole("button", { name: "Fermer" }));

    bridge.calls.length = 0;
    const again = await screen.findAllByTestId("backup-row");
    await userEvent.click(within(again.find((r) => r.dataset.key === "cloud:s1")!).getByRole("button", { name: "Restaurer cette sauvegarde" }));
    await typeAndRestore("pw");
    await confirmAndRestore();
    expect(orderOf()).toEqual(["restore_remote_backup"]);
  });

  it("the first run: a file is checked, and a refused password never reaches the restore", async () => {
    bridge.handlers["plugin:dialog|open"] = () => "/media/usb/cabinet.tkbackup";
    let refuse = true;
    bridge.handlers.check_backup_password = () => {
      if (refuse) throw "Mot de passe incorrect.";
      return FILE_CHECK;
    };
    bridge.handlers.restore_local_backup = () => ({ restored: true });
    const form = (onUseFile: () => void) => (
      <button type="button" onClick={onUseFile}>
        create form
      </button>
    );
    wrap(<FirstRunRestore open onRestored={() => {}} renderCreateForm={form} />);
    await userEvent.click(await screen.findByRole("button", { name: "create form" }));
    await typeAndRestore("wrong");
    expect((await screen.findByTestId("restore-error")).textContent).toBe("Mot de passe incorrect.");
    expect(orderOf()).toEqual(["check_backup_password"]);
    refuse = false;
    await typeAndRestore("pw");
    await confirmAndRestore();
    expect(orderOf()).toEqual(["check_backup_password", "check_backup_password", "restore_local_backup"]);
    expect(bridge.calls.filter(([c]) => c === "restore_local_backup").map(([, a]) => a)).toEqual([{ filePath: "/media/usb/cabinet.tkbackup", password: "pw" }]);
  });

  it("the lock screen's damaged vault: a file is checked first, the newest cloud backup is not", async () => {
    bridge.handlers["plugin:dialog|open"] = () => "/media/usb/cabinet.tkbackup";
    bridge.handlers.check_backup_password = () => FILE_CHECK;
    bridge.handlers.restore_local_backup = () => ({ restored: true });
    bridge.handlers.restore_from_cloud_onboarding = () => ({ restored: true });
    bridge.handlers.list_recoverable_backups = () => [{ snapshot_id: "snap", created_at: "2024-06-01T10:00:00Z", size_bytes: 1 }];
    const view = wrap(<VaultTrouble kind="corrupted" onRestored={() => {}} onReset={() => {}} />);
    await userEvent.click(await screen.findByRole("button", { name: "Restaurer depuis un fichier" }));
    await typeAndRestore("pw");
    expect((await screen.findByRole("dialog", { name: "Remplacer toute la base ?" })).textContent).toContain("(290,2 Ko)");
    await confirmAndRestore();
    expect(orderOf()).toEqual(["check_backup_password", "restore_local_backup"]);
    view.unmount();

    bridge.calls.length = 0;
    wrap(<VaultTrouble kind="corrupted" onRestored={() => {}} onReset={() => {}} />);
    await userEvent.click(await screen.findByRole("button", { name: "Restaurer cette sauvegarde" }));
    await typeAndRestore("pw");
    await confirmAndRestore();
    expect(orderOf()).toEqual(["restore_from_cloud_onboarding"]);
  });
});
