// The e-mail screens' texts, French and English. They travel with the e-mail chunks rather than
// the start-up bundle, and join the translation runtime when one of them loads.
import { i18n } from "../../i18n";
import en from "./locales/en.json";
import fr from "./locales/fr.json";

export const emailDictionaries = { fr, en } as const;

function register() {
  i18n.addResourceBundle("fr", "translation", fr, true, false);
  i18n.addResourceBundle("en", "translation", en, true, false);
}

if (i18n.isInitialized) register();
else i18n.on("initialized", register);
