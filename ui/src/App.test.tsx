import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { App } from "./App";

afterEach(cleanup);

describe("App status line", () => {
  it("asks the shell for its version and shows it", async () => {
    const invoke = vi.fn().mockResolvedValue("0.3.2");
    render(<App invoke={invoke} />);
    expect(screen.getByRole("heading").textContent).toBe("Tolvarek");
    expect(screen.getByRole("status").textContent).toBe("Connexion au cœur de l'application…");
    await waitFor(() => expect(screen.getByRole("status").dataset.state).toBe("ready"));
    expect(screen.getByRole("status").textContent).toBe("Version 0.3.2 prête");
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls[0]).toEqual(["plugin:app|version"]);
  });

  it.each([
    ["a plain text", "Command nope not found", "Command nope not found"],
    ["a one-key error object", { Unauthorized: "locked" }, "locked"],
    ["an empty text", "", "Unknown error"],
    ["null", null, "Unknown error"],
  ])("shows the failure when the shell rejects with %s", async (_label, rejected, shown) => {
    const invoke = vi.fn().mockRejectedValue(rejected);
    render(<App invoke={invoke} />);
    await waitFor(() => expect(screen.getByRole("status").dataset.state).toBe("error"));
    expect(screen.getByRole("status").textContent).toBe(`Le cœur de l'application ne répond pas : ${shown}`);
  });

  it("says so when opened outside the desktop application", () => {
    render(<App invoke={undefined} />);
    expect(screen.getByRole("status").dataset.state).toBe("no_bridge");
    expect(screen.getByRole("status").textContent).toBe("Ouvrez Tolvarek depuis l'application de bureau.");
  });
});
