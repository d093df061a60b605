import type { PostHog, PostHogConfig } from "posthog-js";
import { readAppVersion } from "../ipc/shell";
import { analyticsConfig, analyticsSettings, type AnalyticsSettings } from "./config";
import { currentConsent } from "./consent";
import { installationId } from "./installationId";
import { osName } from "./os";
import { templateEventLocations } from "./routeTemplate";
import { scrub, SENSITIVE_KEYS } from "./scrub";

// Product analytics: started only with the practitioner's consent, online, with a key. The client is
// bundled and never loads remote scripts (the page's policy refuses them anyway).
export const APP_NAME = "tolvarek-desktop";

export type AnalyticsClient = Pick<
  PostHog,
  "init" | "identify" | "register" | "reset" | "capture" | "getFeatureFlag" | "getActiveMatchingSurveys" | "displaySurvey"
>;

interface State {
  started: boolean;
  active: boolean;
  client?: AnalyticsClient;
  settings: AnalyticsSettings;
}

const state: State = { started: false, active: false, settings: analyticsSettings };

export function configureAnalytics(options: { settings?: AnalyticsSettings; client?: AnalyticsClient }) {
  if (options.settings) state.settings = options.settings;
  if (options.client) state.client = options.client;
}

export const analyticsActive = () => state.active;

async function loadClient(): Promise<AnalyticsClient> {
  if (!state.client) {
    const module = await import("posthog-js/dist/module.no-external");
    await import("posthog-js/dist/surveys");
    state.client = module.default as unknown as AnalyticsClient;
  }
  return state.client;
}

function reset(): void {
  if (state.started && state.active) {
    state.client?.reset();
    state.active = false;
  }
}

export type StartOutcome = "started" | "not started";

export async function startAnalytics(online: boolean): Promise<StartOutcome> {
  try {
    return await start(online);
  } catch (error) {
    console.warn("[telemetry] analytics could not start", error);
    return "not started";
  }
}

async function start(online: boolean): Promise<StartOutcome> {
  const config = analyticsConfig(state.settings);
  if (currentConsent() !== "granted" || !config.enabled || !online || !config.apiKey) {
    reset();
    return "not started";
  }
  const version = await readAppVersion();
  const identity = `${APP_NAME}:${installationId()}:${config.environment}`;
  if (!state.started || !state.active) {
    const client = await loadClient();
    if (currentConsent() !== "granted") return "not started";
    const options: Partial<PostHogConfig> = {
      api_host: config.host,
      defaults: "2025-11-30",
      autocapture: false,
      capture_pageview: false,
      capture_pageleave: false,
      disable_session_recording: true,
      disable_external_dependency_loading: true,
      person_profiles: "identified_only",
      persistence: "localStorage+cookie",
      property_denylist: [...SENSITIVE_KEYS],
      bootstrap: { distinctID: identity, isIdentifiedID: true },
      // Locations hold route ids (/patients/123): only the route template leaves.
      before_send: (event) => templateEventLocations(event),
      loaded: (loaded) => loaded.register({ release: config.release, environment: config.environment, source: "ui" }),
    };
    client.init(config.apiKey, options);
    client.identify(identity, { app_name: APP_NAME, app_version: version, environment: config.environment, os: osName(), source: "ui" });
    state.started = true;
    state.active = true;
  }
  return "started";
}

export function stopAnalytics(): void {
  reset();
}

export function captureEvent(name: string, properties: Record<string, unknown> = {}): void {
  if (!state.active || !state.client || currentConsent() !== "granted") return;
  try {
    state.client.capture(name, scrub(properties));
  } catch {
    // Analytics never raises into the screens.
  }
}

export function featureFlag(name: string): string | boolean | undefined {
  if (!state.active || !state.client) return undefined;
  try {
    return state.client.getFeatureFlag(name);
  } catch {
    return undefined;
  }
}

export function featureFlagVariant(name: string, fallback = "control"): string {
  const value = featureFlag(name);
  return typeof value === "string" ? value : fallback;
}

export function showSurvey(): void {
  if (!state.active || !state.client) return;
  const client = state.client;
  try {
    client.getActiveMatchingSurveys((surveys) => {
      const first = scrub(surveys).find((survey) => !!survey.id);
      if (first && currentConsent() === "granted" && state.active) client.displaySurvey(first.id);
    });
  } catch {
    // As above.
  }
}
