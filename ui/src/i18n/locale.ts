export const SUPPORTED_LOCALES = ["fr", "en"] as const;
export type AppLocale = (typeof SUPPORTED_LOCALES)[number];
export const DEFAULT_LOCALE: AppLocale = "fr";
export const LOCALE_STORAGE_KEY = "tolvarek.locale";

export function isAppLocale(value: unknown): value is AppLocale {
  return value === "fr" || value === "en";
}

// Any other stored value counts as no choice and is left in place until the practitioner chooses.
export function readStoredLocale(): AppLocale | null {
  try {
    const value = window.localStorage.getItem(LOCALE_STORAGE_KEY);
    return isAppLocale(value) ? value : null;
  } catch {
    return null;
  }
}

export function writeStoredLocale(locale: AppLocale): void {
  try {
    window.localStorage.setItem(LOCALE_STORAGE_KEY, locale);
  } catch {
    // Private mode or a full storage: the choice holds for this page only.
  }
}

const REGIONS: Record<string, string> = { fr: "fr-FR", en: "en-GB" };

export function regionalTag(language: string): string {
  return REGIONS[language] ?? language;
}
