import { describe, expect, it } from "vitest";
import { t, type MessageKey } from "./i18n";

const keys: MessageKey[] = [
  "app.title",
  "app.tagline",
  "status.loading",
  "status.ready",
  "status.error",
  "status.no_bridge",
];

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("dictionaries", () => {
  it("French is the default and English keeps the same placeholders", () => {
    for (const key of keys) {
      expect(t(key)).toBe(t(key, {}, "fr"));
      expect(placeholders(t(key, {}, "en"))).toEqual(placeholders(t(key, {}, "fr")));
    }
  });

  it("fills placeholders and leaves unknown ones visible", () => {
    expect(t("status.ready", { version: "1.2.3" })).toBe("Version 1.2.3 prête");
    expect(t("status.ready", {}, "en")).toBe("Version {version} ready");
  });
});
