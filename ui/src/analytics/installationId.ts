export const INSTALLATION_ID_KEY = "tolvarek.posthog.installation_id";

// Made on first need and never changed: the time in base 36, "-", and random base-36 digits.
export function installationId(now: () => number = Date.now, random: () => number = Math.random): string {
  try {
    const stored = window.localStorage.getItem(INSTALLATION_ID_KEY);
    if (stored) return stored;
  } catch {
    // Falls through to a fresh id for this page.
  }
  const id = `${now().toString(36)}-${random().toString(36).slice(2, 12)}`;
  try {
    window.localStorage.setItem(INSTALLATION_ID_KEY, id);
  } catch {
    // Not kept: a new id next time.
  }
  return id;
}
