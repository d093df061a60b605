// Build settings: the public manifest (the same one the native updater reads) and the downloads page.
const env = import.meta.env as Record<string, string | undefined>;

export interface UpdaterAddresses {
  manifestUrl: string;
  downloadsUrl: string;
}

export const updaterAddresses: UpdaterAddresses = {
  manifestUrl: env.VITE_UPDATE_MANIFEST_URL || "https://releases.tolvarek.app/tolvarek-downloads/latest.json",
  downloadsUrl: env.VITE_DOWNLOADS_PAGE_URL || "https://app.tolvarek.app/downloads",
};

export const BANNER_DISMISSED_KEY = "tolvarek:updater:banner_dismissed_version";
export const PROGRESS_EVENT = "updater://download-progress";
