import { useNavigate, useSearch } from "@tanstack/react-router";
import { lazy, Suspense, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { PrivacySettings } from "../analytics/PrivacySettings";
import { LanguageSettings } from "../components/LanguageSettings";
import { SETTINGS_TABS, type SettingsTab } from "../shared/search";
import { SecuritySettings } from "../screens/security/SecuritySettings";
import { GO_TO_SECURITY_EVENT } from "../ipc/events";
import { PageHeader } from "../components/pageBlocks";
import { Tabs } from "../components/Tabs";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { hasUnsavedChanges } from "../components/unsavedChanges";

// Every tab but the first three loads as a chunk of its own: most visits of the settings open
// one tab only.
// The billing tab ends with the tariffs' payment methods card, which the frame hands it.
const BillingSettingsTab = lazy(() =>
  Promise.all([import("../screens/invoices/settings/BillingSettingsTab"), import("../screens/tariffs/PaymentMethodsSettings")]).then(([billing, methods]) => ({
    default: () => <billing.BillingSettingsTab paymentMethods={<methods.PaymentMethodsSettings />} />,
  })),
);
const TariffsSettingsTab = lazy(() => import("../screens/tariffs/TariffsSettingsTab").then((m) => ({ default: m.TariffsSettingsTab })));
const BackupSettingsTab = lazy(() => import("../screens/backup/BackupSettingsTab").then((m) => ({ default: m.BackupSettingsTab })));
const SmtpSettingsTab = lazy(() => import("../screens/email/SmtpSettingsTab").then((m) => ({ default: m.SmtpSettingsTab })));
const EmailTemplatesTab = lazy(() => import("../screens/email/EmailTemplatesTab").then((m) => ({ default: m.EmailTemplatesTab })));
const AgendaDisplayCard = lazy(() => import("../screens/agenda/AgendaDisplayCard").then((m) => ({ default: m.AgendaDisplayCard })));
const CalendarExportCard = lazy(() =>
  import("../screens/calendar_export/CalendarExportCard").then((m) => ({ default: m.CalendarExportCard })),
);

function TabContent({ tab }: { tab: SettingsTab }) {
  if (tab === "general")
    return (
      <>
        <LanguageSettings />
        <Suspense fallback={null}>
          <AgendaDisplayCard />
          <CalendarExportCard />
        </Suspense>
      </>
    );
  if (tab === "security") return <SecuritySettings />;
  if (tab === "privacy") return <PrivacySettings />;
  if (tab === "tariffs")
    return (
      <Suspense fallback={null}>
        <TariffsSettingsTab />
      </Suspense>
    );
  if (tab === "billing")
    return (
      <Suspense fallback={null}>
        <BillingSettingsTab />
      </Suspense>
    );
  if (tab === "backup")
    return (
      <Suspense fallback={null}>
        <BackupSettingsTab />
      </Suspense>
    );
  if (tab === "smtp")
    return (
      <Suspense fallback={null}>
        <SmtpSettingsTab />
      </Suspense>
    );
  if (tab === "email_templates")
    return (
      <Suspense fallback={null}>
        <EmailTemplatesTab />
      </Suspense>
    );
  // The other tabs come with their own screens.
  return null;
}

export function SettingsFrame() {
  const { t } = useTranslation();
  const { tab: asked } = useSearch({ from: "/settings" });
  const requested = (SETTINGS_TABS as readonly unknown[]).includes(asked) ? asked : undefined;
  const navigate = useNavigate();
  const [tab, setTab] = useState<SettingsTab>(requested ?? "general");
  const [leavingFor, setLeavingFor] = useState<SettingsTab | null>(null);

  useEffect(() => {
    if (requested) setTab(requested);
  }, [requested]);
  useEffect(() => {
    const go = () => setTab("security");
    window.addEventListener(GO_TO_SECURITY_EVENT, go);
    return () => window.removeEventListener(GO_TO_SECURITY_EVENT, go);
  }, []);

  const go = (next: SettingsTab) => {
    setTab(next);
    void navigate({ to: "/settings", search: { tab: next }, replace: true });
  };
  // A tab holding unsaved changes is left only once the practitioner agrees to lose them.
  const choose = (next: SettingsTab) => {
    if (next !== tab && hasUnsavedChanges()) setLeavingFor(next);
    else go(next);
  };


  return (
    <section className="tv-page tv-settings" data-testid="page-settings">
      <PageHeader title={t("settings.title")} description={t("settings.subtitle")} />
      <Tabs
        label={t("settings.tabs.label")}
        items={SETTINGS_TABS.map((name) => ({ value: name, label: t(`settings.tabs.${name}`) }))}
        value={tab}
        onSelect={choose}
        tabId={(name) => `settings-tab-${name}`}
        panelId={(name) => `settings-panel-${name}`}
      />
      <div role="tabpanel" id={`settings-panel-${tab}`} aria-labelledby={`settings-tab-${tab}`} className="tv-tabpanel">
        <TabContent tab={tab} />
      </div>
      <ConfirmDialog
        open={leavingFor !== null}
        variant="destructive"
        title={t("settings.unsaved.title")}
        description={t("settings.unsaved.description")}
        confirmLabel={t("settings.unsaved.confirm")}
        cancelLabel={t("settings.unsaved.cancel")}
        onConfirm={() => {
          const next = leavingFor;
          setLeavingFor(null);
          if (next) go(next);
        }}
        onCancel={() => setLeavingFor(null)}
      />
    </section>
  );
}
