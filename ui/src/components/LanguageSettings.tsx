import { useState } from "react";
import { useTranslation } from "react-i18next";
import { SegmentedChoice } from "./SegmentedChoice";
import { toast } from "./toast";
import { changeAppLanguage, currentLocale, DEFAULT_LOCALE, readStoredLocale, SUPPORTED_LOCALES, t as translate, type AppLocale } from "../i18n";

export const LANGUAGE_SAVED_TOAST_ID = "settings-general-saved";

// The language control: the general settings tab shows it with its toast, the onboarding wizard
// without (`announce` false).
export function LanguageChoice({ announce = true, size = "md" }: { announce?: boolean; size?: "sm" | "md" }) {
  const { t } = useTranslation();
  const [selected, setSelected] = useState<AppLocale>(() => readStoredLocale() ?? DEFAULT_LOCALE);
  return (
    <SegmentedChoice
      label={t("settings.general.language")}
      value={selected}
      size={size}
      options={SUPPORTED_LOCALES.map((locale) => ({ value: locale, label: t(`settings.general.locale.${locale}`) }))}
      onChange={(locale) => {
        setSelected(locale);
        changeAppLanguage(locale).then(
          () => {
            // In the language just chosen, not the one this render was made in.
            if (announce) toast.success(translate("settings.general.saved"), { id: LANGUAGE_SAVED_TOAST_ID });
          },
          (error: unknown) => {
            // Its texts could not be loaded: the page stays in the language it shows.
            console.error("Failed to load the texts of the chosen language", error);
            setSelected(currentLocale() ?? DEFAULT_LOCALE);
          },
        );
      }}
    />
  );
}

export function LanguageSettings() {
  const { t } = useTranslation();
  return (
    <section className="tv-settings-section" aria-labelledby="settings-general-title">
      <h2 id="settings-general-title">{t("settings.general.title")}</h2>
      <p className="tv-muted">{t("settings.general.subtitle")}</p>
      <label className="tv-field-label">{t("settings.general.language")}</label>
      <LanguageChoice />
    </section>
  );
}
