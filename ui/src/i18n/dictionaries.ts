// Each area of the interface keeps its texts in locales/<language>/<area>.json, so that screens can
// add keys without touching one shared file. A language's files are merged area by area, in name
// order; a key defined by two areas is a mistake, and the parity test reports it.
export type Dictionary = Record<string, string>;
export type AreaFiles = Record<string, Dictionary>;

// The area files of one language as `import.meta.glob` hands them over, keyed by area name.
export function areasFrom(files: Record<string, Dictionary>): AreaFiles {
  const out: AreaFiles = {};
  for (const path of Object.keys(files).sort()) {
    const name = path.slice(path.lastIndexOf("/") + 1, -".json".length);
    out[name] = files[path];
  }
  return out;
}

export function mergeAreas(areas: AreaFiles): Dictionary {
  const merged: Dictionary = {};
  for (const name of Object.keys(areas).sort()) Object.assign(merged, areas[name]);
  return merged;
}
