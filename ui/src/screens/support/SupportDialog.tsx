import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { ExternalLinkIcon, MailIcon } from "../../components/icons";
import { Modal } from "../../components/Modal";
import { Alert } from "../../components/pageBlocks";
import { currentLocale } from "../../i18n";
import { supportApi } from "../../ipc/groups";
import { SUPPORT_EMAIL } from "./constants";

export function SupportDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (open) {
      setBusy(false);
      setFailed(false);
    }
  }, [open]);

  const openPage = async () => {
    setBusy(true);
    setFailed(false);
    try {
      await supportApi.openSupportPage(currentLocale() ?? "fr");
    } catch {
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      open={open}
      onClose={onClose}
      size="sm"
      title={t("support.title")}
      description={t("support.description")}
      footer={
        <footer className="tv-dialog-footer">
          <Button onClick={() => void openPage()} disabled={busy}>
            <ExternalLinkIcon aria-hidden="true" size={16} />
            {t("support.open_page")}
          </Button>
          <Button variant="outline" onClick={onClose}>
            {t("support.close")}
          </Button>
        </footer>
      }
    >
      <p>{t("support.reachable")}</p>
      <div className="tv-boxed">
        <a className="tv-mail-link" href={`mailto:${SUPPORT_EMAIL}`}>
          <MailIcon aria-hidden="true" size={16} />
          {SUPPORT_EMAIL}
        </a>
      </div>
      {failed && (
        <Alert tone="error">
          <p>{t("support.open_error")}</p>
        </Alert>
      )}
    </Modal>
  );
}
