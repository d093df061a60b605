// Each area of the interface keeps its texts in locales/<language>/<area>.json, so that screens can
// add keys without touching one shared file. They are merged here, area files in name order; a key
// defined by two areas is a mistake, and the parity test reports it.
export type Dictionary = Record<string, string>;
export type AreaFiles = Record<string, Dictionary>;

const files = import.meta.glob<Dictionary>("./locales/*/*.json", { eager: true, import: "default" });

export function areaFiles(language: string): AreaFiles {
  const prefix = `./locales/${language}/`;
  const out: AreaFiles = {};
  for (const path of Object.keys(files).sort()) {
    if (path.startsWith(prefix)) out[path.slice(prefix.length, -".json".length)] = files[path];
  }
  return out;
}

export function mergeAreas(areas: AreaFiles): Dictionary {
  const merged: Dictionary = {};
  for (const name of Object.keys(areas).sort()) Object.assign(merged, areas[name]);
  return merged;
}

export const dictionaries = {
  fr: mergeAreas(areaFiles("fr")),
  en: mergeAreas(areaFiles("en")),
} as const;
