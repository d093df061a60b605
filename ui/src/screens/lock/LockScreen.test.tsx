import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProviders } from "../../components/AppProviders";
import { createQueryClient } from "../../ipc/queryClient";
import { installBridge, removeBridge, type MockBridge } from "../../test/bridge";
import { useConsentStore } from "../../analytics/consent";
import { useUpdaterStore } from "../../updater/store";
import { classifyUnlockFailure } from "./classify";
import { LockScreen } from "./LockScreen";
import { passwordStrength } from "../../components/password";
import { formatRecoveryCode } from "./RecoveryUnlockForm";

let bridge: MockBridge;
const GOOD = "correct horse battery";
const LONG = "Abcdefghijklmnop1!";

function renderLock(open = true) {
  const onUnlocked = vi.fn();
  const view = render(
    <AppProviders queryClient={createQueryClient()}>
      <LockScreen open={open} onUnlocked={onUnlocked} onAbout={() => {}} onCheckUpdates={() => {}} />
    </AppProviders>,
  );
  const rerender = (nextOpen: boolean) =>
    view.rerender(
      <AppProviders queryClient={createQueryClient()}>
        <LockScreen open={nextOpen} onUnlocked={onUnlocked} onAbout={() => {}} onCheckUpdates={() => {}} />
      </AppProviders>,
    );
  return { onUnlocked, rerender };
}

const commands = () => bridge.calls.map(([c]) => c);
const password = () => screen.getByLabelText("Mot de passe maître") as HTMLInputElement;

beforeEach(() => {
  bridge = installBridge({
    check_database_state: () => "ready",
    get_recovery_status: () => ({ has_recovery_code: false }),
  });
  useUpdaterStore.setState({ vaultBusy: null });
  useConsentStore.setState({ consent: "denied" });
});
afterEach(removeBridge);

describe("consent question", () => {
  // The form's dialog is mounted again when the state check answers "first_run" (it moves under the
  // backup search): the question must still be the dialog on top afterwards, and answering it must
  // leave the form usable.
  it.each(["ready", "first_run"])("asks above the %s form, even after the form is mounted again", async (state) => {
    useConsentStore.setState({ consent: "undecided" });
    bridge.handlers.check_database_state = () => state;
    bridge.handlers.list_recoverable_backups = () => [];
    renderLock();
    const form = await screen.findByTestId(state === "first_run" ? "lock-create" : "lock-unlock");
    const question = await screen.findByRole("dialog", { name: "Améliorer Tolvarek" });
    const dialogs = screen.getAllByRole("dialog", { hidden: true });
    expect(dialogs[dialogs.length - 1]).toBe(question);
    expect(form.compareDocumentPosition(question) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Refuser" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Améliorer Tolvarek" })).toBeNull());
    expect(useConsentStore.getState().consent).toBe("denied");
    await userEvent.type(password(), "x");
    expect(password().value).toBe("x");
  });
});

// The window's start-up figure is the frame after this message: sent once, and only once a form
// (the unlock form or the first-run card) is there, never for a screen of trouble.
describe("first form message", () => {
  afterEach(() => {
    delete (window as { webkit?: unknown }).webkit;
  });
  it.each(["ready", "first_run", "check_failed"])("for the %s screen", async (state) => {
    const postMessage = vi.fn();
    (window as { webkit?: unknown }).webkit = { messageHandlers: { tolvarekFirstForm: { postMessage } } };
    bridge.handlers.check_database_state = () => {
      if (state === "check_failed") throw "vault lock poisoned";
      return state;
    };
    bridge.handlers.list_recoverable_backups = () => [];
    const { rerender } = renderLock();
    if (state === "check_failed") {
      expect(await screen.findByTestId("state-check-failed")).toBeTruthy();
      await new Promise((r) => setTimeout(r, 100));
      expect(postMessage).not.toHaveBeenCalled();
      return;
    }
    expect(await screen.findByTestId(state === "first_run" ? "lock-create" : "lock-unlock")).toBeTruthy();
    await waitFor(() => expect(postMessage).toHaveBeenCalledTimes(1));
    rerender(false);
    rerender(true);
    await screen.findByTestId(state === "first_run" ? "lock-create" : "lock-unlock");
    await new Promise((r) => setTimeout(r, 100));
    expect(postMessage).toHaveBeenCalledTimes(1);
  });
});

describe("state check", () => {
  it("shows an error with a retry when the state cannot be read, never the creation form", async () => {
    let fail = true;
    bridge.handlers.check_database_state = () => {
      if (fail) throw "vault lock poisoned";
      return "ready";
    };
    renderLock();
    expect(await screen.findByTestId("state-check-failed")).toBeTruthy();
    expect(screen.getByText("vault lock poisoned")).toBeTruthy();
    expect(screen.queryByTestId("lock-create")).toBeNull();
    fail = false;
    await userEvent.click(screen.getByRole("button", { name: "Réessayer" }));
    expect(await screen.findByTestId("lock-unlock")).toBeTruthy();
    expect(commands().filter((c) => c === "check_database_state")).toHaveLength(2);
  });

  it("treats an unknown answer as ready and asks again at every opening", async () => {
    bridge.handlers.check_database_state = () => "something_else";
    const { rerender } = renderLock();
    expect(await screen.findByTestId("lock-unlock")).toBeTruthy();
    rerender(false);
    rerender(true);
    await waitFor(() => expect(commands().filter((c) => c === "check_database_state")).toHaveLength(2));
  });

  it("shows the inconsistent dialog, the unlock form after trying anyway, and the dialog again at reopening", async () => {
    bridge.handlers.check_database_state = () => "inconsistent";
    const { rerender } = renderLock();
    await userEvent.click(await screen.findByRole("button", { name: "Tenter de déverrouiller" }));
    expect(screen.getByTestId("lock-unlock")).toBeTruthy();
    rerender(false);
    rerender(true);
    expect(await screen.findByTestId("state-inconsistent")).toBeTruthy();
  });

  it("resets a corrupted vault after confirmation and then offers the creation form", async () => {
    bridge.handlers.check_database_state = () => "corrupted";
    renderLock();
    await userEvent.click(await screen.findByRole("button", { name: "Réinitialiser" }));
    const buttons = await screen.findAllByRole("button", { name: "Réinitialiser" });
    await userEvent.click(buttons[buttons.length - 1]);
    expect(await screen.findByTestId("lock-create")).toBeTruthy();
    expect(commands()).toContain("reset_database");
  });
});

// The files themselves are at fault: never the unlock form's "wrong password", never a new vault;
// the screen says what is wrong and offers the backup, the data folder, and the reset last.
describe("a vault whose files are at fault", () => {
  const KEY = "Le fichier de clé du coffre est absent ou endommagé : il ne peut pas être lu. Vos fichiers ont été laissés tels quels.";
  const VAULT = "Le fichier du coffre est endommagé : il ne peut pas être ouvert. Vos fichiers ont été laissés tels quels.";
  const MISSING = "Le fichier du coffre est introuvable à côté de son fichier de clé. Aucun nouveau coffre n'a été créé.";
  const offers = () => {
    const panel = screen.getByTestId("vault-trouble");
    return within(panel)
      .getAllByRole("button")
      .map((b) => b.textContent);
  };

  it.each([
    ["corrupted", "corrupted", "Base de données corrompue"],
    ["vault_missing", "vault_missing", "Fichier du coffre introuvable"],
  ])("state %s: says so and offers restore, folder and reset, no form", async (state, kind, title) => {
    bridge.handlers.check_database_state = () => state;
    renderLock();
    const panel = await screen.findByTestId("vault-trouble");
    expect(panel.getAttribute("data-kind")).toBe(kind);
    expect(screen.getByRole("dialog", { name: title })).toBeTruthy();
    expect(offers()).toEqual(expect.arrayContaining(["Restaurer depuis un fichier", "Ouvrir le dossier des données", "Réinitialiser"]));
    expect(offers().at(-1 - 2)).toBe("Réinitialiser");
    expect(screen.queryByTestId("lock-unlock")).toBeNull();
    expect(screen.queryByTestId("lock-create")).toBeNull();
  });

  it.each([
    [KEY, "key_file", "Fichier de clé endommagé"],
    [VAULT, "vault_file", "Base de données corrompue"],
    [MISSING, "vault_missing", "Fichier du coffre introuvable"],
  ])("an unlock answered %j shows what is wrong, not a wrong password", async (answer, kind, title) => {
    bridge.handlers.unlock_database = () => {
      throw answer;
    };
    renderLock();
    await screen.findByTestId("lock-unlock");
    await userEvent.type(password(), GOOD);
    await userEvent.click(screen.getByRole("button", { name: "Déverrouiller" }));
    const panel = await screen.findByTestId("vault-trouble");
    expect(panel.getAttribute("data-kind")).toBe(kind);
    expect(screen.getByRole("dialog", { name: title })).toBeTruthy();
    expect(screen.queryByText("Mot de passe invalide. Réessayez.")).toBeNull();
    expect(classifyUnlockFailure(answer)).toMatchObject({ invalidPassword: false });
  });

  it("opens the data folder, and shows why when it cannot", async () => {
    bridge.handlers.check_database_state = () => "vault_missing";
    let fail = false;
    bridge.handlers.open_vault_folder = () => {
      if (fail) throw "Le dossier des données est introuvable.";
      return null;
    };
    renderLock();
    await userEvent.click(await screen.findByRole("button", { name: "Ouvrir le dossier des données" }));
    await waitFor(() => expect(commands()).toContain("open_vault_folder"));
    expect(screen.queryByText("Le dossier des données est introuvable.")).toBeNull();
    fail = true;
    await userEvent.click(screen.getByRole("button", { name: "Ouvrir le dossier des données" }));
    expect(await screen.findByText("Le dossier des données est introuvable.")).toBeTruthy();
  });

  it("restores a backup file, then asks the state again and shows the unlock form", async () => {
    let restored = false;
    bridge.handlers.check_database_state = () => (restored ? "ready" : "corrupted");
    bridge.handlers["plugin:dialog|open"] = () => "/media/usb/cabinet.tkbackup";
    bridge.handlers.restore_local_backup = () => {
      restored = true;
      return { restored: true };
    };
    renderLock();
    await userEvent.click(await screen.findByRole("button", { name: "Restaurer depuis un fichier" }));
    await userEvent.type(await screen.findByLabelText("Mot de passe maître"), "pw");
    await userEvent.click(screen.getByRole("button", { name: "Restaurer" }));
    await userEvent.click(await screen.findByRole("button", { name: "Remplacer et restaurer" }));
    await userEvent.click(await screen.findByRole("button", { name: "Fermer" }));
    expect(await screen.findByTestId("lock-unlock")).toBeTruthy();
    expect(bridge.calls.find(([c]) => c === "restore_local_backup")?.[1]).toEqual({ filePath: "/media/usb/cabinet.tkbackup", password: "pw" });
    expect(commands().filter((c) => c === "check_database_state")).toHaveLength(2);
  });

  it("offers the newest cloud backup and restores it", async () => {
    bridge.handlers.check_database_state = () => "vault_missing";
    bridge.handlers.list_recoverable_backups = () => [{ snapshot_id: "snap", created_at: "2024-06-01T10:00:00Z", size_bytes: 1 }];
    renderLock();
    await userEvent.click(await screen.findByRole("button", { name: "Restaurer cette sauvegarde" }));
    await userEvent.type(await screen.findByLabelText("Mot de passe maître"), "pw");
    await userEvent.click(screen.getByRole("button", { name: "Restaurer" }));
    await userEvent.click(await screen.findByRole("button", { name: "Remplacer et restaurer" }));
    await waitFor(() =>
      expect(bridge.calls.find(([c]) => c === "restore_from_cloud_onboarding")?.[1]).toEqual({ snapshotId: "snap", password: "pw" }),
    );
  });

  it("resets only behind a confirmation that names what it deletes; cancelling deletes nothing", async () => {
    bridge.handlers.check_database_state = () => "vault_missing";
    renderLock();
    await userEvent.click(await screen.findByRole("button", { name: "Réinitialiser" }));
    const confirm = await screen.findByRole("dialog", { name: "Confirmer la réinitialisation" });
    for (const named of ["fichier du coffre", "-wal", "-shm", "code de récupération", "index de recherche", ".mkw.old"])
      expect(confirm.textContent).toContain(named);
    await userEvent.click(within(confirm).getByRole("button", { name: "Annuler" }));
    expect(commands()).not.toContain("reset_database");
    expect(screen.getByTestId("vault-trouble")).toBeTruthy();
  });

  it("says another instance has the vault open instead of a wrong password", async () => {
    bridge.handlers.unlock_database = () => {
      throw "Ce coffre est déjà ouvert par une autre instance de Tolvarek.";
    };
    renderLock();
    await screen.findByTestId("lock-unlock");
    await userEvent.type(password(), GOOD);
    await userEvent.click(screen.getByRole("button", { name: "Déverrouiller" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Ce coffre est déjà ouvert par une autre instance de Tolvarek.");
    expect(screen.getByTestId("lock-unlock")).toBeTruthy();
  });
});

describe("first run", () => {
  beforeEach(() => {
    bridge.handlers.check_database_state = () => "first_run";
  });

  it("refuses 15 characters and a different confirmation without calling the backend", async () => {
    renderLock();
    await screen.findByTestId("lock-create");
    await userEvent.type(password(), "a".repeat(15));
    expect(screen.getByText("Le mot de passe doit contenir au moins 16 caractères.")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Créer" }));
    expect(screen.getByRole("alert").textContent).toBe("Le mot de passe doit contenir au moins 16 caractères.");
    await userEvent.type(password(), "a");
    await userEvent.type(screen.getByLabelText("Confirmer le mot de passe"), "b".repeat(16));
    await userEvent.click(screen.getByRole("button", { name: "Créer" }));
    expect(screen.getByRole("alert").textContent).toBe("Les mots de passe ne correspondent pas.");
    expect(commands()).not.toContain("save_master_password");
  });

  it("asks the state again after a successful save, so a failed unlock never offers creation twice", async () => {
    let created = false;
    bridge.handlers.save_master_password = () => {
      created = true;
      return null;
    };
    bridge.handlers.check_database_state = () => (created ? "ready" : "first_run");
    bridge.handlers.unlock_database = () => {
      throw "worker start failed";
    };
    const { onUnlocked } = renderLock();
    await screen.findByTestId("lock-create");
    await userEvent.type(password(), LONG);
    await userEvent.type(screen.getByLabelText("Confirmer le mot de passe"), LONG);
    await userEvent.click(screen.getByRole("button", { name: "Créer" }));
    expect(await screen.findByTestId("lock-unlock")).toBeTruthy();
    expect(commands().filter((c) => c !== "get_recovery_status" && c !== "list_recoverable_backups")).toEqual([
      "check_database_state",
      "save_master_password",
      "check_database_state",
      "unlock_database",
    ]);
    expect(screen.getByRole("alert").textContent).toBe("Impossible de créer le mot de passe. Réessayez.");
    expect(onUnlocked).not.toHaveBeenCalled();
  });

  it("creates, unlocks with the same password and reports success", async () => {
    bridge.handlers.unlock_database = () => null;
    const { onUnlocked } = renderLock();
    await screen.findByTestId("lock-create");
    await userEvent.type(password(), LONG);
    await userEvent.type(screen.getByLabelText("Confirmer le mot de passe"), LONG);
    await userEvent.click(screen.getByRole("button", { name: "Créer" }));
    await waitFor(() => expect(onUnlocked).toHaveBeenCalledTimes(1));
    const unlock = bridge.calls.find(([c]) => c === "unlock_database");
    expect(unlock?.[1]).toEqual({ password: LONG });
    expect(bridge.calls.find(([c]) => c === "save_master_password")?.[1]).toEqual({ password: LONG });
  });
});

describe("unlock", () => {
  it.each([
    ["database schema from newer app version", "Cette base de données a été créée avec une version plus récente de Tolvarek. Vos données sont intactes — mettez à jour l'application pour l'ouvrir.", ""],
    ["migration error: step 12 failed (not a database)", "La base n'a pas pu être mise à jour (erreur de migration). Votre mot de passe est correct — réessayez, et contactez le support si le problème persiste.", GOOD],
    ["invalid master password", "Mot de passe invalide. Réessayez.", ""],
    ["io error: permission denied", "Mot de passe invalide. Réessayez.", ""],
    ["Les fichiers du coffre ne sont pas lisibles : vérifiez leurs droits.", "Les fichiers du coffre ne sont pas lisibles : vérifiez leurs droits.", ""],
  ])("on %j shows its text and keeps the password only after a migration error", async (failure, shown, kept) => {
    bridge.handlers.unlock_database = () => {
      throw failure;
    };
    renderLock();
    await screen.findByTestId("lock-unlock");
    await userEvent.type(password(), GOOD);
    await userEvent.click(screen.getByRole("button", { name: "Déverrouiller" }));
    expect((await screen.findByRole("alert")).textContent).toBe(shown);
    expect(password().value).toBe(kept);
  });

  it("holds the vault-busy guard for the length of the unlock, and clears it after a failure", async () => {
    const seen: Array<string | null> = [];
    bridge.handlers.unlock_database = () => {
      seen.push(useUpdaterStore.getState().vaultBusy);
      throw "invalid master password";
    };
    renderLock();
    await screen.findByTestId("lock-unlock");
    await userEvent.type(password(), GOOD);
    await userEvent.click(screen.getByRole("button", { name: "Déverrouiller" }));
    await screen.findByRole("alert");
    expect(seen).toEqual(["unlocking"]);
    expect(useUpdaterStore.getState().vaultBusy).toBeNull();
  });

  it("shows the slow-unlock screen only once the unlock has run for 400 ms", async () => {
    let finish: () => void = () => {};
    bridge.handlers.unlock_database = () => new Promise<null>((resolve) => (finish = () => resolve(null)));
    const { onUnlocked } = renderLock();
    await screen.findByTestId("lock-unlock");
    await userEvent.type(password(), GOOD);
    await userEvent.click(screen.getByRole("button", { name: "Déverrouiller" }));
    await act(() => new Promise((r) => setTimeout(r, 300)));
    expect(screen.queryByTestId("slow-unlock")).toBeNull();
    const slow = await screen.findByTestId("slow-unlock", {}, { timeout: 1000 });
    expect(slow.textContent).toContain("Mise à jour de la sécurité");
    await act(async () => finish());
    await waitFor(() => expect(onUnlocked).toHaveBeenCalled());
    expect(screen.queryByTestId("slow-unlock")).toBeNull();
  });

  it("puts the focus back in the password field after a refused attempt, and in the code field in recovery mode", async () => {
    bridge.handlers.unlock_database = () => {
      throw "invalid master password";
    };
    bridge.handlers.get_recovery_status = () => ({ has_recovery_code: true });
    renderLock();
    await screen.findByTestId("lock-unlock");
    await userEvent.type(password(), GOOD);
    await userEvent.click(screen.getByRole("button", { name: "Déverrouiller" }));
    await screen.findByRole("alert");
    await waitFor(() => expect(document.activeElement).toBe(password()));
    await userEvent.click(await screen.findByRole("button", { name: "Mot de passe oublié ?" }));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByPlaceholderText("XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-X")));
  });

  it("offers the forgotten-password link only when a recovery code exists", async () => {
    renderLock();
    await screen.findByTestId("lock-unlock");
    expect(screen.queryByRole("button", { name: "Mot de passe oublié ?" })).toBeNull();
    removeBridge();
    bridge = installBridge({ check_database_state: () => "ready", get_recovery_status: () => ({ has_recovery_code: true }) });
    render(
      <AppProviders queryClient={createQueryClient()}>
        <LockScreen open onUnlocked={() => {}} />
      </AppProviders>,
    );
    expect(await screen.findByRole("button", { name: "Mot de passe oublié ?" })).toBeTruthy();
  });
});

describe("recovery unlock", () => {
  it("unlocks with a code, then sets a new password and reports success", async () => {
    bridge.handlers.get_recovery_status = () => ({ has_recovery_code: true });
    bridge.handlers.unlock_with_recovery_code = () => null;
    bridge.handlers.reset_password_after_recovery = () => null;
    const { onUnlocked } = renderLock();
    await userEvent.click(await screen.findByRole("button", { name: "Mot de passe oublié ?" }));
    const input = screen.getByPlaceholderText("XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-X") as HTMLInputElement;
    const submit = screen.getByRole("button", { name: "Récupérer l'accès" }) as HTMLButtonElement;
    await userEvent.type(input, "abcde fghij.klmno-pqrst uvwxy");
    expect(input.value).toBe("ABCDE-FGHIJ-KLMNO-PQRST-UVWXY");
    expect(submit.disabled).toBe(true);
    await userEvent.type(input, "z9");
    expect(input.value).toBe("ABCDE-FGHIJ-KLMNO-PQRST-UVWXY-Z");
    await userEvent.click(submit);
    await screen.findByTestId("recovery-reset-form");
    expect(bridge.calls.find(([c]) => c === "unlock_with_recovery_code")?.[1]).toEqual({ recoveryCode: "ABCDE-FGHIJ-KLMNO-PQRST-UVWXY-Z" });
    // The dialog carries the reset's own title, and one toggle inside the first field shows both fields.
    expect(screen.getByRole("dialog", { name: "Choisir un nouveau mot de passe" })).toBeTruthy();
    const fresh = screen.getByLabelText("Nouveau mot de passe") as HTMLInputElement;
    const toggles = screen.getAllByRole("button", { name: "Afficher le mot de passe" });
    expect(toggles).toHaveLength(1);
    expect(toggles[0].closest(".tv-password")).toBe(fresh.closest(".tv-password"));
    await userEvent.click(toggles[0]);
    expect([fresh.type, (screen.getByLabelText("Confirmer le mot de passe") as HTMLInputElement).type]).toEqual(["text", "text"]);
    await userEvent.type(screen.getByLabelText("Nouveau mot de passe"), LONG);
    await userEvent.type(screen.getByLabelText("Confirmer le mot de passe"), LONG + "x");
    await userEvent.click(screen.getByRole("button", { name: "Définir le mot de passe et continuer" }));
    expect(screen.getByRole("alert").textContent).toBe("Les mots de passe ne correspondent pas.");
    expect(commands()).not.toContain("reset_password_after_recovery");
    await userEvent.type(screen.getByLabelText("Nouveau mot de passe"), "x");
    await userEvent.click(screen.getByRole("button", { name: "Définir le mot de passe et continuer" }));
    await waitFor(() => expect(onUnlocked).toHaveBeenCalledTimes(1));
  });
});

describe("recovery unlock refusals", () => {
  it.each([
    ["Ce coffre est déjà ouvert par une autre instance de Tolvarek.", "Ce coffre est déjà ouvert par une autre instance de Tolvarek."],
    ["Les fichiers du coffre ne sont pas lisibles : vérifiez leurs droits.", "Les fichiers du coffre ne sont pas lisibles : vérifiez leurs droits."],
    ["invalid recovery code", null],
  ])("answers %j with its own text, a wrong code otherwise", async (refusal, shown) => {
    bridge.handlers.get_recovery_status = () => ({ has_recovery_code: true });
    bridge.handlers.unlock_with_recovery_code = () => {
      throw refusal;
    };
    renderLock();
    await userEvent.click(await screen.findByRole("button", { name: "Mot de passe oublié ?" }));
    await userEvent.type(screen.getByPlaceholderText("XXXXX-XXXXX-XXXXX-XXXXX-XXXXX-X"), "A".repeat(26));
    await userEvent.click(screen.getByRole("button", { name: "Récupérer l'accès" }));
    const wrongCode = "Code invalide. Vérifiez et réessayez.";
    const expected = shown ?? wrongCode;
    expect(await screen.findByText(expected)).toBeTruthy();
    if (shown) expect(screen.queryByText(wrongCode)).toBeNull();
  });
});

describe("rules", () => {
  it.each([
    ["", "very_weak"],
    ["abcdefghijklmnop", "very_weak"],
    ["abcdefghijklmnopqrst", "weak"],
    ["Abcdefghijklmnop", "weak"],
    ["Abcdefghijklmnop1", "medium"],
    ["Abcdefghijklmnopqr1!", "strong"],
  ])("rates %j as %s", (text, level) => expect(passwordStrength(text)).toBe(level));

  it("formats pasted recovery codes and cuts them at 26 characters", () => {
    expect(formatRecoveryCode(" ab-cd e!fg ")).toBe("ABCDE-FG");
    expect(formatRecoveryCode("x".repeat(30)).replace(/-/g, "")).toHaveLength(26);
  });

  it("counts a migration error before a wrong password", () => {
    expect(classifyUnlockFailure("migration error: file is not a database")).toMatchObject({ migrationError: true, invalidPassword: false });
    expect(classifyUnlockFailure({ Internal: "file is not a database" })).toMatchObject({ invalidPassword: true });
    expect(classifyUnlockFailure("migration failed: rekey")).toMatchObject({ migrationError: true });
  });
});
