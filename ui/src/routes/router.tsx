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
import { SettingsFrame } from "../layout/SettingsFrame";
import { PatientRoute, PatientsListRoute } from "../screens/patients/list/routes";
import { PatientNotesPageRoute, PatientPageRoute } from "../screens/patients/page";
import { ActivityTrackingPage } from "../screens/activity/ActivityTrackingPage";
import { Dashboard } from "../screens/dashboard/Dashboard";
import { NotFound, PageShell } from "./pages";
import { agendaSearch, billingTrackingSearch, notesSearch, sessionListSearch, sessionsSearch, settingsSearch } from "./search";

// The session screens load as their own chunk, on first visit.
const sessionScreens = () => import("../screens/sessions/routes");
const SessionsScreen = lazy(() => sessionScreens().then((m) => ({ default: m.SessionsRoute })));
const SessionScreen = lazy(() => sessionScreens().then((m) => ({ default: m.SessionRoute })));
const SearchResultsScreen = lazy(() => import("../screens/search/SearchResultsPage").then((m) => ({ default: m.SearchResultsPage })));
const BillingTrackingScreen = lazy(() => sessionScreens().then((m) => ({ default: m.BillingTrackingRoute })));
const suspended = (Screen: ComponentType) => () => (
  <Suspense fallback={null}>
    <Screen />
  </Suspense>
);

export const rootRoute = createRootRoute({ component: RootLayout, notFoundComponent: NotFound });

const dashboardRoute = createRoute({ getParentRoute: () => rootRoute, path: "/", component: Dashboard });
const patientsRoute = createRoute({ getParentRoute: () => rootRoute, path: "/patients", component: PatientsListRoute });
const patientRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/patients/$id",
  component: () => <PatientRoute page={<PatientPageRoute />} />,
});
const patientNotesRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/patients/$id/notes",
  validateSearch: notesSearch,
  component: PatientNotesPageRoute,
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
  component: SettingsFrame,
});
const billingTrackingRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/billing-tracking",
  validateSearch: billingTrackingSearch,
  component: suspended(BillingTrackingScreen),
});
const activityRoute = createRoute({ getParentRoute: () => rootRoute, path: "/activity-tracking", component: ActivityTrackingPage });
const agendaRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: "/agenda",
  validateSearch: agendaSearch,
  component: () => <PageShell titleKey="sidebar.agenda" testId="page-agenda" />,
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
