// The French texts: the default language, part of the first bundle.
import { areasFrom, mergeAreas, type Dictionary } from "./dictionaries";

export const areas = areasFrom(import.meta.glob<Dictionary>("./locales/fr/*.json", { eager: true, import: "default" }));
export const dictionary: Dictionary = mergeAreas(areas);
