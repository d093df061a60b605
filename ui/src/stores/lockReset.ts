import type { QueryClient } from "@tanstack/react-query";
import { initialNavigation, useNavigationStore } from "./navigationStore";

// Every store that holds records registers its reset here, so that nothing read from the vault
// survives a lock in memory. Answers the function that removes the registration.
const resets = new Set<() => void>();

export function registerRecordStore(reset: () => void): () => void {
  resets.add(reset);
  return () => resets.delete(reset);
}

export function clearRecordsOnLock(queryClient: QueryClient): void {
  void queryClient.cancelQueries();
  queryClient.clear();
  useNavigationStore.setState(initialNavigation());
  for (const reset of [...resets]) {
    try {
      reset();
    } catch (error) {
      console.error("[lock] a store could not be cleared", error);
    }
  }
}
