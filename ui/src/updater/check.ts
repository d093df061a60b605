import { t } from "../i18n";
import { isDesktopShell, rawInvoke } from "../ipc/bridge";
import { updaterApi } from "../ipc/groups";
import { listen, readAppVersion } from "../ipc/shell";
import { toast } from "../components/toast";
import { BANNER_DISMISSED_KEY, PROGRESS_EVENT, updaterAddresses, type UpdaterAddresses } from "./config";
import { useUpdaterStore, waitForVaultIdle } from "./store";
import { isNewerVersion } from "./version";

export type CheckSource = "startup" | "menu";

interface UpdateDescriptor {
  rid: number;
  version: string;
  currentVersion?: string;
}

let addresses: UpdaterAddresses = updaterAddresses;
export function configureUpdater(next: Partial<UpdaterAddresses>): void {
  addresses = { ...addresses, ...next };
}
export const downloadsPageUrl = () => addresses.downloadsUrl;

let nextChannel = 1;

// Reads the auto-update flag and the version; outside the desktop shell the flag is false, and a
// failed read counts as true.
export async function loadUpdaterContext(): Promise<void> {
  const currentVersion = await readAppVersion();
  let autoUpdate = false;
  if (isDesktopShell()) {
    try {
      autoUpdate = (await updaterApi.isAutoUpdateEnabled()) !== false;
    } catch {
      autoUpdate = true;
    }
  }
  useUpdaterStore.setState({ autoUpdate, currentVersion });
}

export function readDismissedVersion(): string | null {
  try {
    return window.localStorage.getItem(BANNER_DISMISSED_KEY);
  } catch {
    return null;
  }
}

export function dismissBanner(): void {
  const version = useUpdaterStore.getState().bannerVersion;
  if (version) {
    try {
      window.localStorage.setItem(BANNER_DISMISSED_KEY, version);
    } catch {
      // Dismissed for this page only.
    }
  }
  useUpdaterStore.setState({ bannerVersion: null });
}

async function fetchManifestVersion(): Promise<string | null> {
  const response = await fetch(addresses.manifestUrl, { method: "GET", headers: { Accept: "application/json" } });
  if (!response.ok) return null;
  const manifest: unknown = await response.json();
  const version = manifest !== null && typeof manifest === "object" ? (manifest as { version?: unknown }).version : undefined;
  return typeof version === "string" && version !== "" ? version : null;
}

async function installUpdate(update: UpdateDescriptor): Promise<void> {
  const channel = nextChannel++;
  const unlisten = await listen<{ channel: number; message: { event: string } }>(PROGRESS_EVENT, (e) => {
    if (e.payload?.channel === channel) console.info(`[updater] download ${String(e.payload.message?.event).toLowerCase()}`);
  });
  try {
    // Never while the vault is being unlocked or its keys migrated: the backend refuses too.
    await waitForVaultIdle();
    await rawInvoke("plugin:updater|download_and_install", { onEvent: channel, rid: update.rid });
  } finally {
    await unlisten().catch(() => {});
  }
}

export async function checkForUpdates(source: CheckSource): Promise<void> {
  if (!isDesktopShell()) {
    if (source === "menu") toast.plain(t("updater.not_available_outside_desktop"));
    return;
  }
  const store = useUpdaterStore;
  const { autoUpdate, startupChecked, running } = store.getState();
  if (autoUpdate === null) return;
  if (source === "startup") {
    if (startupChecked) return;
    store.setState({ startupChecked: true });
  }
  if (running) {
    if (source === "menu") toast.plain(t("updater.already_in_progress"));
    return;
  }
  store.setState({ running: true });
  console.info(`[updater] checking for updates (${source}, auto=${autoUpdate})`);
  if (source === "menu") toast.plain(t("updater.checking"));
  try {
    if (autoUpdate) {
      const update = await rawInvoke<UpdateDescriptor | null>("plugin:updater|check");
      if (!update) {
        console.info("[updater] no update available");
        if (source === "menu") toast.success(t("updater.no_update"));
        return;
      }
      console.info(`[updater] update available: ${update.version}`);
      toast.info(t("updater.downloading", { version: update.version }));
      await installUpdate(update);
      toast.success(t("updater.installed_restarting"));
      await waitForVaultIdle();
      await rawInvoke("plugin:process|restart");
      return;
    }
    const version = await fetchManifestVersion();
    const current = store.getState().currentVersion;
    if (!version || !current || current === "0.0.0" || !isNewerVersion(version, current)) {
      console.info("[updater] no update available (manifest check)");
      if (source === "menu") toast.success(t("updater.no_update"));
      return;
    }
    console.info(`[updater] update available (banner mode): ${version}`);
    if (source === "startup" && readDismissedVersion() === version) return;
    store.setState({ bannerVersion: version });
  } catch (error) {
    if (source === "menu") {
      console.error("[updater] update check failed", error);
      toast.error(t("updater.failed"));
    } else {
      console.warn("[updater] update check failed (startup, degraded)", error);
    }
  } finally {
    store.setState({ running: false });
  }
}

// For the layout: reads the context, runs the start-up check and answers the menu's requests.
// Answers the function that ends the subscription.
export async function startUpdater(): Promise<() => void> {
  await loadUpdaterContext();
  void checkForUpdates("startup");
  const unlisten = await listen("menu://check-updates", () => void checkForUpdates("menu"));
  return () => void unlisten().catch(() => {});
}
