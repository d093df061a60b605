import { IntlMessageFormat } from "intl-messageformat";
import { describe, expect, it } from "vitest";
import { areaFiles, dictionaries } from "../test/dictionaries";

type Element = ReturnType<IntlMessageFormat["getAst"]>[number];
// Element kinds of the ICU syntax tree: argument, number, date, time, select, plural, tag.
const NAMED = new Set([1, 2, 3, 4]);
const CHOICE = new Set([5, 6]);
const TAG = 8;

function argumentNames(elements: Element[], out = new Set<string>()): Set<string> {
  for (const el of elements as Array<Element & Record<string, unknown>>) {
    if (NAMED.has(el.type)) out.add(el.value as string);
    else if (CHOICE.has(el.type)) {
      out.add(el.value as string);
      for (const option of Object.values(el.options as Record<string, { value: Element[] }>)) argumentNames(option.value, out);
    } else if (el.type === TAG) argumentNames(el.children as Element[], out);
  }
  return out;
}

const parseMessage = (text: string) => new IntlMessageFormat(text, "fr", undefined, { ignoreTag: true }).getAst();

describe("dictionaries", () => {
  it("offer the same area files in French and English", () => {
    expect(Object.keys(areaFiles("en"))).toEqual(Object.keys(areaFiles("fr")));
    expect(Object.keys(areaFiles("fr")).length).toBeGreaterThan(0);
  });

  it("hold the same keys in the same order, area by area", () => {
    const fr = areaFiles("fr");
    const en = areaFiles("en");
    for (const area of Object.keys(fr)) {
      expect({ area, keys: Object.keys(en[area] ?? {}) }).toEqual({ area, keys: Object.keys(fr[area]) });
    }
    expect(Object.keys(dictionaries.en)).toEqual(Object.keys(dictionaries.fr));
  });

  it("define every key in one area only", () => {
    const owner = new Map<string, string>();
    const clashes: string[] = [];
    for (const [area, entries] of Object.entries(areaFiles("fr"))) {
      for (const key of Object.keys(entries)) {
        if (owner.has(key)) clashes.push(`${key}: ${owner.get(key)} and ${area}`);
        owner.set(key, area);
      }
    }
    expect(clashes).toEqual([]);
  });

  it("hold non-empty ICU messages with the same parameters in both languages", () => {
    const problems: string[] = [];
    for (const key of Object.keys(dictionaries.fr)) {
      const texts = { fr: dictionaries.fr[key], en: dictionaries.en[key] };
      const names: Record<string, string[]> = {};
      for (const [language, text] of Object.entries(texts)) {
        if (typeof text !== "string" || text === "") {
          problems.push(`${language} ${key}: empty`);
          continue;
        }
        try {
          names[language] = [...argumentNames(parseMessage(text))].sort();
        } catch (error) {
          problems.push(`${language} ${key}: ${(error as Error).message}`);
        }
      }
      if (names.fr && names.en && names.fr.join() !== names.en.join()) {
        problems.push(`${key}: {${names.fr.join()}} against {${names.en.join()}}`);
      }
    }
    expect(problems).toEqual([]);
  });

  it("use dotted keys whose first part names a family", () => {
    const bad = Object.keys(dictionaries.fr).filter((key) => !/^[a-z][a-z0-9_]*(\.[a-z0-9_]+)+$/.test(key));
    expect(bad).toEqual([]);
  });
});
