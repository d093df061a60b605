import type { QueryClient, QueryFilters, QueryKey } from "@tanstack/react-query";

// What one successful write leaves stale: a query-key prefix, or a filter that picks the cached
// entries holding the changed record when its key alone does not say which they are.
export type Stale = QueryKey | QueryFilters;

// The page has one query cache; the providers register it once at start-up, and every successful
// write refreshes it. Nothing registered (a unit test of a bare function): nothing to refresh.
let pageClient: QueryClient | null = null;

// Answers the function that removes the registration, if it is still this client's.
export function registerQueryClient(client: QueryClient): () => void {
  pageClient = client;
  return () => {
    if (pageClient === client) pageClient = null;
  };
}

const filtersOf = (stale: Stale): QueryFilters => (Array.isArray(stale) ? { queryKey: stale as QueryKey } : (stale as QueryFilters));

// Marks the stale entries and reads the shown ones again; resolves once they are read.
export function refreshStale(stale: readonly Stale[], client: QueryClient | null = pageClient): Promise<void> {
  if (!client || stale.length === 0) return Promise.resolve();
  return Promise.all(stale.map((entry) => client.invalidateQueries(filtersOf(entry)))).then(() => undefined);
}
