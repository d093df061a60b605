import { create } from "zustand";
import { isDesktopShell, rejectionText } from "../ipc/bridge";
import { invoke } from "../ipc/commands";
import { openUrl } from "../ipc/shell";

// The online account as the interface knows it. `state` "init": no session, the sign-in gate
// stands in front of everything; "ok": the interface is shown.
export interface AccountState {
  state: "init" | "ok";
  loading: boolean;
  error: string | null;
  // False in a build that names no online service: nobody can sign in, so the gate lets everyone in.
  online: boolean;
  practitionerFirstName: string | null;
  practitionerLastName: string | null;
  practitionerEmail: string | null;
  init: () => Promise<void>;
  loginWithPassword: (email: string, password: string) => Promise<void>;
  startAuthFlow: () => Promise<void>;
  openRegistration: () => Promise<void>;
  openForgotPassword: () => Promise<void>;
  forceReauth: (message: string) => void;
}

// Whether this build names an online service. Without one the portal, the account, the cloud
// copies and the calendar export are shown disabled, explained by "account.offline".
export function useOnlineService(): boolean {
  return useAccountStore((s) => s.online);
}

export const INIT_RETRY_DELAYS_MS = [1000, 2000, 4000];

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export const useAccountStore = create<AccountState>((set, get) => ({
  state: "init",
  loading: false,
  error: null,
  online: true,
  practitionerFirstName: null,
  practitionerLastName: null,
  practitionerEmail: null,

  init: async () => {
    if (!isDesktopShell()) {
      set({ state: "ok", loading: false });
      return;
    }
    set({ loading: true, error: null });
    for (let attempt = 0; ; attempt += 1) {
      try {
        // The session comes from the stored token, never from the profile cache (it outlives the tokens).
        const session = await invoke("get_account_session", undefined, { raw: true });
        const profile = await invoke("get_practitioner_profile", undefined, { raw: true });
        const online = session?.online === true;
        set({
          practitionerFirstName: profile?.first_name ?? null,
          practitionerLastName: profile?.last_name ?? null,
          practitionerEmail: profile?.email ?? null,
          online,
          state: !online || session?.signedIn === true ? "ok" : "init",
          error: null,
        });
        break;
      } catch (reason) {
        console.warn("[account] init failed", reason);
        if (attempt >= INIT_RETRY_DELAYS_MS.length) {
          set({ error: rejectionText(reason) });
          break;
        }
        await sleep(INIT_RETRY_DELAYS_MS[attempt]);
      }
    }
    set({ loading: false });
  },

  loginWithPassword: async (email, password) => {
    if (!isDesktopShell()) return;
    set({ loading: true, error: null });
    try {
      await invoke("login_with_password", { email, password }, { raw: true });
      await get().init();
    } catch (reason) {
      const text = rejectionText(reason);
      set({ error: text.trim().toLowerCase() === "unauthorized" ? "invalid_credentials" : text });
    }
    set({ loading: false });
  },

  startAuthFlow: async () => {
    if (!isDesktopShell()) return;
    set({ loading: true, error: null });
    try {
      const url = await invoke("trigger_auth_flow", undefined, { raw: true });
      await openUrl(url);
    } catch (reason) {
      set({ error: rejectionText(reason) });
    }
    set({ loading: false });
  },

  openRegistration: async () => {
    if (!isDesktopShell()) return;
    try {
      await invoke("open_registration_window", undefined, { raw: true });
    } catch (reason) {
      set({ error: rejectionText(reason) });
    }
  },

  openForgotPassword: async () => {
    if (!isDesktopShell()) return;
    try {
      await invoke("open_forgot_password_window", undefined, { raw: true });
    } catch (reason) {
      set({ error: rejectionText(reason) });
    }
  },

  // A build that names no online service has nobody to sign in to: a refused token there (a
  // background call that found no session) must not close the application behind the gate.
  forceReauth: (message) => {
    if (!get().online) return;
    set({ state: "init", loading: false, error: message });
  },
}));
