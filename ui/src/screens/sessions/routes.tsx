import { useSearch } from "@tanstack/react-router";
import type { ComponentType } from "react";
import { sessionsSearch } from "../../shared/search";
import type { SessionImportsProps } from "../../shared/sessions/importDialogs";
import { SessionDetailPage } from "./SessionDetailPage";
import { SessionListPage } from "./SessionListPage";

// The route components, loaded as their own chunk. The list's import dialogs come from the imports
// area, handed over by the router.
export function SessionsRoute({ imports }: { imports: ComponentType<SessionImportsProps> }) {
  const search = sessionsSearch(useSearch({ strict: false }) as Record<string, unknown>);
  return <SessionListPage path="/sessions" search={search} imports={imports} />;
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
