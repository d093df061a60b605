import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { i18n } from "../../i18n";
import { installBridge, removeBridge, type MockBridge } from "../../test/bridge";
import { useAccountStore } from "../../stores/accountStore";
import { accountErrorText } from "./accountErrors";
import { SignInGate } from "./SignInGate";

const profile = { practitioner_id: "p1", first_name: "Lina", last_name: "Marchal", email: "lina@cabinet.fr" };
let bridge: MockBridge;
let signedIn: boolean;

function resetStore() {
  useAccountStore.setState({
    state: "init",
    loading: false,
    error: null,
    online: true,
    practitionerFirstName: null,
    practitionerLastName: null,
    practitionerEmail: null,
  });
}

beforeEach(() => {
  resetStore();
  signedIn = false;
  bridge = installBridge({
    get_account_session: () => ({ online: true, signedIn }),
    get_practitioner_profile: () => (signedIn ? profile : null),
  });
});
afterEach(removeBridge);

const gate = () =>
  render(
    <SignInGate>
      <p data-testid="inside">app</p>
    </SignInGate>,
  );

describe("account error line", () => {
  it.each([
    ["", "Une erreur d'authentification est survenue. Réessayez ou contactez le support."],
    ["  Expired Auth Flow ", "Le délai d'authentification a expiré. Relancez la connexion."],
    ["invalid_credentials", "Identifiants incorrects. Vérifiez votre e-mail et votre mot de passe."],
    ["rate limited", "Trop de tentatives. Patientez quelques instants avant de réessayer."],
    ["network error: timed out", "Problème réseau. Vérifiez votre connexion internet."],
    ["io error: denied", "Erreur d'accès aux fichiers de l'application. Redémarrez Tolvarek ou contactez le support."],
    ["io", "io"],
    ["Mise à jour de sécurité — merci de vous reconnecter.", "Mise à jour de sécurité — merci de vous reconnecter."],
  ])("%j shows %j", (error, shown) => {
    expect(accountErrorText(error, i18n.t.bind(i18n))).toBe(shown);
  });
});

describe("sign-in gate", () => {
  it("stands in front of the interface until a password sign-in succeeds", async () => {
    bridge.handlers.login_with_password = (args) => {
      if (args?.password !== "right") throw "unauthorized";
      signedIn = true;
      return null;
    };
    gate();
    await screen.findByTestId("signin-dialog");
    expect(screen.queryByTestId("inside")).toBeNull();
    await userEvent.type(screen.getByTestId("signin-email"), "lina@cabinet.fr");
    await userEvent.type(screen.getByTestId("signin-password"), "wrong");
    await userEvent.click(screen.getByTestId("signin-submit"));
    expect(await screen.findByTestId("signin-error")).toHaveProperty(
      "textContent",
      "Identifiants incorrects. Vérifiez votre e-mail et votre mot de passe.",
    );
    expect((screen.getByTestId("signin-password") as HTMLInputElement).value).toBe("");
    expect((screen.getByTestId("signin-email") as HTMLInputElement).value).toBe("lina@cabinet.fr");

    await userEvent.type(screen.getByTestId("signin-password"), "right");
    await userEvent.click(screen.getByTestId("signin-submit"));
    await screen.findByTestId("inside");
    expect(useAccountStore.getState().practitionerFirstName).toBe("Lina");
  });

  it("lets everyone in when the build names no online service", async () => {
    bridge.handlers.get_account_session = () => ({ online: false, signedIn: false });
    gate();
    await screen.findByTestId("inside");
    expect(useAccountStore.getState().online).toBe(false);
    // A background call that found no token announces a sign-in; with no service there is none.
    act(() => bridge.emit("license://reauth-required", { reason: "unauthorized" }));
    expect(screen.getByTestId("inside")).toBeTruthy();
    expect(screen.queryByTestId("signin-dialog")).toBeNull();
  });

  it("does not take a cached profile for a session", async () => {
    bridge.handlers.get_practitioner_profile = () => profile;
    gate();
    await screen.findByTestId("signin-dialog");
  });

  it("comes back with the migration text on the reauth event", async () => {
    signedIn = true;
    gate();
    await screen.findByTestId("inside");
    act(() => bridge.emit("license://reauth-required", { reason: "migration_keycloak" }));
    expect(await screen.findByTestId("signin-error")).toHaveProperty(
      "textContent",
      "Mise à jour de sécurité — merci de vous reconnecter.",
    );
  });

  it("handles a callback that arrives during init once, after init", async () => {
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    bridge.handlers.get_account_session = async () => {
      await held;
      return { online: true, signedIn };
    };
    bridge.handlers.complete_auth_with_callback_url = () => {
      signedIn = true;
      return null;
    };
    gate();
    await waitFor(() => expect(bridge.listeners("deep-link://new-url")).toBe(1));
    act(() => bridge.emit("deep-link://new-url", ["tolvarek://auth/callback?code=c&state=s"]));
    act(() => bridge.emit("deep-link://new-url", []));
    expect(bridge.calls.filter(([c]) => c === "complete_auth_with_callback_url")).toHaveLength(0);
    release();
    await screen.findByTestId("inside");
    expect(bridge.calls.filter(([c]) => c === "complete_auth_with_callback_url")).toEqual([
      ["complete_auth_with_callback_url", { url: "tolvarek://auth/callback?code=c&state=s" }],
    ]);
  });

  it("keeps a signed-in practitioner in when a replayed callback fails", async () => {
    signedIn = true;
    bridge.handlers.complete_auth_with_callback_url = () => {
      throw "expired auth flow";
    };
    gate();
    await screen.findByTestId("inside");
    act(() => bridge.emit("deep-link://new-url", ["tolvarek://auth/callback?code=c&state=s"]));
    await waitFor(() => expect(useAccountStore.getState().error).toBe("expired auth flow"));
    expect(screen.getByTestId("inside")).toBeTruthy();
    // Not a sign-in callback: ignored.
    act(() => bridge.emit("deep-link://new-url", ["tolvarek://patients/4"]));
    expect(bridge.calls.filter(([c]) => c === "complete_auth_with_callback_url")).toHaveLength(1);
  });

  it("opens the authorization page in the browser and shows an expired flow as text only", async () => {
    bridge.handlers.trigger_auth_flow = () => "https://portal.example/desktop?state=x";
    gate();
    await screen.findByTestId("signin-dialog");
    await userEvent.click(screen.getByTestId("signin-browser"));
    await waitFor(() =>
      expect(bridge.calls.some(([c, a]) => c === "plugin:opener|open_url" && a?.url === "https://portal.example/desktop?state=x")).toBe(true),
    );
    act(() => useAccountStore.getState().forceReauth("expired auth flow"));
    expect(await screen.findByTestId("signin-error")).toHaveProperty(
      "textContent",
      "Le délai d'authentification a expiré. Relancez la connexion.",
    );
    expect(bridge.calls.filter(([c]) => c === "trigger_auth_flow")).toHaveLength(1);
  });
});
