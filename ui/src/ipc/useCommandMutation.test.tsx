import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { invalidates } from "./commands";
import { queryKeys } from "./queryKeys";
import { useCommandMutation } from "./useCommandMutation";

function setup() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  // Three cached queries: two under the patients' prefix, one the patient commands do not touch.
  for (const key of [queryKeys.patients.list(""), queryKeys.patients.detail("7"), queryKeys.tariffs.all, queryKeys.activity.all]) {
    client.setQueryData(key, "cached");
  }
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
  const stale = () => client.getQueryCache().getAll().filter((q) => q.state.isInvalidated).map((q) => JSON.stringify(q.queryKey)).sort();
  return { wrapper, stale };
}

describe("command mutations", () => {
  it.each(["create_patient", "update_patient", "delete_patient"] as const)("%s refreshes the patients and the activity figures, and nothing else", async (command) => {
    const { wrapper, stale } = setup();
    const onSuccess = vi.fn();
    const { result } = renderHook(() => useCommandMutation(command, async (n: number) => n * 2, { onSuccess }), { wrapper });
    await act(() => result.current.mutateAsync(21));
    await waitFor(() => expect(stale()).toEqual([JSON.stringify(["activity"]), JSON.stringify(["patients", "detail", "7"]), JSON.stringify(["patients", "list", ""])]));
    expect(onSuccess.mock.calls[0][0]).toBe(42);
  });

  it("leaves the cache alone when the command fails", async () => {
    const { wrapper, stale } = setup();
    const { result } = renderHook(() => useCommandMutation("delete_patient", async () => Promise.reject(new Error("refused"))), { wrapper });
    await act(() => result.current.mutateAsync().catch(() => undefined));
    await waitFor(() => expect(result.current.isError).toBe(true));
    expect(stale()).toEqual([]);
  });

  it("names only keys of the query-key table", () => {
    const known = new Set(Object.values(queryKeys).flatMap((group) => Object.values(group).filter(Array.isArray).map((k) => JSON.stringify(k))));
    for (const keys of Object.values(invalidates)) for (const key of keys ?? []) expect(known).toContain(JSON.stringify(key));
  });
});
