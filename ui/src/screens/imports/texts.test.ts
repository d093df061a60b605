import { describe, expect, it } from "vitest";
import { i18n } from "../../i18n";
import { areaFiles, mergeAreas } from "../../test/dictionaries";
import { importDictionaries } from "./texts";

const params = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("import texts", () => {
  it("hold the same keys in the same order in both languages, with the same parameters", () => {
    const fr = Object.entries(importDictionaries.fr);
    const en = Object.entries(importDictionaries.en);
    expect(en.map(([k]) => k)).toEqual(fr.map(([k]) => k));
    for (const [key, text] of fr) {
      expect(text, key).not.toBe("");
      expect(params(importDictionaries.en[key as keyof typeof importDictionaries.en]), key).toEqual(params(text));
    }
  });

  it("define no key another area defines, and are known to the runtime", () => {
    const others = mergeAreas(areaFiles("fr"));
    for (const key of Object.keys(importDictionaries.fr)) expect(others[key], key).toBeUndefined();
    expect(i18n.getFixedT("en")("import.selector.title")).toBe("Import");
    expect(i18n.getFixedT("fr")("imports.conflicts.summary", { autoCount: 1, manualCount: 2 })).toBe("1 fusion automatique · 2 décisions requises");
  });
});
