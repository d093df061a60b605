import i18next, { type i18n as I18n } from "i18next";
import ICU from "i18next-icu";
import { initReactI18next } from "react-i18next";
import { invokeRaw } from "../ipc/commands";
import { settingsApi } from "../ipc/groups";
import { dictionaries } from "./dictionaries";
import {
  DEFAULT_LOCALE,
  isAppLocale,
  readStoredLocale,
  regionalTag,
  writeStoredLocale,
  type AppLocale,
} from "./locale";

export { dictionaries } from "./dictionaries";
export * from "./locale";

export const i18n: I18n = i18next.createInstance();

// Builds the runtime synchronously, so the first render already has its texts.
export function initI18n(language: AppLocale = readStoredLocale() ?? DEFAULT_LOCALE): I18n {
  if (i18n.isInitialized) {
    if (i18n.language !== language) void i18n.changeLanguage(language);
    return i18n;
  }
  void i18n
    .use(new ICU({ parseErrorHandler: () => "invalid" }))
    .use(initReactI18next)
    .init({
      lng: language,
      fallbackLng: false,
      supportedLngs: ["fr", "en"],
      resources: {
        fr: { translation: dictionaries.fr },
        en: { translation: dictionaries.en },
      },
      keySeparator: false,
      nsSeparator: false,
      initAsync: false,
      returnNull: false,
      interpolation: { escapeValue: false },
      react: { useSuspense: false },
    });
  return i18n;
}

export function currentLocale(): AppLocale | undefined {
  const language = i18n.language;
  return isAppLocale(language) ? language : undefined;
}

// The regional tag for a language, or for the current one ("fr" when there is none).
export function regionalFormat(language?: string): string {
  return regionalTag(language ?? currentLocale() ?? DEFAULT_LOCALE);
}

export function t(key: string, ...rest: unknown[]): string {
  return (i18n.t as unknown as (...args: unknown[]) => string)(key, ...rest);
}

// At start the backend learns the language; the choice itself is not written back.
export async function syncLocaleAtStartup(language: AppLocale = currentLocale() ?? DEFAULT_LOCALE): Promise<void> {
  try {
    await invokeRaw("set_app_locale", { locale: language });
  } catch (error) {
    console.error("Failed to set app locale at startup", error);
  }
}

export async function changeAppLanguage(language: AppLocale): Promise<void> {
  writeStoredLocale(language);
  await i18n.changeLanguage(language);
  try {
    await settingsApi.setLocale(language);
  } catch (error) {
    console.error("Failed to sync app locale", error);
  }
}
