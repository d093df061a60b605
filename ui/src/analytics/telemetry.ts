import { invoke } from "../ipc/commands";
import { currentConsent, useConsentStore, type Consent } from "./consent";
import { startCrashReporting, stopCrashReporting } from "./crashReports";
import { captureEvent, showSurvey, startAnalytics, stopAnalytics } from "./productAnalytics";

const online = () => (typeof navigator === "undefined" ? true : navigator.onLine !== false);

async function propagateConsent(consent: Consent, failureText: string): Promise<void> {
  if (consent === "undecided") return;
  try {
    await invoke("set_telemetry_consent", { granted: consent === "granted" }, { raw: true });
  } catch (error) {
    console.error(failureText, error);
  }
}

// At load, before the interface is drawn. Answers a function that removes the listeners.
export async function initTelemetry(): Promise<() => void> {
  await startCrashReporting(online());
  const consent = currentConsent();
  if (consent !== "undecided") {
    await propagateConsent(consent, "Failed to propagate telemetry consent to core");
    captureEvent("telemetry_consent_changed", { consent, source: "startup" });
  }
  if (consent === "granted" && (await startAnalytics(online())) === "started") showSurvey();

  const onOnline = async () => {
    await startCrashReporting(true);
    if (currentConsent() === "granted" && (await startAnalytics(true)) === "started") showSurvey();
  };
  const onOffline = async () => {
    await startCrashReporting(false);
    if (currentConsent() === "granted") await startAnalytics(false);
  };
  window.addEventListener("online", onOnline);
  window.addEventListener("offline", onOffline);
  return () => {
    window.removeEventListener("online", onOnline);
    window.removeEventListener("offline", onOffline);
  };
}

// The layout's consent effect, at its mount and at every change of the consent. Crash reporting
// follows the consent too.
export async function applyConsent(consent: Consent): Promise<void> {
  if (consent === "granted") {
    await startCrashReporting(online());
    await startAnalytics(online());
  } else if (consent === "denied") {
    stopAnalytics();
    stopCrashReporting();
  }
  if (consent !== "undecided") {
    await propagateConsent(consent, "Failed to propagate telemetry consent to core:");
    captureEvent("telemetry_consent_changed", { consent, source: "dialog" });
  }
}

export function subscribeConsent(listener: (consent: Consent) => void): () => void {
  return useConsentStore.subscribe((state, previous) => {
    if (state.consent !== previous.consent) listener(state.consent);
  });
}
