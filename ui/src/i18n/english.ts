// The English texts: a chunk of their own, fetched only once English is chosen.
import { areasFrom, mergeAreas, type Dictionary } from "./dictionaries";

export const areas = areasFrom(import.meta.glob<Dictionary>("./locales/en/*.json", { eager: true, import: "default" }));
export const dictionary: Dictionary = mergeAreas(areas);
