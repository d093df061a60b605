import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { useEffect, type ReactNode } from "react";
import { I18nextProvider } from "react-i18next";
import { i18n } from "../i18n";
import { queryClient as pageQueryClient } from "../ipc/queryClient";
import { registerQueryClient } from "../ipc/refresh";
import { Toaster } from "./toast";

// Everything a screen relies on around it: texts, the query cache and the toast area. The cache
// provided here is the one every successful command refreshes.
export function AppProviders({ children, queryClient = pageQueryClient }: { children: ReactNode; queryClient?: QueryClient }) {
  useEffect(() => registerQueryClient(queryClient), [queryClient]);
  return (
    <I18nextProvider i18n={i18n}>
      <QueryClientProvider client={queryClient}>
        {children}
        <Toaster />
      </QueryClientProvider>
    </I18nextProvider>
  );
}
