import { create } from "zustand";
import { UNKNOWN_VERSION } from "../ipc/shell";

// A vault operation during which nothing may be installed nor the application restarted.
export type VaultOperation = "unlocking" | "migrating";

interface UpdaterState {
  // Unknown until the layout has read it; no check runs before.
  autoUpdate: boolean | null;
  currentVersion: string;
  running: boolean;
  startupChecked: boolean;
  bannerVersion: string | null;
  vaultBusy: VaultOperation | null;
}

export const useUpdaterStore = create<UpdaterState>(() => ({
  autoUpdate: null,
  currentVersion: UNKNOWN_VERSION,
  running: false,
  startupChecked: false,
  bannerVersion: null,
  vaultBusy: null,
}));

// Set by the lock screen for the length of an unlock or a key migration, cleared in every outcome.
export function setVaultBusy(operation: VaultOperation | null): void {
  useUpdaterStore.setState({ vaultBusy: operation });
}

export function waitForVaultIdle(): Promise<void> {
  if (useUpdaterStore.getState().vaultBusy === null) return Promise.resolve();
  return new Promise((resolve) => {
    const unsubscribe = useUpdaterStore.subscribe((state) => {
      if (state.vaultBusy === null) {
        unsubscribe();
        resolve();
      }
    });
  });
}
