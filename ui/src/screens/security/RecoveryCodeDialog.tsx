import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { useCopyFlag } from "../../components/useCopyFlag";

// Shown once after a code is made; it cannot be dismissed until the practitioner says it is stored.
export function RecoveryCodeDialog({ code, onClose }: { code: string | null; onClose: () => void }) {
  const { t } = useTranslation();
  const [stored, setStored] = useState(false);
  const [copied, copy] = useCopyFlag();
  useEffect(() => setStored(false), [code]);
  const close = () => {
    if (stored) onClose();
  };
  return (
    <Dialog.Root open={code !== null} onOpenChange={(open) => !open && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="tv-modal__overlay" />
        <Dialog.Content
          className="tv-modal tv-modal--sm"
          onEscapeKeyDown={(e) => !stored && e.preventDefault()}
          onPointerDownOutside={(e) => !stored && e.preventDefault()}
          onInteractOutside={(e) => !stored && e.preventDefault()}
        >
          <Dialog.Title className="tv-modal__title">{t("security.recovery.dialog.title")}</Dialog.Title>
          <Dialog.Description className="tv-modal__description">{t("security.recovery.dialog.instructions")}</Dialog.Description>
          <p className="tv-recovery-code" data-testid="recovery-code">
            {code}
          </p>
          <Button variant="outline" onClick={() => code && copy(code)}>
            {t(copied ? "common.copied" : "common.copy")}
          </Button>
          <label className="tv-check">
            <input type="checkbox" checked={stored} onChange={(e) => setStored(e.target.checked)} />
            {t("security.recovery.dialog.confirm")}
          </label>
          <footer className="tv-dialog-footer">
            <Button disabled={!stored} onClick={close}>
              {t("security.recovery.dialog.close")}
            </Button>
          </footer>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
