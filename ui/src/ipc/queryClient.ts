import { QueryClient } from "@tanstack/react-query";

// Server answers stay fresh for 30 seconds; a failed read is shown, not retried.
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { staleTime: 30_000, retry: false },
      mutations: { retry: false },
    },
  });
}

// The page's one cache. Locking clears it so that no record survives behind the lock screen.
export const queryClient = createQueryClient();
