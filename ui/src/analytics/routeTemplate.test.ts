import { createRequire } from "node:module";
import type { PostHog } from "posthog-js";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installBridge, removeBridge } from "../test/bridge";
import type { AnalyticsSettings } from "./config";
import { useConsentStore } from "./consent";
import { captureEvent, configureAnalytics, startAnalytics, stopAnalytics, type AnalyticsClient } from "./productAnalytics";
import { routeTemplate, templateEventLocations } from "./routeTemplate";

// The page's own client build, loaded by Node as it ships (its CommonJS twin) rather than through
// the test transform, which only adds warnings about the bundle's source maps.
const posthog = createRequire(import.meta.url)("posthog-js/dist/module.no-external.cjs").default as PostHog;

describe("route templates", () => {
  it.each([
    ["a patient page under hash routing", "tolvarek://localhost/#/patients/48213", "tolvarek://localhost/#/patients/$id"],
    ["a patient's notes with the session asked", "tolvarek://localhost/#/patients/48213/notes?sessionId=977", "tolvarek://localhost/#/patients/$id/notes"],
    ["the session list filtered on a patient and a name", "tolvarek://localhost/#/sessions?patientId=48213&search=Dupont", "tolvarek://localhost/#/sessions"],
    ["a session page", "http://localhost:1420/#/sessions/977", "http://localhost:1420/#/sessions/$id"],
    ["a UUID segment", "/imports/5f0c9a2e-8d1b-4c7e-9a3f-2b6d4e8c1a70/rows", "/imports/$id/rows"],
    ["a path without hash", "/patients/48213?tab=billing", "/patients/$id"],
    ["a screen without parameters", "tolvarek://localhost/#/settings", "tolvarek://localhost/#/settings"],
    ["the dashboard", "tolvarek://localhost/#/", "tolvarek://localhost/#/"],
    ["the bare page", "tolvarek://localhost/", "tolvarek://localhost/"],
  ])("keeps only the route of %s", (_label, url, template) => {
    expect(routeTemplate(url)).toBe(template);
  });

  it("rewrites every location an event carries and nothing else", () => {
    const event = {
      event: "patient_opened",
      properties: {
        $current_url: "tolvarek://localhost/#/patients/48213",
        $pathname: "/",
        $referrer: "tolvarek://localhost/#/patients/48213/notes?sessionId=977",
        $session_entry_url: "tolvarek://localhost/#/sessions/977",
        $initial_person_info: { r: "$direct", u: "tolvarek://localhost/#/patients/48213" },
        area: "patients",
        count: 3,
      },
      $set_once: { $initial_current_url: "tolvarek://localhost/#/patients/48213", $initial_pathname: "/" },
    };
    expect(templateEventLocations(event)).toEqual({
      event: "patient_opened",
      properties: {
        $current_url: "tolvarek://localhost/#/patients/$id",
        $pathname: "/",
        $referrer: "tolvarek://localhost/#/patients/$id/notes",
        $session_entry_url: "tolvarek://localhost/#/sessions/$id",
        $initial_person_info: { r: "$direct", u: "tolvarek://localhost/#/patients/$id" },
        area: "patients",
        count: 3,
      },
      $set_once: { $initial_current_url: "tolvarek://localhost/#/patients/$id", $initial_pathname: "/" },
    });
    expect(templateEventLocations(null)).toBeNull();
  });
});

const settings: AnalyticsSettings = {
  apiKey: "phc_test",
  host: "https://analytics.invalid",
  environment: "production",
  telemetrySwitch: "true",
  build: { mode: "production", tag: "v0.3.2" },
};

describe("the analytics client", () => {
  afterEach(() => {
    stopAnalytics();
    removeBridge();
    window.location.hash = "";
    localStorage.clear();
    vi.unstubAllGlobals();
  });

  it("sends the route template of the page it was captured on, never its ids", async () => {
    // The real client, with the network cut at fetch: what it would send is what it emits.
    vi.stubGlobal("fetch", vi.fn(async () => new Response("{}", { status: 200, headers: { "Content-Type": "application/json" } })));
    installBridge({ "plugin:app|version": () => "0.3.2" });
    configureAnalytics({ settings, client: posthog as unknown as AnalyticsClient });
    useConsentStore.getState().setConsent("granted");
    window.location.hash = "#/patients/48213/notes?sessionId=977";
    expect(await startAnalytics(true)).toBe("started");

    const sent: Array<{ event: string; properties: Record<string, unknown>; $set_once?: Record<string, unknown> }> = [];
    const off = posthog.on("eventCaptured", (event) => sent.push(event));
    captureEvent("notes_opened", { area: "patients" });
    off();

    const event = sent.find((e) => e.event === "notes_opened");
    expect(event?.properties.$current_url).toMatch(/#\/patients\/\$id\/notes$/);
    expect(event?.properties.area).toBe("patients");
    const text = JSON.stringify(sent);
    expect(text).not.toContain("48213");
    expect(text).not.toContain("sessionId");
  });
});
