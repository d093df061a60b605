import { QueryClient } from "@tanstack/react-query";
import { afterEach, describe, expect, it } from "vitest";
import { refreshStale, registerQueryClient } from "./refresh";

const stale = (client: QueryClient) =>
  client
    .getQueryCache()
    .getAll()
    .filter((q) => q.state.isInvalidated)
    .map((q) => JSON.stringify(q.queryKey))
    .sort();

function cache() {
  const client = new QueryClient();
  for (const key of [["a"], ["a", 1], ["a", 2], ["b"]]) client.setQueryData(key, "cached");
  return client;
}

let unregister: (() => void) | null = null;
afterEach(() => {
  unregister?.();
  unregister = null;
});

describe("the refresh of the page's cache", () => {
  it("marks a key's prefix, and only what a filter picks", async () => {
    const client = cache();
    unregister = registerQueryClient(client);
    await refreshStale([["b"], { queryKey: ["a"], predicate: (q) => q.queryKey[1] === 2 }]);
    expect(stale(client)).toEqual(['["a",2]', '["b"]']);
  });

  it("refreshes a client given outright, not the registered one", async () => {
    const registered = cache();
    const given = cache();
    unregister = registerQueryClient(registered);
    await refreshStale([["a"]], given);
    expect(stale(given)).toEqual(['["a",1]', '["a",2]', '["a"]']);
    expect(stale(registered)).toEqual([]);
  });

  it("does nothing without a cache or without stale entries", async () => {
    const client = cache();
    await expect(refreshStale([["a"]])).resolves.toBeUndefined();
    unregister = registerQueryClient(client);
    await refreshStale([]);
    expect(stale(client)).toEqual([]);
  });

  it("forgets a registration when it is removed, but not a newer one", async () => {
    const first = cache();
    const second = cache();
    registerQueryClient(first)();
    await refreshStale([["b"]]);
    expect(stale(first)).toEqual([]);
    const dropFirst = registerQueryClient(first);
    unregister = registerQueryClient(second);
    dropFirst();
    await refreshStale([["b"]]);
    expect(stale(second)).toEqual(['["b"]']);
    expect(stale(first)).toEqual([]);
  });
});
