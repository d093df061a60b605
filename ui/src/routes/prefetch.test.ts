import { describe, expect, it, vi } from "vitest";
import { prefetchUnlessFirstRun } from "./prefetch";

describe("prefetchUnlessFirstRun", () => {
  it.each([
    ["ready", true],
    ["corrupted", true],
    ["inconsistent", true],
    ["first_run", false],
  ])("vault state %s: screens fetched %s", async (state, fetched) => {
    const prefetch = vi.fn(() => Promise.resolve());
    expect(await prefetchUnlessFirstRun(() => Promise.resolve(state), prefetch)).toBe(fetched);
    expect(prefetch).toHaveBeenCalledTimes(fetched ? 1 : 0);
  });

  it("fetches nothing when the vault's state cannot be read", async () => {
    const prefetch = vi.fn(() => Promise.resolve());
    expect(await prefetchUnlessFirstRun(() => Promise.reject(new Error("no backend")), prefetch)).toBe(false);
    expect(prefetch).not.toHaveBeenCalled();
  });
});
