import "@fontsource/quicksand/400.css";
import "@fontsource/quicksand/600.css";
import "@fontsource/raleway/400.css";
import "@fontsource/raleway/600.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { AppProviders } from "./components/AppProviders";
import { initI18n, syncLocaleAtStartup } from "./i18n";
import { desktopBridge } from "./ipc/bridge";
import "./styles.css";

// Before anything is drawn: the language, then the backend is told it.
initI18n();
void syncLocaleAtStartup();

const bridge = desktopBridge();
const invoke = bridge ? bridge.invoke.bind(bridge) : undefined;

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppProviders>
      <App invoke={invoke} />
    </AppProviders>
  </StrictMode>,
);
