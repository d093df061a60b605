import * as Sentry from "@sentry/browser";
import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import { CommandError } from "../ipc/errors";
import { installBridge, removeBridge } from "../test/bridge";
import type { CrashReportSettings } from "./config";
import { crashReportConfig } from "./config";
import { useConsentStore } from "./consent";
import { configureCrashReporting, crashReportingActive, reportException, reportMessage, startCrashReporting, stopCrashReporting } from "./crashReports";

// A real crash-report client whose transport hands every envelope to the test instead of the network.
const sent: string[] = [];
const transport = (options: Parameters<typeof Sentry.createTransport>[0]) =>
  Sentry.createTransport(options, async (request) => {
    sent.push(typeof request.body === "string" ? request.body : new TextDecoder().decode(request.body));
    return { statusCode: 200 };
  });

const settings: CrashReportSettings = {
  dsnProd: "https://0123456789abcdef0123456789abcdef@o1.ingest.sentry.io/1",
  environment: undefined,
  telemetrySwitch: "true",
  build: { mode: "production", tag: "v0.3.2" },
};

// The parts of a sent event that the checks read.
interface SentEvent {
  message?: string;
  exception: { values: Array<Record<string, unknown>> };
  tags: Record<string, unknown>;
  extra: Record<string, unknown>;
  user?: unknown;
  request?: unknown;
  breadcrumbs: Array<Record<string, unknown>>;
}

function events(): SentEvent[] {
  return sent.flatMap((body) => {
    const lines = body.split("\n").filter(Boolean).map((l) => JSON.parse(l));
    const out: SentEvent[] = [];
    for (let i = 1; i + 1 < lines.length; i += 2) if (lines[i].type === "event") out.push(lines[i + 1]);
    return out;
  });
}

beforeEach(() => {
  sent.length = 0;
  localStorage.clear();
  useConsentStore.getState().refresh();
  configureCrashReporting({ settings, transport });
  installBridge({ "plugin:app|version": () => "0.3.2" });
});
afterEach(() => {
  stopCrashReporting();
  removeBridge();
});
afterAll(() => Sentry.close(1));

describe("crash reports", () => {
  it.each(["undecided", "denied"] as const)("never leave while the consent is %s", async (consent) => {
    if (consent === "denied") useConsentStore.getState().setConsent("denied");
    expect(await startCrashReporting(true)).toBe(false);
    reportException(new Error("boom"));
    await Sentry.flush(500);
    expect(sent).toEqual([]);
    expect(crashReportingActive()).toBe(false);
  });

  it("stay off offline, with the switch off, or without an address", async () => {
    useConsentStore.getState().setConsent("granted");
    expect(await startCrashReporting(false)).toBe(false);
    configureCrashReporting({ settings: { ...settings, telemetrySwitch: "false" } });
    expect(await startCrashReporting(true)).toBe(false);
    configureCrashReporting({ settings: { ...settings, dsnProd: undefined } });
    expect(await startCrashReporting(true)).toBe(false);
  });

  it("carry kinds and codes, never message texts, sensitive extras, the user or the request", async () => {
    useConsentStore.getState().setConsent("granted");
    expect(await startCrashReporting(true)).toBe(true);
    Sentry.setUser({ id: "someone" });
    Sentry.addBreadcrumb({ category: "patient.open", message: "opened" });
    Sentry.addBreadcrumb({ category: "ui.click", message: "Dupont Marie", data: { target: "Dupont" } });
    reportException(new CommandError("Patient Dupont Marie introuvable", { NotFound: "Patient Dupont Marie" }), {
      extra: { session_note: "séance difficile", Patient_ID: 12, screen: "patients" },
    });
    reportException(new TypeError("Cannot read 'Dupont'"));
    reportMessage("Dupont Marie a été supprimée");
    await Sentry.flush(2000);
    const all = events();
    expect(all).toHaveLength(3);
    expect(sent.join("\n")).not.toContain("Dupont");
    expect(sent.join("\n")).not.toContain("séance difficile");

    const [commandFailure, typeFailure, message] = all;
    expect(commandFailure.exception.values[0]).toMatchObject({ type: "CommandError", value: "NotFound" });
    expect(commandFailure.tags).toMatchObject({ error_code: "NotFound", source: "ui", os: "linux", app_version: "0.3.2", environment: "production" });
    expect(commandFailure.extra).toEqual({ session_note: "[Filtered]", Patient_ID: "[Filtered]", screen: "patients" });
    expect(commandFailure.user).toBeUndefined();
    expect(commandFailure.request).toBeUndefined();
    expect(commandFailure.breadcrumbs.map((b: Record<string, unknown>) => [b.category, b.message, b.data])).toEqual([["ui.click", undefined, undefined]]);
    expect(typeFailure.exception.values[0]).toMatchObject({ type: "TypeError", value: "[Filtered]" });
    expect(message.message).toBe("[Filtered]");
  });

  it("stop at once when the consent is withdrawn, and start again when it returns", async () => {
    useConsentStore.getState().setConsent("granted");
    await startCrashReporting(true);
    useConsentStore.getState().setConsent("denied");
    reportException(new Error("after refusal"));
    stopCrashReporting();
    await Sentry.flush(500);
    expect(events()).toEqual([]);
    useConsentStore.getState().setConsent("granted");
    expect(await startCrashReporting(true)).toBe(true);
    reportMessage("ui.code");
    await Sentry.flush(2000);
    expect(events().map((e) => e.message)).toEqual(["ui.code"]);
  });
});

describe("crash-report configuration", () => {
  it("derives environment, release and limits from the mode", () => {
    expect(crashReportConfig(settings, true)).toMatchObject({ enabled: true, environment: "production", release: "v0.3.2", debug: false, maxBreadcrumbs: 10, tracesSampleRate: 0 });
    const dev = crashReportConfig({ ...settings, dsnDev: "d", build: { mode: "development", commit: "abc" } }, true);
    expect(dev).toMatchObject({ dsn: "d", environment: "development", release: "abc", debug: true, maxBreadcrumbs: 100, tracesSampleRate: 1 });
    expect(crashReportConfig({ ...settings, environment: "staging", release: "r1" }, false)).toMatchObject({ enabled: false, environment: "staging", release: "r1" });
  });
});
