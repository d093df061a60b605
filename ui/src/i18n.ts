// Interface texts: French first, English second. Every shown text is a key of both dictionaries.
const fr = {
  "app.title": "Tolvarek",
  "app.tagline": "Gestion de cabinet pour psychologues indépendants",
  "status.loading": "Connexion au cœur de l'application…",
  "status.ready": "Version {version} prête",
  "status.error": "Le cœur de l'application ne répond pas : {message}",
  "status.no_bridge": "Ouvrez Tolvarek depuis l'application de bureau.",
} as const;

export type MessageKey = keyof typeof fr;
export type Locale = "fr" | "en";

const en: Record<MessageKey, string> = {
  "app.title": "Tolvarek",
  "app.tagline": "Practice management for independent psychologists",
  "status.loading": "Connecting to the application core…",
  "status.ready": "Version {version} ready",
  "status.error": "The application core does not answer: {message}",
  "status.no_bridge": "Open Tolvarek from the desktop application.",
};

const dictionaries: Record<Locale, Record<MessageKey, string>> = { fr, en };

export function t(key: MessageKey, values: Record<string, string> = {}, locale: Locale = "fr"): string {
  const template = dictionaries[locale][key] ?? dictionaries.fr[key];
  return template.replace(/\{(\w+)\}/g, (whole, name: string) => values[name] ?? whole);
}
