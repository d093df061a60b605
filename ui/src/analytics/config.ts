// Settings compiled into the interface. The keys and addresses are build settings (VITE_*); without
// a key or an address the matching client stays off.
const env = import.meta.env as Record<string, string | boolean | undefined>;
const text = (name: string): string | undefined => {
  const value = env[name];
  return typeof value === "string" && value !== "" ? value : undefined;
};

export interface BuildInfo {
  mode: string;
  commit?: string;
  tag?: string;
}

export const buildInfo: BuildInfo = {
  mode: typeof env.MODE === "string" ? env.MODE : "production",
  commit: text("VITE_COMMIT_SHA"),
  tag: text("VITE_RELEASE_TAG") ?? "v0.3.2",
};

export interface AnalyticsSettings {
  apiKey?: string;
  host: string;
  environment?: string;
  release?: string;
  telemetrySwitch: string;
  build: BuildInfo;
}

export interface CrashReportSettings {
  dsnProd?: string;
  dsnDev?: string;
  environment?: string;
  release?: string;
  telemetrySwitch: string;
  build: BuildInfo;
}

export const analyticsSettings: AnalyticsSettings = {
  apiKey: text("VITE_POSTHOG_KEY"),
  host: text("VITE_POSTHOG_HOST") ?? "https://eu.i.posthog.com",
  environment: text("VITE_POSTHOG_ENV") ?? "production",
  release: text("VITE_POSTHOG_RELEASE"),
  telemetrySwitch: text("VITE_POSTHOG_TELEMETRY_ENABLED") ?? "true",
  build: buildInfo,
};

export const crashReportSettings: CrashReportSettings = {
  dsnProd: text("VITE_SENTRY_DSN_PROD"),
  dsnDev: text("VITE_SENTRY_DSN_DEV"),
  environment: text("VITE_SENTRY_ENV") ?? "production",
  release: text("VITE_SENTRY_RELEASE"),
  telemetrySwitch: text("VITE_SENTRY_TELEMETRY_ENABLED") ?? "true",
  build: buildInfo,
};

export interface CrashReportConfig {
  enabled: boolean;
  dsn?: string;
  environment: string;
  release: string;
  debug: boolean;
  maxBreadcrumbs: number;
  tracesSampleRate: number;
}

export function crashReportConfig(settings: CrashReportSettings, online: boolean): CrashReportConfig {
  const production = settings.build.mode === "production";
  const environment = settings.environment ?? (production ? "production" : "development");
  return {
    enabled: settings.telemetrySwitch === "true" && online,
    dsn: production ? settings.dsnProd : settings.dsnDev,
    environment,
    release: settings.release ?? settings.build.tag ?? settings.build.commit ?? "unknown",
    debug: !production,
    maxBreadcrumbs: production ? 10 : 100,
    tracesSampleRate: production ? 0 : 1,
  };
}

export interface AnalyticsConfig {
  enabled: boolean;
  apiKey?: string;
  host: string;
  environment: string;
  release: string;
}

export function analyticsConfig(settings: AnalyticsSettings, crash: CrashReportSettings = crashReportSettings): AnalyticsConfig {
  return {
    enabled: settings.telemetrySwitch === "true",
    apiKey: settings.apiKey,
    host: settings.host,
    environment: settings.environment ?? crashReportConfig(crash, true).environment,
    release: settings.release ?? settings.build.tag ?? settings.build.commit ?? "unknown",
  };
}
