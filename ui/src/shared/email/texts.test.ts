import { describe, expect, it } from "vitest";
import { i18n } from "../../i18n";
import { areaFiles, mergeAreas } from "../../test/dictionaries";
import { emailDictionaries } from "./texts";

const params = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("e-mail texts", () => {
  it("hold the same keys in the same order in both languages, with the same parameters", () => {
    const fr = Object.entries(emailDictionaries.fr);
    const en = emailDictionaries.en as Record<string, string>;
    expect(Object.keys(en)).toEqual(fr.map(([k]) => k));
    for (const [key, text] of fr) {
      expect(text, key).not.toBe("");
      expect(params(en[key]), key).toEqual(params(text));
    }
  });

  it("define no key another area defines, and are known to the runtime", () => {
    for (const language of ["fr", "en"]) {
      const others = mergeAreas(areaFiles(language));
      for (const key of Object.keys(emailDictionaries.fr)) expect(others[key], key).toBeUndefined();
    }
    expect(i18n.getFixedT("fr")("sessions.email_queue.completed", { sent: 2, total: 2 })).toBe("Envoi terminé (2/2).");
    expect(i18n.getFixedT("en")("sessions.email_queue.summary", { running: 1, completed: 2, failed: 0 })).toBe("Queue: 1 running · 2 completed · 0 failed");
  });
});
