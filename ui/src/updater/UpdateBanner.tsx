import { useTranslation } from "react-i18next";
import { Button } from "../components/Button";
import { openUrl } from "../ipc/shell";
import { dismissBanner, downloadsPageUrl } from "./check";
import { useUpdaterStore } from "./store";

export interface UpdateBannerProps {
  version: string;
  downloadsUrl: string;
  onDismiss: () => void;
}

export function UpdateBanner({ version, downloadsUrl, onDismiss }: UpdateBannerProps) {
  const { t } = useTranslation();
  const [before, after] = t("updater.banner.title", { version: "\u0000" }).split("\u0000");
  return (
    <div className="tv-update-banner" role="status" aria-live="polite">
      <div className="tv-update-banner__text">
        <span>
          {before}
          <span className="tv-update-banner__version">{version}</span>
          {after}
        </span>{" "}
        <span>{t("updater.banner.body")}</span>
      </div>
      <div className="tv-update-banner__actions">
        <Button size="sm" onClick={() => void openUrl(downloadsUrl).catch(() => {})}>
          {t("updater.banner.cta")}
        </Button>
        <Button size="sm" variant="ghost" aria-label={t("updater.banner.dismiss_aria")} onClick={onDismiss}>
          {t("updater.banner.dismiss")}
        </Button>
      </div>
    </div>
  );
}

// The banner as the layout shows it, across the top of the main column.
export function UpdateBannerSlot() {
  const version = useUpdaterStore((s) => s.bannerVersion);
  if (!version) return null;
  return <UpdateBanner version={version} downloadsUrl={downloadsPageUrl()} onDismiss={dismissBanner} />;
}
