import "@fontsource/quicksand/latin-400.css";
import "@fontsource/quicksand/latin-600.css";
import "@fontsource/raleway/latin-400.css";
import "@fontsource/raleway/latin-600.css";
// The kit's tokens and rules first: the screens' own stylesheets build on them.
import "./components/tokens.css";
import "./components/components.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { initTelemetry } from "./analytics/telemetry";
import { App } from "./App";
import { prefetchScreens } from "./routes/router";
import { AppProviders } from "./components/AppProviders";
import { DEFAULT_LOCALE, initI18n, isLanguageLoaded, loadLanguage, readStoredLocale, syncLocaleAtStartup, type AppLocale } from "./i18n";
import { desktopBridge } from "./ipc/bridge";

// Before anything is drawn: crash reporting and consent, the language, and the backend told both.
void initTelemetry();

const bridge = desktopBridge();
const invoke = bridge ? bridge.invoke.bind(bridge) : undefined;

function start(language: AppLocale) {
  initI18n(language);
  void syncLocaleAtStartup(language);
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <AppProviders>
        <App invoke={invoke} />
      </AppProviders>
    </StrictMode>,
  );
}

// The default language draws at once; another one first waits for its texts.
const language = readStoredLocale() ?? DEFAULT_LOCALE;
if (isLanguageLoaded(language)) {
  start(language);
} else {
  loadLanguage(language).then(
    () => start(language),
    (error: unknown) => {
      console.error("Failed to load the texts of the chosen language", error);
      start(DEFAULT_LOCALE);
    },
  );
}

// The screens behind the lock come after the first paint, once the page has settled.
const PREFETCH_DELAY_MS = 500;
window.addEventListener("load", () => window.setTimeout(() => void prefetchScreens(), PREFETCH_DELAY_MS), { once: true });
