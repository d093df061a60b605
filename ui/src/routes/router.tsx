import {
  createHashHistory,
  createRootRoute,
  createRoute,
  createRouter,
  redirect,
  type RouterHistory,
} from "@tanstack/react-router";
import { lazy, Suspense, type ComponentType } from "react";
import { RootLayout } from "../layout/RootLayout";
import { NotFound } from "./pages";
import { agendaSearch, billingTrackingSearch, notesSearch, sessionListSearch, sessionsSearch, settingsSearch } from "../shared/search";

// Every screen behind the lock loads as a chunk of its own: the first paint, the lock screen,
// waits only for the frame. The chunks are fetched once the page is idle (`prefetchScreens`).
const dashboardScreen = () => import("../screens/dashboard/Dashboard");
const patientListScreens = () => import("../screens/patients/list/routes");
const patientPageScreens = () => import("../screens/patients/page");
const settingsScreen = () => import("../layout/SettingsFrame");
const Dashboard = lazy(() => dashboardScreen().then((m) => ({ default: m.Dashboard })));
const PatientsListScreen = lazy(() => patientListScreens().then((m) => ({ default: m.PatientsListRoute })));
const PatientScreen = lazy(() =>
  Promise.all([patientListScreens(), patientPageScreens()]).then(([list, page]) => ({
    default: () => <list.PatientRoute page={<page.PatientPageRoute />} />,
  })),
);
const PatientNotesScreen = lazy(() => patientPageScreens().then((m) => ({ default: m.PatientNotesPageRoute })));
const SettingsScreen = lazy(() => settingsScreen().then((m) => ({ default: m.SettingsFrame })));

// Fetches the screens shown right after unlocking, so the first of them does not wait for its
// file. A failed fetch is tried again by the screen itself when it is first shown.
export function prefetchScreens(): Promise<unknown> {
  return Promise.allSettled([dashboardScreen(), patientListScreens(), patientPageScreens(), settingsScreen()]);
}

// The session screens load as their own chunk, on first visit.
const sessionScreens = () => import("../screens/sessions/routes");
// The session list hosts the imports area's dialogs, fetched beside it.
const importScreens = () => import("../screens/imports/SessionImports");
const SessionsScreen = lazy(() =>
  Promise.all([sessionScreens(), importScreens()]).then(([sessions, imports]) => ({
    default: () => <sessions.SessionsRoute imports={imports.SessionImports} />,
  })),
);
const SessionScreen = lazy(() => sessionScreens().then((m) => ({ default: m.SessionRoute })));
const BillingTrackingScreen = lazy(() => sessionScreens().then((m) => ({ default: m.BillingTrackingRoute })));
// The activity screen, with its statistics tabs, loads on first visit too.
const ActivityTrackingPage = lazy(() => import("../screens/activity/ActivityTrackingPage").then((m) => ({ default: m.ActivityTrackingPage })));
// The agenda loads on first visit too, and takes its period from the address.
const AgendaPage = lazy(() => import("../screens/agenda/AgendaPage").then((m) => ({ default: m.AgendaPage })));
function AgendaScreen() {
  return <AgendaPage search={agendaRoute.useSearch()} />;
}
// The results page loads on first search; the top bar's palette is enough before that.
const SearchResultsScreen = lazy(() => import("../screens/search/SearchResultsPage").then((m) => ({ default: m.SearchResultsPage })));
const suspended = (Screen: ComponentType) => () => (
  <Suspense fallback={null}>
    <Screen />
  </Suspense>
);

export const rootRoute = createRootRoute({ component: RootLayout, notFoundComponent: NotFound });

const dashboardRoute = createRoute({ getParentRoute: () => rootRoute, path: "/", component: suspended(Dashboard) });
const patientsRoute = createRoute({ getParentRoute: () => rootRoute, path: "/patients", component: suspended(PatientsListScreen) });
const patientRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/patients/$id",
  component: suspended(PatientScreen),
});
const patientNotesRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/patients/$id/notes",
  validateSearch: notesSearch,
  component: suspended(PatientNotesScreen),
});
const sessionsRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/sessions",
  validateSearch: sessionsSearch,
  component: suspended(SessionsScreen),
});
const sessionRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/sessions/$id",
  validateSearch: sessionListSearch,
  component: suspended(SessionScreen),
});
const settingsRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/settings",
  validateSearch: settingsSearch,
  component: suspended(SettingsScreen),
});
const billingTrackingRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/billing-tracking",
  validateSearch: billingTrackingSearch,
  component: suspended(BillingTrackingScreen),
});
const activityRoute = createRoute({ getParentRoute: () => rootRoute, path: "/activity-tracking", component: suspended(ActivityTrackingPage) });
const agendaRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/agenda",
  validateSearch: agendaSearch,
  component: suspended(AgendaScreen),
});
const searchRoute = createRoute({ getParentRoute: () => rootRoute, path: "/search", component: suspended(SearchResultsScreen) });
const designSystemRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/dev/design-system",
  beforeLoad: () => {
    throw redirect({ to: "/" });
  },
});

export const routeTree = rootRoute.addChildren([
  dashboardRoute,
  patientsRoute,
  patientRoute,
  patientNotesRoute,
  sessionsRoute,
  sessionRoute,
  settingsRoute,
  billingTrackingRoute,
  activityRoute,
  agendaRoute,
  searchRoute,
  designSystemRoute,
]);

// The page is served as one file of the app scheme: the route lives in the address's fragment.
export function createAppRouter(history: RouterHistory = createHashHistory()) {
  return createRouter({ routeTree, history, defaultPreload: false });
}

declare module "@tanstack/react-router" {
  interface Register {
    router: ReturnType<typeof createAppRouter>;
  }
}
