import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { I18nextProvider } from "react-i18next";
import { i18n } from "../i18n";
import { queryClient as pageQueryClient } from "../ipc/queryClient";
import { Toaster } from "./toast";

// Everything a screen relies on around it: texts, the query cache and the toast area.
export function AppProviders({ children, queryClient = pageQueryClient }: { children: ReactNode; queryClient?: QueryClient }) {
  return (
    <I18nextProvider i18n={i18n}>
      <QueryClientProvider client={queryClient}>
        {children}
        <Toaster />
      </QueryClientProvider>
    </I18nextProvider>
  );
}
