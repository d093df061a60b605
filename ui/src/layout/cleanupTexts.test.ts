import { describe, expect, it } from "vitest";
import { i18n } from "../i18n";
import { cleanupTexts } from "./RootLayout";

const t = (key: string, options: { count: number }) => i18n.t(key, options);

describe("the clean-up's toasts", () => {
  it.each<[string, string, unknown, string[]]>([
    ["fr", "three templates and one copy", { deleted_count: 4, template_files: 3, invoice_copies: 1, unissued_files: 0 }, ["3 fichiers de modèle temporaires supprimés", "1 ancienne copie de facture supprimée"]],
    ["fr", "one template, two files of invoices never issued", { deleted_count: 3, template_files: 1, invoice_copies: 0, unissued_files: 2 }, ["1 fichier de modèle temporaire supprimé", "2 fichiers de factures jamais émises supprimés"]],
    ["en", "two copies", { deleted_count: 2, template_files: 0, invoice_copies: 2, unissued_files: 0 }, ["2 old invoice copies deleted"]],
    ["fr", "nothing", { deleted_count: 0, template_files: 0, invoice_copies: 0, unissued_files: 0 }, []],
    ["fr", "an older backend's bare count", 2, ["2 anciennes copies de facture supprimées"]],
    ["fr", "a reply of no known shape", "oops", []],
  ])("%s: %s", async (language, _name, answer, expected) => {
    await i18n.changeLanguage(language);
    expect(cleanupTexts(answer, t)).toEqual(expected);
  });

  it("never speaks of duplicate invoices", async () => {
    await i18n.changeLanguage("fr");
    const all = cleanupTexts({ deleted_count: 3, template_files: 1, invoice_copies: 1, unissued_files: 1 }, t).join(" ");
    expect(all).not.toMatch(/doublon/);
  });
});
