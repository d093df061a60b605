export { checkForUpdates, configureUpdater, dismissBanner, loadUpdaterContext, startUpdater } from "./check";
export type { CheckSource } from "./check";
export { setVaultBusy, useUpdaterStore, waitForVaultIdle } from "./store";
export type { VaultOperation } from "./store";
export { UpdateBanner, UpdateBannerSlot } from "./UpdateBanner";
export { compareVersions, isNewerVersion } from "./version";
export { BANNER_DISMISSED_KEY } from "./config";
