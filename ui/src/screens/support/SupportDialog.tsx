import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { ExternalLinkIcon, MailIcon } from "../../components/icons";
import { Modal } from "../../components/Modal";
import { Alert } from "../../components/pageBlocks";
import { currentLocale } from "../../i18n";
import { supportApi } from "../../ipc/groups";
import { useCommandMutation } from "../../ipc/useCommandMutation";
import { SUPPORT_EMAIL } from "./constants";

export function SupportDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const opening = useCommandMutation(() => supportApi.openSupportPage(currentLocale() ?? "fr"));
  const { reset } = opening;
  // Each opening of the dialog starts without the last one's failure.
  useEffect(() => {
    if (open) reset();
  }, [open, reset]);
  const busy = opening.isPending;
  const failed = opening.isError;

  return (
    <Modal
      open={open}
      onClose={onClose}
      size="sm"
      title={t("support.title")}
      description={t("support.description")}
      footer={
        <footer className="tv-dialog-footer">
          <Button onClick={() => opening.mutate()} disabled={busy}>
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
