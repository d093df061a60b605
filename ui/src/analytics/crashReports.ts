import type { Breadcrumb, BrowserOptions, ErrorEvent, EventHint } from "@sentry/browser";
import { CommandError } from "../ipc/errors";
import { readAppVersion } from "../ipc/shell";
import { crashReportConfig, crashReportSettings, type CrashReportSettings } from "./config";
import { currentConsent } from "./consent";
import { osName } from "./os";
import { FILTERED, mentionsSensitiveData, scrub } from "./scrub";

// The interface's crash reports. They leave only with the practitioner's consent, like the
// backend's, and carry error kinds and codes: messages are free texts that may quote a patient.
type Sentry = typeof import("./sentryClient");

interface State {
  started: boolean;
  active: boolean;
  sentry?: Sentry;
  settings: CrashReportSettings;
  transport?: BrowserOptions["transport"];
}

const state: State = { started: false, active: false, settings: crashReportSettings };

export function configureCrashReporting(options: { settings?: CrashReportSettings; transport?: BrowserOptions["transport"] }) {
  if (options.settings) state.settings = options.settings;
  if ("transport" in options) state.transport = options.transport;
}

export const crashReportingActive = () => state.active;

const CODE = /^[A-Za-z0-9_.:-]{1,64}$/;

// What may stand in a report for an error: its backend kind, or a code the program gave it.
export function errorCode(error: unknown): string | undefined {
  if (error instanceof CommandError) return error.kind ?? "CommandError";
  if (error !== null && typeof error === "object") {
    const code = (error as { code?: unknown }).code;
    if (typeof code === "string" && CODE.test(code)) return code;
    if (typeof code === "number" && Number.isFinite(code)) return String(code);
  }
  return undefined;
}

export function filterBreadcrumb(breadcrumb: Breadcrumb): Breadcrumb | null {
  if (mentionsSensitiveData(breadcrumb.message) || mentionsSensitiveData(breadcrumb.category)) return null;
  const kept: Breadcrumb = { ...breadcrumb };
  delete kept.data;
  delete kept.message;
  return kept;
}

export function filterCrashEvent(event: ErrorEvent, hint?: EventHint): ErrorEvent | null {
  const out = scrub(event) as ErrorEvent;
  delete out.user;
  delete out.request;
  const code = errorCode(hint?.originalException);
  if (out.exception?.values) {
    out.exception.values = out.exception.values.map((value) => ({ ...value, value: code ?? FILTERED }));
  }
  if (typeof out.message === "string" && !CODE.test(out.message)) out.message = FILTERED;
  if (out.logentry) out.logentry = { message: CODE.test(out.logentry.message ?? "") ? out.logentry.message : FILTERED };
  if (out.breadcrumbs) {
    out.breadcrumbs = out.breadcrumbs.map(filterBreadcrumb).filter((b): b is Breadcrumb => b !== null);
  }
  if (code) out.tags = { ...out.tags, error_code: code };
  return out;
}

function close(): void {
  if (state.started && state.active) {
    state.active = false;
    // No wait for pending sends: a refusal or going offline takes effect at once.
    void state.sentry?.close(1);
  }
}

export async function startCrashReporting(online: boolean): Promise<boolean> {
  const config = crashReportConfig(state.settings, online);
  if (!config.enabled || !config.dsn || currentConsent() !== "granted") {
    close();
    return false;
  }
  if (state.started && state.active) return true;
  try {
    return await initialise(config);
  } catch (error) {
    console.warn("[telemetry] crash reporting could not start", error);
    return false;
  }
}

async function initialise(config: ReturnType<typeof crashReportConfig>): Promise<boolean> {
  const sentry = state.sentry ?? (await import("./sentryClient"));
  state.sentry = sentry;
  // The consent may have changed while the client loaded.
  if (currentConsent() !== "granted") return false;
  sentry.init({
    dsn: config.dsn,
    environment: config.environment,
    release: config.release,
    debug: config.debug,
    maxBreadcrumbs: config.maxBreadcrumbs,
    tracesSampleRate: config.tracesSampleRate,
    dataCollection: { userInfo: false, cookies: false, httpHeaders: false, httpBodies: [], urlQueryParams: false },
    beforeSend: filterCrashEvent,
    beforeBreadcrumb: filterBreadcrumb,
    ...(state.transport ? { transport: state.transport } : {}),
  });
  state.started = true;
  state.active = true;
  sentry.setTags({ os: osName(), environment: config.environment, source: "ui" });
  sentry.setTag("app_version", await readAppVersion());
  return true;
}

export function stopCrashReporting(): void {
  close();
}

export interface ReportContext {
  tags?: Record<string, string>;
  extra?: Record<string, unknown>;
}

export function reportException(error: unknown, context: ReportContext = {}): void {
  if (!state.active || !state.sentry || currentConsent() !== "granted") return;
  try {
    state.sentry.captureException(error, { tags: context.tags, extra: context.extra });
  } catch {
    // Reporting never raises into the screens.
  }
}

// Messages are codes chosen by the program ("updater.check_failed"), never free text.
export function reportMessage(code: string, context: ReportContext = {}): void {
  if (!state.active || !state.sentry || currentConsent() !== "granted") return;
  try {
    state.sentry.captureMessage(CODE.test(code) ? code : FILTERED, { tags: context.tags, extra: context.extra });
  } catch {
    // As above.
  }
}
