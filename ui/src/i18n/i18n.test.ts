import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge, removeBridge } from "../test/bridge";
import { dictionaries } from "../test/dictionaries";
import { changeAppLanguage, i18n, initI18n, LOCALE_STORAGE_KEY, readStoredLocale, regionalFormat, syncLocaleAtStartup, t } from ".";

beforeEach(() => {
  localStorage.clear();
  initI18n("fr");
});
afterEach(() => {
  removeBridge();
  vi.restoreAllMocks();
});

describe("language at start", () => {
  it.each([
    [null, "fr"],
    ["en", "en"],
    ["fr", "fr"],
    ["de", "fr"],
    ["EN", "fr"],
  ])("stored %s starts in %s and tells the backend", async (stored, expected) => {
    if (stored !== null) localStorage.setItem(LOCALE_STORAGE_KEY, stored);
    const bridge = installBridge();
    initI18n();
    await syncLocaleAtStartup();
    expect(i18n.language).toBe(expected);
    expect(bridge.calls).toEqual([["set_app_locale", { locale: expected }]]);
    // Starting never rewrites the stored value, even an unusable one.
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe(stored);
  });

  it("logs a failed locale call at start and keeps the language", async () => {
    installBridge({ set_app_locale: () => Promise.reject("boom") });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await syncLocaleAtStartup("en");
    expect(error).toHaveBeenCalledWith("Failed to set app locale at startup", "boom");
  });
});

describe("switching the language", () => {
  it("stores it, switches every text and tells the backend", async () => {
    const bridge = installBridge();
    await changeAppLanguage("en");
    expect(readStoredLocale()).toBe("en");
    expect(t("common.save")).toBe("Save");
    expect(regionalFormat()).toBe("en-GB");
    expect(bridge.calls).toEqual([["set_app_locale", { locale: "en" }]]);
    await changeAppLanguage("fr");
    expect(t("common.save")).toBe("Enregistrer");
  });

  it("keeps the switch when the backend refuses it", async () => {
    installBridge({ set_app_locale: () => Promise.reject({ Internal: "no" }) });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await changeAppLanguage("en");
    expect(i18n.language).toBe("en");
    expect(error.mock.calls[0][0]).toBe("Failed to sync app locale");
  });
});

// A fresh copy of the module, as the page starts it: French only, English not fetched yet.
async function freshRuntime() {
  vi.resetModules();
  const runtime = await import(".");
  runtime.initI18n("fr");
  return runtime;
}

describe("texts of a language fetched when it is chosen", () => {
  afterEach(() => {
    vi.doUnmock("./english");
    vi.resetModules();
  });

  it("switches only once the English texts are there, never showing keys", async () => {
    const runtime = await freshRuntime();
    const bridge = installBridge();
    expect(runtime.isLanguageLoaded("fr")).toBe(true);
    expect(runtime.isLanguageLoaded("en")).toBe(false);
    const switching = runtime.changeAppLanguage("en");
    // Still French, whole, while the texts come.
    expect(runtime.i18n.language).toBe("fr");
    expect(runtime.t("common.save")).toBe("Enregistrer");
    expect(readStoredLocale()).toBeNull();
    await switching;
    expect(runtime.isLanguageLoaded("en")).toBe(true);
    expect(runtime.i18n.language).toBe("en");
    expect(runtime.t("common.save")).toBe("Save");
    expect(runtime.t("error.not_found")).toBe("Resource not found.");
    expect(readStoredLocale()).toBe("en");
    expect(bridge.calls).toEqual([["set_app_locale", { locale: "en" }]]);
  });

  it("fetches the texts once for callers waiting together and keeps the latest choice", async () => {
    const runtime = await freshRuntime();
    const bridge = installBridge();
    const first = runtime.loadLanguage("en");
    expect(runtime.loadLanguage("en")).toBe(first);
    const english = runtime.changeAppLanguage("en");
    const french = runtime.changeAppLanguage("fr");
    await Promise.all([english, french]);
    expect(runtime.i18n.language).toBe("fr");
    expect(readStoredLocale()).toBe("fr");
    expect(bridge.calls).toEqual([["set_app_locale", { locale: "fr" }]]);
    // English is there now: the next switch is immediate.
    await runtime.changeAppLanguage("en");
    expect(runtime.t("common.save")).toBe("Save");
  });

  it("keeps the language, the stored choice and the backend unchanged when the texts cannot be fetched", async () => {
    vi.doMock("./english", () => {
      throw new Error("chunk unavailable");
    });
    const runtime = await freshRuntime();
    const bridge = installBridge();
    localStorage.setItem(LOCALE_STORAGE_KEY, "fr");
    await expect(runtime.changeAppLanguage("en")).rejects.toThrow();
    expect(runtime.i18n.language).toBe("fr");
    expect(runtime.isLanguageLoaded("en")).toBe(false);
    expect(readStoredLocale()).toBe("fr");
    expect(bridge.calls).toEqual([]);
  });
});

describe("message lookup", () => {
  it("formats parameters in both languages", async () => {
    expect(t("updater.banner.title", { version: "0.3.10" })).toBe("Mise à jour disponible (v0.3.10).");
    await i18n.changeLanguage("en");
    expect(t("updater.downloading", { version: "1.0.0" })).toBe("Update available (1.0.0). Downloading...");
  });

  it.each([
    ["fr", "Sans e-mail patient (2)"],
    ["en", "No patient email (2)"],
  ])("keeps the literal brackets around a count in %s", async (language, expected) => {
    await i18n.changeLanguage(language);
    expect(t("sessions.billing_prompt.preflight.missing_email_title", { count: 2 })).toBe(expected);
  });

  // Every count is written by the plural rules of the language: French takes 0 and 1 in the
  // singular, English only 1; no "(s)" is left anywhere.
  it.each([
    ["fr", 0, "0 facture générée."],
    ["fr", 1, "1 facture générée."],
    ["fr", 2, "2 factures générées."],
    ["en", 0, "0 invoices generated."],
    ["en", 1, "1 invoice generated."],
    ["en", 2, "2 invoices generated."],
  ])("writes a count in %s by its plural rules (%i)", async (language, count, expected) => {
    await i18n.changeLanguage(language);
    expect(t("sessions.actions.bill_success", { count })).toBe(expected);
  });

  it("leaves no plural made with brackets in either language", () => {
    for (const language of ["fr", "en"] as const) {
      const bracketed = Object.entries(i18n.getResourceBundle(language, "translation") as Record<string, string>).filter(([, text]) => /\w\((s|e|es)\)/.test(text));
      expect(bracketed.map(([key]) => `${language} ${key}`)).toEqual([]);
    }
  });

  it("answers the key, or the default text, for a missing key, never the other language", async () => {
    expect(t("nowhere.to_be_found")).toBe("nowhere.to_be_found");
    expect(t("nowhere.to_be_found", "Par défaut")).toBe("Par défaut");
    i18n.addResource("en", "translation", "only.english", "Only English");
    expect(t("only.english")).toBe("only.english");
  });

  it("formats plurals, leaves markup-like characters alone and answers 'invalid' for a broken message", () => {
    i18n.addResource("fr", "translation", "x.count", "{count, plural, =0 {aucune séance} one {# séance} other {# séances}}");
    i18n.addResource("fr", "translation", "x.markup", "Absence ou annulation < 24 h avant");
    i18n.addResource("fr", "translation", "x.broken", "{count, plural, one {");
    expect(t("x.count", { count: 0 })).toBe("aucune séance");
    expect(t("x.count", { count: 1 })).toBe("1 séance");
    expect(t("x.count", { count: 3 })).toBe("3 séances");
    expect(t("x.markup")).toBe("Absence ou annulation < 24 h avant");
    expect(t("x.broken", { count: 1 })).toBe("invalid");
  });

  it("maps languages to regional formats", () => {
    expect([regionalFormat("fr"), regionalFormat("en"), regionalFormat("de-CH")]).toEqual(["fr-FR", "en-GB", "de-CH"]);
    expect(regionalFormat()).toBe("fr-FR");
  });

  it("carries the binding shell texts", () => {
    expect(dictionaries.fr["common.copied"]).toBe("Copié !");
    expect(dictionaries.en["error.not_found"]).toBe("Resource not found.");
    expect(dictionaries.fr["settings.privacy.current"]).toBe("Statut actuel : {status}");
  });
});
