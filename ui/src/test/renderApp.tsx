import { createMemoryHistory } from "@tanstack/react-router";
import { render } from "@testing-library/react";
import { App } from "../App";
import { AppProviders } from "../components/AppProviders";
import { createQueryClient } from "../ipc/queryClient";
import { createAppRouter } from "../routes/router";
import { useDatabaseStore } from "../stores/databaseStore";
import { useLayoutStore } from "../stores/layoutStore";
import { initialNavigation, useNavigationStore } from "../stores/navigationStore";
import { useConsentStore } from "../analytics/consent";
import { useUpdaterStore } from "../updater/store";

// For the interface tests: the whole frame at a path, with a private query cache and fresh stores.
export function renderApp(path = "/", options: { unlocked?: boolean } = {}) {
  useDatabaseStore.setState({ isDatabaseUnlocked: options.unlocked ?? false, isChangePasswordOpen: false, lockNotice: null });
  useLayoutStore.setState({ aboutOpen: false, supportOpen: false, mobileNavOpen: false, onboardingRelaunch: false, globalTourRunning: false });
  useNavigationStore.setState(initialNavigation());
  useConsentStore.setState({ consent: "denied" });
  useUpdaterStore.setState({ autoUpdate: null, startupChecked: true, running: false, bannerVersion: null, vaultBusy: null });
  const queryClient = createQueryClient();
  const router = createAppRouter(createMemoryHistory({ initialEntries: [path] }));
  const view = render(
    <AppProviders queryClient={queryClient}>
      <App router={router} />
    </AppProviders>,
  );
  return { ...view, queryClient, router };
}
