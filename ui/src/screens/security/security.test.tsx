import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProviders } from "../../components/AppProviders";
import { createQueryClient } from "../../ipc/queryClient";
import { installBridge, removeBridge, type MockBridge } from "../../test/bridge";
import { ChangePasswordDialog } from "./ChangePasswordDialog";
import { SecuritySettings } from "./SecuritySettings";
import { SupportDialog } from "../support/SupportDialog";

let bridge: MockBridge;
const LONG = "Abcdefghijklmnop1!";
const wrap = (node: React.ReactNode) => render(<AppProviders queryClient={createQueryClient()}>{node}</AppProviders>);

beforeEach(() => {
  bridge = installBridge({ get_recovery_status: () => ({ has_recovery_code: false }) });
});
afterEach(removeBridge);

describe("change-password dialog", () => {
  async function fill(current: string, next: string, confirm: string) {
    await userEvent.type(screen.getByLabelText("Mot de passe actuel"), current);
    await userEvent.type(screen.getByLabelText("Nouveau mot de passe"), next);
    await userEvent.type(screen.getByLabelText("Confirmer le nouveau mot de passe"), confirm);
    await userEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
  }

  // The refusal sits under the field it is about, tied to it, and what was typed stays.
  const noteOf = (label: string) => {
    const field = screen.getByLabelText(label);
    return field.getAttribute("aria-invalid") === "true" ? document.getElementById(field.getAttribute("aria-describedby") ?? "")?.textContent : null;
  };

  it.each([
    [LONG, "short", "short", "Nouveau mot de passe", "Le mot de passe doit contenir au moins 16 caractères."],
    [LONG, LONG, LONG, "Nouveau mot de passe", "Le nouveau mot de passe doit être différent de l'actuel."],
    ["old password here", LONG, LONG + "x", "Confirmer le nouveau mot de passe", "Les mots de passe ne correspondent pas."],
  ])("refuses before calling the backend (%#)", async (current, next, confirm, field, shown) => {
    wrap(<ChangePasswordDialog open onClose={() => {}} />);
    await fill(current, next, confirm);
    expect(screen.getByRole("alert").textContent).toBe(shown);
    expect(noteOf(field)).toBe(shown);
    expect((screen.getByLabelText("Confirmer le nouveau mot de passe") as HTMLInputElement).value).toBe(confirm);
    expect(bridge.calls.some(([c]) => c === "change_master_password")).toBe(false);
  });

  it("names a wrong current password and closes after a success", async () => {
    bridge.handlers.change_master_password = () => {
      throw "Invalid current password";
    };
    const onClose = vi.fn();
    wrap(<ChangePasswordDialog open onClose={onClose} />);
    await fill("old password here", LONG, LONG);
    expect((await screen.findByRole("alert")).textContent).toBe("Le mot de passe actuel est incorrect.");
    expect(noteOf("Mot de passe actuel")).toBe("Le mot de passe actuel est incorrect.");
    bridge.handlers.change_master_password = () => null;
    await userEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(bridge.calls.filter(([c]) => c === "change_master_password").at(-1)?.[1]).toEqual({
      currentPassword: "old password here",
      newPassword: LONG,
    });
  });
});

describe("security tab", () => {
  it("shows a made code once, and the dialog closes only once the box is ticked", async () => {
    let has = false;
    bridge.handlers.get_recovery_status = () => ({ has_recovery_code: has, generated_at: 1_700_000_000 });
    bridge.handlers.generate_recovery_code = () => {
      has = true;
      return "ABCDE-FGHIJ-KLMNO-PQRST-UVWXY-Z";
    };
    wrap(<SecuritySettings />);
    await screen.findByTestId("recovery-none");
    await userEvent.click(screen.getByRole("button", { name: "Générer un code de récupération" }));
    await userEvent.type(screen.getByLabelText("Mot de passe"), "my password");
    await userEvent.click(screen.getByRole("button", { name: "Confirmer" }));
    expect((await screen.findByTestId("recovery-code")).textContent).toBe("ABCDE-FGHIJ-KLMNO-PQRST-UVWXY-Z");
    const close = screen.getByRole("button", { name: "Fermer" }) as HTMLButtonElement;
    expect(close.disabled).toBe(true);
    await userEvent.keyboard("{Escape}");
    expect(screen.getByTestId("recovery-code")).toBeTruthy();
    await userEvent.click(screen.getByRole("checkbox"));
    await userEvent.click(close);
    await waitFor(() => expect(screen.queryByTestId("recovery-code")).toBeNull());
    expect((await screen.findByTestId("recovery-active")).textContent).toBe("✓ Code actif — généré le 14/11/2023");
  });

  it("says so when the password is wrong", async () => {
    bridge.handlers.generate_recovery_code = () => {
      throw "invalid password";
    };
    wrap(<SecuritySettings />);
    await userEvent.click(await screen.findByRole("button", { name: "Générer un code de récupération" }));
    await userEvent.type(screen.getByLabelText("Mot de passe"), "nope");
    await userEvent.click(screen.getByRole("button", { name: "Confirmer" }));
    expect(await screen.findByText("Mot de passe incorrect.")).toBeTruthy();
  });
});

describe("support dialog", () => {
  it("shows the error after a failed open and forgets it when reopened", async () => {
    bridge.handlers.open_support_page = () => {
      throw { Internal: "[open_support_page] no browser" };
    };
    const view = wrap(<SupportDialog open onClose={() => {}} />);
    await userEvent.click(screen.getByRole("button", { name: /Ouvrir la page support/ }));
    expect((await screen.findByRole("alert")).textContent).toBe("Impossible d'ouvrir la page support. Écrivez-nous à l'adresse ci-dessus.");
    expect(bridge.calls.find(([c]) => c === "open_support_page")?.[1]).toEqual({ locale: "fr" });
    view.rerender(<AppProviders queryClient={createQueryClient()}><SupportDialog open={false} onClose={() => {}} /></AppProviders>);
    view.rerender(<AppProviders queryClient={createQueryClient()}><SupportDialog open onClose={() => {}} /></AppProviders>);
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
  });
});
