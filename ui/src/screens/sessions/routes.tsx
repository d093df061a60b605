import { useSearch } from "@tanstack/react-router";
import { sessionsSearch } from "../../shared/search";
import { SessionDetailPage } from "./SessionDetailPage";
import { SessionListPage } from "./SessionListPage";

// The route components, loaded as their own chunk.
export function SessionsRoute() {
  const search = sessionsSearch(useSearch({ strict: false }) as Record<string, unknown>);
  return <SessionListPage path="/sessions" search={search} />;
}

export function BillingTrackingRoute() {
  const search = sessionsSearch(useSearch({ strict: false }) as Record<string, unknown>);
  return (
    <SessionListPage
      path="/billing-tracking"
      search={search}
      titleKey="billing_tracking.title"
      subtitleKey="billing_tracking.subtitle"
      hideAddImport
      fixedBillingStatus="pending"
    />
  );
}

export function SessionRoute() {
  return <SessionDetailPage />;
}
