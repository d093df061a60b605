import * as Dialog from "@radix-ui/react-dialog";
import * as VisuallyHidden from "@radix-ui/react-visually-hidden";
import { useCallback, useRef, type CSSProperties, type FormEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { closeLayer, focusFirstField, isCloseButton, registerLayer, unregisterLayer, useOpener } from "./focus";
import { CloseIcon } from "./icons";

export type ModalSize = "sm" | "md" | "lg" | "xl";

export interface ModalProps {
  title: ReactNode;
  description?: ReactNode;
  open: boolean;
  // Called for the close button, Escape and a click outside.
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  size?: ModalSize;
  style?: CSSProperties;
  hideClose?: boolean;
  // The title still names the dialog for assistive technology; the body shows its own heading.
  hideTitle?: boolean;
  // Drawn above the title (a logo, an icon).
  lead?: ReactNode;
  // The body and footer then form one form.
  onSubmit?: (event: FormEvent<HTMLFormElement>) => void;
  scrollable?: boolean;
  variant?: "modal" | "sheet";
}

export function Modal({
  title,
  description,
  open,
  onClose,
  children,
  footer,
  size = "md",
  style,
  hideClose = false,
  hideTitle = false,
  lead,
  onSubmit,
  scrollable = true,
  variant = "modal",
}: ModalProps) {
  const { t } = useTranslation();
  const opener = useOpener(open);
  const shown = useRef<HTMLDivElement | null>(null);
  // The content mounts a render after the dialog opens (it waits for its portal).
  const content = useCallback(
    (node: HTMLDivElement | null) => {
      if (node) registerLayer(node, opener.current);
      else if (shown.current) unregisterLayer(shown.current);
      shown.current = node;
    },
    [opener],
  );
  const hiddenDescription = t(variant === "sheet" ? "components.sheet.description" : "components.dialog.description");
  const inner = (
    <>
      <div className="tv-modal__body">{children}</div>
      {footer}
    </>
  );
  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="tv-modal__overlay" />
        <Dialog.Content
          ref={content}
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            if (!focusFirstField(event.currentTarget as HTMLElement, isCloseButton)) (event.currentTarget as HTMLElement).focus();
          }}
          onCloseAutoFocus={(event) => {
            event.preventDefault();
            closeLayer(event.currentTarget as HTMLElement);
          }}
          onEscapeKeyDown={(event) => {
            // An open calendar or menu inside the dialog takes its own Escape.
            if ((event.target as Element | null)?.closest?.("[data-tv-popover]")) event.preventDefault();
          }}
          className={[
            "tv-modal",
            variant === "sheet" ? "tv-modal--sheet" : `tv-modal--${size}`,
            scrollable ? "tv-modal--scroll-body" : "tv-modal--scroll-all",
          ].join(" ")}
          data-variant={variant}
          data-size={size}
          style={style}
        >
          <header className="tv-modal__header">
            {lead && <div className="tv-modal__lead">{lead}</div>}
            {hideTitle ? (
              <VisuallyHidden.Root asChild>
                <Dialog.Title>{title}</Dialog.Title>
              </VisuallyHidden.Root>
            ) : (
              <Dialog.Title className="tv-modal__title">{title}</Dialog.Title>
            )}
            {description ? (
              <Dialog.Description className="tv-modal__description">{description}</Dialog.Description>
            ) : (
              <VisuallyHidden.Root asChild>
                <Dialog.Description>{hiddenDescription}</Dialog.Description>
              </VisuallyHidden.Root>
            )}
          </header>
          {onSubmit ? (
            // The forms check their own fields and say so in the interface's language; the web
            // view's own checks (an e-mail field's, for one) would stop the submission silently.
            <form
              noValidate
              className="tv-modal__form"
              onSubmit={(event) => {
                event.preventDefault();
                onSubmit(event);
              }}
            >
              {inner}
            </form>
          ) : (
            inner
          )}
          {!hideClose && (
            <Dialog.Close className="tv-modal__close" aria-label={t("components.dialog.close")}>
              <CloseIcon aria-hidden="true" size={18} />
            </Dialog.Close>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
