import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Outlet, useNavigate } from "@tanstack/react-router";
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ConsentGate } from "../analytics/ConsentGate";
import { useConsentStore } from "../analytics/consent";
import { reportException } from "../analytics/crashReports";
import { captureEvent, featureFlag, featureFlagVariant } from "../analytics/productAnalytics";
import { ErrorBoundary } from "./ErrorBoundary";
import { toast } from "../components/toast";
import { isDesktopShell, rejectionText } from "../ipc/bridge";
import { calendarApi, invoicesApi, onboardingApi, recoveryApi, updaterApi } from "../ipc/groups";
import { invoke } from "../ipc/commands";
import type { InvoiceCleanupResult } from "../ipc/records";
import { queryKeys } from "../ipc/queryKeys";
import { getAppVersion, listen, UNKNOWN_VERSION } from "../ipc/shell";
import { checkForUpdates } from "../updater/check";
import { useUpdaterStore } from "../updater/store";
import { UpdateBannerSlot } from "../updater/UpdateBanner";
import { SignInGate } from "../screens/account/SignInGate";
import { useEmailQueueStore } from "../shared/email/queueStore";
import { LockScreen } from "../screens/lock/LockScreen";
import { GLOBAL_TOUR, startTour } from "../shared/tours";
import { ChangePasswordDialog } from "../screens/security/ChangePasswordDialog";
import { AboutDialog } from "../screens/support/AboutDialog";
import { BUILD_ID } from "../screens/support/constants";
import { SupportDialog } from "../screens/support/SupportDialog";
import { useDatabaseStore } from "../stores/databaseStore";
import { useLayoutStore } from "../stores/layoutStore";
import { clearRecordsOnLock } from "../stores/lockReset";
import { useNavigationStore } from "../stores/navigationStore";
import { DATABASE_UNLOCKED_EVENT, GO_TO_SECURITY_EVENT, raiseWindowEvent, subscribeLayoutEvents } from "../ipc/events";
import { Sidebar } from "./Sidebar";
import { TopBar } from "./TopBar";
import "./layout.css";

// The e-mail queue panel loads once a job is first added.
const EmailQueuePanel = lazy(() => import("../screens/email/EmailQueuePanel").then((m) => ({ default: m.EmailQueuePanel })));

// The first-run wizard is shown once per practice: it loads as a chunk of its own.
const OnboardingWizard = lazy(() => import("../screens/onboarding/OnboardingWizard").then((m) => ({ default: m.OnboardingWizard })));

type StartupStatus = { state: "loading" } | { state: "ready"; version: string } | { state: "error"; message: string } | { state: "no_bridge" };

// What the clean-up removed, kind by kind, as the toast says it: "3 fichiers de modèle temporaires
// supprimés". An older backend's bare count reads as copies of invoices.
export function cleanupTexts(answer: unknown, t: (key: string, options: { count: number }) => string): string[] {
  const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0);
  const parts: Array<[string, number]> =
    answer !== null && typeof answer === "object"
      ? [
          ["invoices.cleanup.template_files", count((answer as InvoiceCleanupResult).template_files)],
          ["invoices.cleanup.invoice_copies", count((answer as InvoiceCleanupResult).invoice_copies)],
          ["invoices.cleanup.unissued_files", count((answer as InvoiceCleanupResult).unissued_files)],
        ]
      : [["invoices.cleanup.invoice_copies", count(answer)]];
  return parts.filter(([, n]) => n > 0).map(([key, n]) => t(key, { count: n }));
}

function errorText(reason: unknown, unknown: string): string {
  const text = rejectionText(reason);
  const probe = text.trim().toLowerCase();
  return probe === "" || probe === "invalid" || probe === "[object object]" || text === "Unknown error" ? unknown : text;
}

// The backend's event when it closed the vault itself.
export const VAULT_LOCKED_EVENT = "vault://locked";

// Locks the vault from the user menu. Answers whether the frame was locked.
export async function lockApplication(): Promise<boolean> {
  if (isDesktopShell()) {
    try {
      await recoveryApi.lockDatabase();
    } catch (error) {
      console.error("[lock] lock_database failed", error);
      return false;
    }
  }
  useDatabaseStore.getState().setDatabaseUnlocked(false);
  useNavigationStore.getState().resetPatientNavigation();
  return true;
}

export function RootLayout() {
  const { t, i18n } = useTranslation();
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  const unlocked = useDatabaseStore((s) => s.isDatabaseUnlocked);
  const setUnlocked = useDatabaseStore((s) => s.setDatabaseUnlocked);
  const changePasswordOpen = useDatabaseStore((s) => s.isChangePasswordOpen);
  const setChangePasswordOpen = useDatabaseStore((s) => s.setChangePasswordOpen);
  const layout = useLayoutStore();
  const consent = useConsentStore((s) => s.consent);
  const queueShown = useEmailQueueStore((s) => s.isVisible);
  const version = useUpdaterStore((s) => s.currentVersion);
  const autoUpdate = useUpdaterStore((s) => s.autoUpdate);
  const [status, setStatus] = useState<StartupStatus>(() => (isDesktopShell() ? { state: "loading" } : { state: "no_bridge" }));
  const exporting = useRef(false);
  const wizardForRelaunch = useRef(false);

  // 1 and 2: the version, then the auto-update flag.
  useEffect(() => {
    let live = true;
    void (async () => {
      let currentVersion = UNKNOWN_VERSION;
      if (isDesktopShell()) {
        try {
          currentVersion = (await getAppVersion()) || UNKNOWN_VERSION;
          if (live) setStatus({ state: "ready", version: currentVersion });
        } catch (reason) {
          if (live) setStatus({ state: "error", message: rejectionText(reason) });
        }
      }
      let flag = false;
      if (isDesktopShell()) {
        try {
          flag = (await updaterApi.isAutoUpdateEnabled()) !== false;
        } catch {
          flag = true;
        }
      }
      if (live) useUpdaterStore.setState({ currentVersion, autoUpdate: flag });
    })();
    return () => {
      live = false;
    };
  }, []);

  // 3: the opening event, again when a flag changes.
  const onboardingVariant = featureFlagVariant("exp.onboarding-flow");
  const newLayout = featureFlag("ui.new-layout") === true;
  useEffect(() => {
    captureEvent("app_opened", { area: "home", "exp.onboarding-flow": onboardingVariant, "ui.new-layout": newLayout });
  }, [onboardingVariant, newLayout, consent]);

  // 5: the start-up check runs once per page, once the flag is known.
  useEffect(() => {
    if (autoUpdate !== null) void checkForUpdates("startup");
  }, [autoUpdate, version]);

  // 6: orphan invoices, at each unlock and at a change of language while unlocked.
  useEffect(() => {
    if (!unlocked) return;
    invoicesApi.cleanupOrphanInvoices().then(
      (answer) => {
        for (const text of cleanupTexts(answer, t)) toast.success(text);
      },
      () => {},
    );
  }, [unlocked, i18n.language, t]);

  // The backend closed the vault (a restore ended, whatever its outcome): the unlock form at once,
  // and the effect below drops every record the page read from the old vault.
  useEffect(() => {
    let unlisten: (() => Promise<void> | void) | undefined;
    let live = true;
    void listen<{ restored?: boolean; message?: string }>(VAULT_LOCKED_EVENT, (event) => {
      const payload = event.payload ?? {};
      useDatabaseStore.getState().lockedByBackend({ restored: payload.restored === true, message: payload.message ?? "" });
      useNavigationStore.getState().resetPatientNavigation();
    }).then((u) => {
      if (live) unlisten = u;
      else void u();
    });
    return () => {
      live = false;
      void unlisten?.();
    };
  }, []);

  // Nothing read from the vault outlives a lock: the routed screens are unmounted by now.
  const wasUnlocked = useRef(false);
  useEffect(() => {
    if (wasUnlocked.current && !unlocked) clearRecordsOnLock(queryClient);
    wasUnlocked.current = unlocked;
  }, [unlocked, queryClient]);

  const exportDiagnostics = useCallback(async () => {
    if (exporting.current) return;
    exporting.current = true;
    toast.plain(t("help.diagnostics.exporting"));
    try {
      const result = await invoke("export_diagnostics_bundle");
      toast.success(t("help.diagnostics.success", { path: result?.bundle_dir ?? "" }));
      captureEvent("diagnostics_exported", { source: "menu", success: true });
    } catch (error) {
      console.error("[diagnostics] export failed", error);
      reportException(error, { tags: { area: "support", command: "export_diagnostics_bundle" } });
      toast.error(t("help.diagnostics.error", { error: errorText(error, t("common.error_unknown")) }));
      captureEvent("diagnostics_exported", { source: "menu", success: false });
    } finally {
      exporting.current = false;
    }
  }, [t]);

  // 7: the backend's events.
  useEffect(() => {
    if (!isDesktopShell()) return;
    return subscribeLayoutEvents({
      "indexing://status": (e) => {
        const payload = (e.payload ?? {}) as { status?: string; message?: string };
        if (payload.status === "ready") raiseWindowEvent(DATABASE_UNLOCKED_EVENT);
        else if (payload.status === "loading_model") toast.plain(t("indexing.loading_model"));
        else if (payload.status === "error") toast.error(t("indexing.error", { message: payload.message ?? "" }));
      },
      "menu://preferences": () => void navigate({ to: "/settings" }),
      "menu://about": () => useLayoutStore.getState().setAboutOpen(true),
      "menu://check-updates": () => void checkForUpdates("menu"),
      "menu://contact-support": () => useLayoutStore.getState().setSupportOpen(true),
      // Developer menu only: asks the calendar worker for a pull now.
      "menu://dev-sync-calendar": () => void calendarApi.triggerSync().catch(() => {}),
      "menu://export-diagnostics": () => void exportDiagnostics(),
    });
  }, [navigate, t, exportDiagnostics]);

  const onboarding = useQuery({
    queryKey: queryKeys.onboarding.status,
    queryFn: () => onboardingApi.getStatus(),
    enabled: unlocked,
  });
  const recovery = useQuery({
    queryKey: queryKeys.security.recoveryStatus,
    queryFn: () => recoveryApi.getRecoveryStatus(),
    enabled: unlocked,
  });
  const firstUse = onboarding.isSuccess && onboarding.data === false;
  const showWizard = unlocked && (firstUse || layout.onboardingRelaunch);
  if (showWizard && !firstUse) wizardForRelaunch.current = true;
  if (!showWizard) wizardForRelaunch.current = false;
  const showReminder = unlocked && recovery.isSuccess && recovery.data?.has_recovery_code === false;

  const onUnlocked = () => {
    setUnlocked(true);
    raiseWindowEvent(DATABASE_UNLOCKED_EVENT);
  };
  const onWizardComplete = () => {
    const relaunched = wizardForRelaunch.current;
    queryClient.setQueryData(queryKeys.onboarding.status, true);
    layout.setOnboardingRelaunch(false);
    if (!relaunched) {
      layout.setGlobalTourRunning(true);
      window.setTimeout(() => startTour("global", GLOBAL_TOUR, () => useLayoutStore.getState().setGlobalTourRunning(false)), 0);
    }
  };
  const openAbout = () => layout.setAboutOpen(true);

  let statusLine: string;
  switch (status.state) {
    case "loading":
      statusLine = t("status.loading");
      break;
    case "ready":
      statusLine = t("status.ready", { version: status.version });
      break;
    case "error":
      statusLine = t("status.error", { message: status.message });
      break;
    default:
      statusLine = t("status.no_bridge");
  }

  return (
    <>
      <AboutDialog
        open={layout.aboutOpen}
        onClose={() => layout.setAboutOpen(false)}
        version={version}
        buildId={BUILD_ID}
        onContact={() => {
          layout.setAboutOpen(false);
          layout.setSupportOpen(true);
        }}
      />
      <SupportDialog open={layout.supportOpen} onClose={() => layout.setSupportOpen(false)} />
      <SignInGate onAbout={openAbout} onCheckUpdates={() => void checkForUpdates("menu")}>
      <div className="tv-app" data-locked={!unlocked}>
        <LockScreen open={!unlocked} onUnlocked={onUnlocked} onAbout={openAbout} onCheckUpdates={() => void checkForUpdates("menu")} />
        <ConsentGate ask={unlocked} />
        {showWizard && (
          <Suspense fallback={null}>
            <OnboardingWizard onComplete={onWizardComplete} />
          </Suspense>
        )}
        <div className="tv-frame" data-locked={!unlocked} aria-hidden={!unlocked || undefined} data-testid="frame">
          {layout.mobileNavOpen && (
            <button type="button" className="tv-backdrop" aria-label={t("layout.nav.close")} onClick={() => layout.setMobileNavOpen(false)} />
          )}
          <Sidebar
            version={version}
            onLock={() => void lockApplication()}
            status={
              // Once the start-up is done the line only repeats the version of the footer: it stays for
              // assistive technology but is no longer drawn.
              <p
                id="status"
                role="status"
                className={layout.sidebarCollapsed || status.state === "ready" ? "tv-visually-hidden" : "tv-sidebar__status"}
                data-state={status.state}
              >
                {statusLine}
              </p>
            }
          />
          <div className="tv-main">
            <UpdateBannerSlot />
            <div className="tv-main__top">
              {unlocked && <TopBar />}
              {showReminder && (
                <div className="tv-reminder" role="alert">
                  <span>{t("security.recovery.banner.warning")}</span>
                  <button
                    type="button"
                    className="tv-button tv-button--outline tv-button--size-sm"
                    onClick={() => {
                      void navigate({ to: "/settings", search: { tab: "security" } }).then(() => raiseWindowEvent(GO_TO_SECURITY_EVENT));
                    }}
                  >
                    {t("security.recovery.banner.cta")}
                  </button>
                </div>
              )}
            </div>
            <main className="tv-content" data-reminder={showReminder || undefined}>
              {unlocked ? (
                <ErrorBoundary>
                  <Outlet />
                </ErrorBoundary>
              ) : null}
            </main>
          </div>
        </div>
        {unlocked && <ChangePasswordDialog open={changePasswordOpen} onClose={() => setChangePasswordOpen(false)} />}
        {/* The one e-mail queue panel of the page, whatever screen started the job. */}
        {unlocked && queueShown && (
          <Suspense fallback={null}>
            <EmailQueuePanel />
          </Suspense>
        )}
      </div>
      </SignInGate>
    </>
  );
}
