import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge, removeBridge, type MockBridge } from "../test/bridge";
import type { AnalyticsSettings } from "./config";
import { CONSENT_STORAGE_KEY, useConsentStore } from "./consent";
import { ConsentGate } from "./ConsentGate";
import { installationId, INSTALLATION_ID_KEY } from "./installationId";
import { osName } from "./os";
import { PrivacySettings } from "./PrivacySettings";
import { analyticsActive, captureEvent, configureAnalytics, showSurvey, startAnalytics, stopAnalytics, type AnalyticsClient } from "./productAnalytics";
import { isSensitiveKey, scrub } from "./scrub";
import { initTelemetry } from "./telemetry";

// The analytics service's client is the edge of the system here: a recording stand-in takes its place.
function recordingClient() {
  const calls: Array<[string, ...unknown[]]> = [];
  const client = {
    init: (key: string, options: { loaded?: (client: { register: (props: unknown) => void }) => void }) => {
      calls.push(["init", key, options]);
      options.loaded?.({ register: (props: unknown) => calls.push(["register", props]) });
    },
    identify: (...args: unknown[]) => calls.push(["identify", ...args]),
    register: (...args: unknown[]) => calls.push(["register", ...args]),
    reset: () => calls.push(["reset"]),
    capture: (...args: unknown[]) => calls.push(["capture", ...args]),
    getFeatureFlag: () => undefined,
    getActiveMatchingSurveys: (cb: (s: unknown[]) => void) => cb([{ name: "no id" }, { id: "s1", name: "x" }]),
    displaySurvey: (id: string) => calls.push(["displaySurvey", id]),
  };
  return { calls, client: client as unknown as AnalyticsClient };
}

const settings: AnalyticsSettings = {
  apiKey: "phc_test",
  host: "https://eu.i.posthog.com",
  environment: "production",
  telemetrySwitch: "true",
  build: { mode: "production", tag: "v0.3.2" },
};

let bridge: MockBridge;
let recorder: ReturnType<typeof recordingClient>;

beforeEach(() => {
  localStorage.clear();
  useConsentStore.getState().refresh();
  stopAnalytics();
  recorder = recordingClient();
  configureAnalytics({ settings, client: recorder.client });
  bridge = installBridge({ "plugin:app|version": () => "0.3.2" });
});
afterEach(() => {
  stopAnalytics();
  removeBridge();
  vi.restoreAllMocks();
});

describe("scrubbing", () => {
  it.each([
    ["patientName", true],
    ["Patient-ID", true],
    ["session_note", true],
    ["NOTES", true],
    ["notebook", false],
    ["billingAddress", true],
    ["transcriptText", true],
    ["screen", false],
  ])("%s sensitive: %s", (key, sensitive) => {
    expect(isSensitiveKey(key)).toBe(sensitive);
  });

  it("replaces sensitive entries at any depth and a nested object as a whole", () => {
    const input = { a: [{ patientName: "X", ok: 1 }], billing: { amount: 3 }, deep: { inner: { note: "n" } }, n: null };
    expect(scrub(input)).toEqual({ a: [{ patientName: "[Filtered]", ok: 1 }], billing: "[Filtered]", deep: { inner: { note: "[Filtered]" } }, n: null });
    expect(input.a[0].patientName).toBe("X");
  });

  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64)", "linux"],
    ["Mozilla/5.0 (Windows NT 10.0)", "windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X)", "macos"],
    ["Something", "unknown"],
  ])("names the system of %s", (ua, name) => {
    expect(osName(ua)).toBe(name);
  });
});

describe("installation id", () => {
  it("is made once and kept", () => {
    const id = installationId(() => 36 ** 3, () => 0.5);
    expect(id).toBe("1000-i");
    expect(installationId()).toBe(id);
    expect(localStorage.getItem(INSTALLATION_ID_KEY)).toBe(id);
  });
});

describe("product analytics", () => {
  it.each([
    ["without consent", "undecided", true, settings],
    ["when denied", "denied", true, settings],
    ["offline", "granted", false, settings],
    ["without a key", "granted", true, { ...settings, apiKey: undefined }],
    ["with the switch off", "granted", true, { ...settings, telemetrySwitch: "1" }],
  ] as const)("does not start %s", async (_label, consent, online, s) => {
    if (consent !== "undecided") useConsentStore.getState().setConsent(consent);
    configureAnalytics({ settings: s });
    expect(await startAnalytics(online)).toBe("not started");
    captureEvent("app_opened", { area: "home" });
    expect(recorder.calls).toEqual([]);
  });

  it("starts with consent, identifies the installation and sends scrubbed events", async () => {
    useConsentStore.getState().setConsent("granted");
    expect(await startAnalytics(true)).toBe("started");
    const [init, register, identify] = recorder.calls;
    expect(init[1]).toBe("phc_test");
    expect(init[2]).toMatchObject({
      autocapture: false,
      capture_pageview: false,
      disable_session_recording: true,
      disable_external_dependency_loading: true,
      person_profiles: "identified_only",
      persistence: "localStorage+cookie",
      defaults: "2025-11-30",
    });
    const identity = `tolvarek-desktop:${localStorage.getItem(INSTALLATION_ID_KEY)}:production`;
    expect((init[2] as Record<string, unknown>).bootstrap).toEqual({ distinctID: identity, isIdentifiedID: true });
    expect((init[2] as Record<string, unknown>).property_denylist).toContain("session_note");
    expect(register).toEqual(["register", { release: "v0.3.2", environment: "production", source: "ui" }]);
    expect(identify).toEqual(["identify", identity, { app_name: "tolvarek-desktop", app_version: "0.3.2", environment: "production", os: "linux", source: "ui" }]);
    captureEvent("sessions_selection_scope_changed", { patientName: "Dupont", billing: { total: 3 }, selectedCount: 2 });
    expect(recorder.calls.at(-1)).toEqual(["capture", "sessions_selection_scope_changed", { patientName: "[Filtered]", billing: "[Filtered]", selectedCount: 2 }]);
    showSurvey();
    expect(recorder.calls.at(-1)).toEqual(["displaySurvey", "s1"]);
  });

  it("forgets the identity on refusal and drops later events", async () => {
    useConsentStore.getState().setConsent("granted");
    await startAnalytics(true);
    useConsentStore.getState().setConsent("denied");
    expect(await startAnalytics(true)).toBe("not started");
    expect(recorder.calls.at(-1)).toEqual(["reset"]);
    expect(analyticsActive()).toBe(false);
    captureEvent("app_opened");
    expect(recorder.calls.at(-1)).toEqual(["reset"]);
  });
});

describe("telemetry at load", () => {
  it("tells the backend a stored consent and starts analytics once online", async () => {
    localStorage.setItem(CONSENT_STORAGE_KEY, "granted");
    useConsentStore.getState().refresh();
    const online = vi.spyOn(navigator, "onLine", "get").mockReturnValue(false);
    const stop = await initTelemetry();
    expect(bridge.calls.filter(([c]) => c === "set_telemetry_consent")).toEqual([["set_telemetry_consent", { granted: true }]]);
    expect(analyticsActive()).toBe(false);
    online.mockReturnValue(true);
    window.dispatchEvent(new Event("online"));
    await waitFor(() => expect(analyticsActive()).toBe(true));
    await waitFor(() => expect(recorder.calls.at(-1)).toEqual(["displaySurvey", "s1"]));
    window.dispatchEvent(new Event("offline"));
    await waitFor(() => expect(analyticsActive()).toBe(false));
    stop();
  });

  it("sends nothing to the backend while undecided", async () => {
    const stop = await initTelemetry();
    expect(bridge.calls.filter(([c]) => c === "set_telemetry_consent")).toEqual([]);
    stop();
  });
});

describe("consent dialog and privacy tab", () => {
  it("a stored 'yes' counts as undecided: the dialog asks and Escape declines", async () => {
    localStorage.setItem(CONSENT_STORAGE_KEY, "yes");
    useConsentStore.getState().refresh();
    render(<ConsentGate />);
    expect(screen.getByRole("dialog").textContent).toContain("Améliorer Tolvarek");
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(localStorage.getItem(CONSENT_STORAGE_KEY)).toBe("denied"));
    await waitFor(() => expect(bridge.calls).toContainEqual(["set_telemetry_consent", { granted: false }]));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("accepting stores the consent and tells the backend", async () => {
    render(<ConsentGate />);
    await userEvent.click(screen.getByRole("button", { name: "Autoriser" }));
    expect(localStorage.getItem(CONSENT_STORAGE_KEY)).toBe("granted");
    await waitFor(() => expect(bridge.calls).toContainEqual(["set_telemetry_consent", { granted: true }]));
  });

  it("the privacy tab shows deny and 'non défini' while undecided, then follows a choice", async () => {
    localStorage.setItem(CONSENT_STORAGE_KEY, "yes");
    useConsentStore.getState().refresh();
    render(<PrivacySettings />);
    expect(screen.getByRole("radio", { name: "Refuser" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByText("Statut actuel : non défini")).toBeTruthy();
    await userEvent.click(screen.getByRole("radio", { name: "Autoriser" }));
    expect(screen.getByText("Statut actuel : autorisé")).toBeTruthy();
    expect(localStorage.getItem(CONSENT_STORAGE_KEY)).toBe("granted");
    await waitFor(() => expect(analyticsActive()).toBe(true));
    await act(async () => {
      await userEvent.click(screen.getByRole("radio", { name: "Refuser" }));
    });
    expect(screen.getByText("Statut actuel : refusé")).toBeTruthy();
    expect(analyticsActive()).toBe(false);
  });
});
