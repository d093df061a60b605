// Both languages' texts at hand at once, for the tests that compare them.
import * as english from "../i18n/english";
import * as french from "../i18n/french";
import type { AreaFiles } from "../i18n/dictionaries";

export { mergeAreas } from "../i18n/dictionaries";

const byLanguage: Record<string, typeof french> = { fr: french, en: english };

export function areaFiles(language: string): AreaFiles {
  return byLanguage[language]?.areas ?? {};
}

export const dictionaries = { fr: french.dictionary, en: english.dictionary } as const;
