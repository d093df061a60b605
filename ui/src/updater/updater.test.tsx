import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import * as toastModule from "../components/toast";
import { UNKNOWN_VERSION } from "../ipc/shell";
import { installBridge, removeBridge, type Handler, type MockBridge } from "../test/bridge";
import { checkForUpdates, configureUpdater, dismissBanner, loadUpdaterContext } from "./check";
import { BANNER_DISMISSED_KEY, PROGRESS_EVENT } from "./config";
import { setVaultBusy, useUpdaterStore } from "./store";
import { UpdateBanner } from "./UpdateBanner";
import { compareVersions, isNewerVersion } from "./version";

// The public manifest, served for real on the loopback interface.
let manifest: { status: number; body: string } = { status: 200, body: "{}" };
let server: Server;
beforeAll(async () => {
  server = createServer((req, res) => {
    res.writeHead(manifest.status, { "content-type": "application/json", "x-accept": String(req.headers.accept) });
    res.end(manifest.body);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  configureUpdater({ manifestUrl: `http://127.0.0.1:${(server.address() as AddressInfo).port}/tolvarek-downloads/latest.json` });
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

const toasts: Array<[string, string]> = [];
let bridge: MockBridge;

function shell(handlers: Record<string, Handler>) {
  bridge = installBridge({ "plugin:app|version": () => "0.3.2", ...handlers });
}

beforeEach(() => {
  toasts.length = 0;
  localStorage.clear();
  useUpdaterStore.setState({ autoUpdate: null, currentVersion: UNKNOWN_VERSION, running: false, startupChecked: false, bannerVersion: null, vaultBusy: null });
  for (const kind of ["plain", "success", "info", "error"] as const) {
    vi.spyOn(toastModule.toast, kind).mockImplementation((message: string) => {
      toasts.push([kind, message]);
      return 0;
    });
  }
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  removeBridge();
  vi.restoreAllMocks();
});

describe("version comparison", () => {
  it.each([
    ["0.3.10", "0.3.2", 1],
    ["0.3.2", "0.3.2", 0],
    ["1.0", "1.0.0", 0],
    ["0.3.10-beta", "0.3.9", 1],
    ["1.2.x", "1.2.0", 0],
    ["0.2.9", "0.3", -1],
    ["2", "1.99.99", 1],
  ])("%s against %s gives %d", (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });

  it("counts only a greater version as newer", () => {
    expect([isNewerVersion("0.3.10", "0.3.2"), isNewerVersion("0.3.2", "0.3.2"), isNewerVersion("0.3.1", "0.3.2")]).toEqual([true, false, false]);
  });
});

describe("banner mode", () => {
  beforeEach(() => shell({ auto_update_enabled: () => false }));

  it("shows a newer manifest version and asks for JSON", async () => {
    manifest = { status: 200, body: JSON.stringify({ version: "0.3.10" }) };
    await loadUpdaterContext();
    expect(useUpdaterStore.getState()).toMatchObject({ autoUpdate: false, currentVersion: "0.3.2" });
    await checkForUpdates("startup");
    expect(useUpdaterStore.getState().bannerVersion).toBe("0.3.10");
    expect(toasts).toEqual([]);
  });

  it.each([
    ["the same version", JSON.stringify({ version: "0.3.2" }), 200],
    ["no version", JSON.stringify({ notes: "x" }), 200],
    ["an empty version", JSON.stringify({ version: "" }), 200],
    ["a failed response", JSON.stringify({ version: "9.9.9" }), 404],
  ])("a menu check with %s says there is no update", async (_label, body, status) => {
    manifest = { status, body };
    await loadUpdaterContext();
    await checkForUpdates("menu");
    expect(useUpdaterStore.getState().bannerVersion).toBeNull();
    expect(toasts).toEqual([
      ["plain", "Recherche de mises à jour..."],
      ["success", "Aucune mise à jour disponible."],
    ]);
  });

  it("never shows a banner when the version could not be read", async () => {
    shell({ auto_update_enabled: () => false, "plugin:app|version": () => Promise.reject("no") });
    manifest = { status: 200, body: JSON.stringify({ version: "9.0.0" }) };
    await loadUpdaterContext();
    await checkForUpdates("menu");
    expect(useUpdaterStore.getState().bannerVersion).toBeNull();
  });

  it("remembers a dismissed version for start-up checks only", async () => {
    manifest = { status: 200, body: JSON.stringify({ version: "0.3.10" }) };
    await loadUpdaterContext();
    await checkForUpdates("startup");
    dismissBanner();
    expect(localStorage.getItem(BANNER_DISMISSED_KEY)).toBe("0.3.10");
    useUpdaterStore.setState({ startupChecked: false });
    await checkForUpdates("startup");
    expect(useUpdaterStore.getState().bannerVersion).toBeNull();
    await checkForUpdates("menu");
    expect(useUpdaterStore.getState().bannerVersion).toBe("0.3.10");
    manifest = { status: 200, body: JSON.stringify({ version: "0.3.11" }) };
    useUpdaterStore.setState({ startupChecked: false, bannerVersion: null });
    await checkForUpdates("startup");
    expect(useUpdaterStore.getState().bannerVersion).toBe("0.3.11");
  });

  it("runs the start-up check once per page and says so for a bad manifest only on the menu", async () => {
    manifest = { status: 200, body: "not json" };
    await loadUpdaterContext();
    await checkForUpdates("startup");
    await checkForUpdates("startup");
    expect(console.warn).toHaveBeenCalledTimes(1);
    expect(toasts).toEqual([]);
    await checkForUpdates("menu");
    expect(toasts.at(-1)).toEqual(["error", "Échec de la mise à jour."]);
    expect(useUpdaterStore.getState().running).toBe(false);
  });
});

describe("auto-update mode", () => {
  it("does nothing before the flag is known, and answers outside the desktop shell", async () => {
    shell({});
    await checkForUpdates("menu");
    expect(bridge.calls).toEqual([]);
    removeBridge();
    await checkForUpdates("menu");
    expect(toasts).toEqual([["plain", "Mises à jour indisponibles hors application de bureau."]]);
  });

  it("installs, logs the progress and restarts", async () => {
    shell({
      auto_update_enabled: () => true,
      "plugin:updater|check": () => ({ rid: 7, version: "0.4.0", currentVersion: "0.3.2" }),
      "plugin:updater|download_and_install": (args) => {
        bridge.emit(PROGRESS_EVENT, { channel: args?.onEvent, message: { event: "Started", data: { contentLength: 10 } } });
        bridge.emit(PROGRESS_EVENT, { channel: -1, message: { event: "Progress" } });
        bridge.emit(PROGRESS_EVENT, { channel: args?.onEvent, message: { event: "Finished" } });
        return null;
      },
    });
    await loadUpdaterContext();
    await checkForUpdates("menu");
    expect(bridge.calls.map(([c]) => c)).toEqual([
      "plugin:app|version",
      "auto_update_enabled",
      "plugin:updater|check",
      "plugin:updater|download_and_install",
      "plugin:process|restart",
    ]);
    expect(bridge.calls[3][1]).toMatchObject({ rid: 7 });
    expect(vi.mocked(console.info).mock.calls.map((c) => c[0])).toEqual([
      "[updater] checking for updates (menu, auto=true)",
      "[updater] update available: 0.4.0",
      "[updater] download started",
      "[updater] download finished",
    ]);
    expect(toasts.map(([, m]) => m)).toEqual([
      "Recherche de mises à jour...",
      "Mise à jour disponible (0.4.0). Téléchargement...",
      "Mise à jour installée. Redémarrage...",
    ]);
    expect(bridge.listeners(PROGRESS_EVENT)).toBe(0);
  });

  it("a failed auto-update flag read counts as on", async () => {
    shell({ auto_update_enabled: () => Promise.reject("x"), "plugin:updater|check": () => null });
    await loadUpdaterContext();
    await checkForUpdates("menu");
    expect(toasts.at(-1)).toEqual(["success", "Aucune mise à jour disponible."]);
  });

  it("answers a second request while one runs", async () => {
    let answer!: (v: null) => void;
    shell({ auto_update_enabled: () => true, "plugin:updater|check": () => new Promise((r) => (answer = r)) });
    await loadUpdaterContext();
    const first = checkForUpdates("startup");
    await checkForUpdates("menu");
    expect(toasts).toEqual([["plain", "Une mise à jour est déjà en cours."]]);
    answer(null);
    await first;
    expect(useUpdaterStore.getState().running).toBe(false);
  });

  it("neither installs nor restarts while the vault is unlocking or migrating", async () => {
    shell({ auto_update_enabled: () => true, "plugin:updater|check": () => ({ rid: 1, version: "0.4.0" }) });
    await loadUpdaterContext();
    setVaultBusy("unlocking");
    const run = checkForUpdates("startup");
    await new Promise((r) => setTimeout(r, 30));
    expect(bridge.calls.map(([c]) => c)).not.toContain("plugin:updater|download_and_install");
    setVaultBusy("migrating");
    await new Promise((r) => setTimeout(r, 10));
    expect(bridge.calls.map(([c]) => c)).not.toContain("plugin:updater|download_and_install");
    setVaultBusy(null);
    await run;
    expect(bridge.calls.map(([c]) => c).slice(-2)).toEqual(["plugin:updater|download_and_install", "plugin:process|restart"]);
  });

  it("reports a refused restart as a failure", async () => {
    shell({
      auto_update_enabled: () => true,
      "plugin:updater|check": () => ({ rid: 1, version: "0.4.0" }),
      "plugin:process|restart": () => Promise.reject("refused"),
    });
    await loadUpdaterContext();
    await checkForUpdates("menu");
    expect(toasts.at(-1)).toEqual(["error", "Échec de la mise à jour."]);
    expect(console.error).toHaveBeenCalledWith("[updater] update check failed", "refused");
  });
});

describe("UpdateBanner", () => {
  it("opens the downloads page and dismisses", async () => {
    shell({ "plugin:opener|open_url": () => Promise.reject("ignored") });
    const onDismiss = vi.fn();
    render(<UpdateBanner version="0.3.10" downloadsUrl="https://example.test/downloads" onDismiss={onDismiss} />);
    expect(screen.getByRole("status").textContent).toContain("Mise à jour disponible (v0.3.10).");
    await userEvent.click(screen.getByRole("button", { name: "Télécharger" }));
    expect(bridge.calls).toEqual([["plugin:opener|open_url", { url: "https://example.test/downloads" }]]);
    await userEvent.click(screen.getByRole("button", { name: "Masquer le bandeau de mise à jour" }));
    await waitFor(() => expect(onDismiss).toHaveBeenCalledTimes(1));
  });
});
