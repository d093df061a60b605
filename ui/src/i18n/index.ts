import i18next, { type i18n as I18n } from "i18next";
import ICU from "i18next-icu";
import { initReactI18next } from "react-i18next";
import { invoke } from "../ipc/commands";
import { settingsApi } from "../ipc/groups";
import type { Dictionary } from "./dictionaries";
import { dictionary as french } from "./french";
import {
  DEFAULT_LOCALE,
  isAppLocale,
  readStoredLocale,
  regionalTag,
  writeStoredLocale,
  type AppLocale,
} from "./locale";

export * from "./locale";

export const i18n: I18n = i18next.createInstance();

// French, the default language, comes with the first bundle. Every other language is a chunk of
// its own, fetched when it is chosen (at start when it is the stored choice, or on a switch) and
// added to the runtime before any text is shown in it: no screen is drawn with bare keys.
const loaders: Partial<Record<AppLocale, () => Promise<Dictionary>>> = {
  en: () => import("./english").then((module) => module.dictionary),
};
const loaded = new Map<AppLocale, Dictionary>([["fr", french]]);
const loading = new Map<AppLocale, Promise<void>>();

export function isLanguageLoaded(language: AppLocale): boolean {
  return loaded.has(language);
}

// Adds a language's texts to the runtime (now, or at its start when it has not started yet).
export function addDictionary(language: AppLocale, dictionary: Dictionary): void {
  loaded.set(language, dictionary);
  if (i18n.isInitialized) i18n.addResourceBundle(language, "translation", dictionary, true, false);
}

// Resolves once the language's texts are in the runtime; one fetch however many callers wait.
export function loadLanguage(language: AppLocale): Promise<void> {
  if (loaded.has(language)) return Promise.resolve();
  let pending = loading.get(language);
  if (!pending) {
    const load = loaders[language];
    if (!load) return Promise.reject(new Error(`no texts for the language ${language}`));
    pending = load()
      .then((dictionary) => addDictionary(language, dictionary))
      .finally(() => loading.delete(language));
    loading.set(language, pending);
  }
  return pending;
}

// Builds the runtime synchronously, so the first render already has its texts: the language's
// dictionary must be loaded first (`loadLanguage`; French always is).
export function initI18n(language: AppLocale = readStoredLocale() ?? DEFAULT_LOCALE): I18n {
  if (i18n.isInitialized) {
    if (i18n.language !== language) void i18n.changeLanguage(language);
    return i18n;
  }
  const resources = Object.fromEntries([...loaded].map(([code, dictionary]) => [code, { translation: dictionary }]));
  void i18n
    .use(new ICU({ parseErrorHandler: () => "invalid" }))
    .use(initReactI18next)
    .init({
      lng: language,
      fallbackLng: false,
      supportedLngs: ["fr", "en"],
      resources,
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
    await invoke("set_app_locale", { locale: language }, { raw: true });
  } catch (error) {
    console.error("Failed to set app locale at startup", error);
  }
}

// The latest choice wins: a switch still waiting for its texts when another is made is dropped.
let latestSwitch = 0;

// Switches once the language's texts are loaded; when they cannot be, nothing changes and the
// promise rejects.
export async function changeAppLanguage(language: AppLocale): Promise<void> {
  const ticket = ++latestSwitch;
  await loadLanguage(language);
  if (ticket !== latestSwitch) return;
  writeStoredLocale(language);
  await i18n.changeLanguage(language);
  try {
    await settingsApi.setLocale(language);
  } catch (error) {
    console.error("Failed to sync app locale", error);
  }
}
