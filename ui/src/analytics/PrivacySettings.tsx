import { useTranslation } from "react-i18next";
import { SegmentedChoice } from "../components/SegmentedChoice";
import { useConsentStore } from "./consent";
import { startAnalytics, stopAnalytics } from "./productAnalytics";

// The privacy tab of the settings.
export function PrivacySettings() {
  const { t } = useTranslation();
  const consent = useConsentStore((s) => s.consent);
  const setConsent = useConsentStore((s) => s.setConsent);
  const status =
    consent === "granted"
      ? t("settings.privacy.status.granted")
      : consent === "denied"
        ? t("settings.privacy.status.denied")
        : t("settings.privacy.undefined");
  return (
    <section className="tv-settings-section" aria-labelledby="settings-privacy-title">
      <h2 id="settings-privacy-title">{t("settings.privacy.title")}</h2>
      <p className="tv-muted">{t("settings.privacy.subtitle")}</p>
      <SegmentedChoice
        label={t("settings.privacy.title")}
        value={consent === "granted" ? "granted" : "denied"}
        options={[
          { value: "granted", label: t("settings.privacy.allow") },
          { value: "denied", label: t("settings.privacy.deny") },
        ]}
        onChange={(value) => {
          setConsent(value);
          if (value === "granted") void startAnalytics(navigator.onLine !== false);
          else stopAnalytics();
        }}
      />
      <p className="tv-muted">{t("settings.privacy.current", { status })}</p>
    </section>
  );
}
