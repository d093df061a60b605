import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { ExternalLinkIcon, MailIcon } from "../../components/icons";
import { Modal } from "../../components/Modal";
import { openUrl } from "../../ipc/shell";
import { Logo } from "../../components/Logo";
import { WEBSITE_URL } from "./constants";

export interface AboutDialogProps {
  open: boolean;
  onClose: () => void;
  version: string;
  buildId: string;
  onContact: () => void;
}

export function AboutDialog({ open, onClose, version, buildId, onContact }: AboutDialogProps) {
  const { t } = useTranslation();
  return (
    <Modal
      open={open}
      onClose={onClose}
      size="md"
      title={t("about.title")}
      footer={
        <footer className="tv-dialog-footer">
          <Button variant="outline" onClick={() => void openUrl(WEBSITE_URL).catch(() => {})}>
            <ExternalLinkIcon aria-hidden="true" size={16} />
            {t("about.website")}
          </Button>
          <Button variant="outline" onClick={onContact}>
            <MailIcon aria-hidden="true" size={16} />
            {t("support.contact")}
          </Button>
          <Button onClick={onClose}>{t("about.close")}</Button>
        </footer>
      }
    >
      <div className="tv-center">
        <Logo alt={t("about.logo_alt")} height={40} />
        <p className="tv-about__tagline">{t("about.tagline")}</p>
      </div>
      <dl className="tv-boxed tv-about">
        <dt>{t("about.version")}</dt>
        <dd data-testid="about-version">{version}</dd>
        <dt>{t("about.build")}</dt>
        <dd>{buildId}</dd>
      </dl>
    </Modal>
  );
}
